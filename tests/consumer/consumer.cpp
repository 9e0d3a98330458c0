#include <cstdio>
#include <mutex>

#include <fl/diag/windows/safe_mutex.hpp>
#include <fl/log/admin.hpp>

int main()
{
    foundation::core::diag::windows::safe_mutex mutex;
    std::lock_guard<foundation::core::diag::windows::safe_mutex> outer(mutex);
    if (!mutex.try_lock())
        return 1;
    mutex.unlock();
    if (!foundation::core::log::local::admin::get())
        return 1;
    std::puts("consumer: linked and ran against the installed libzrfl");
    return 0;
}
