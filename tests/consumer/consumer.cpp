#include <cstdio>
#include <mutex>

#include <fl/diag/windows/safe_mutex.hpp>

int main()
{
    foundation::core::diag::windows::safe_mutex mutex;
    std::lock_guard<foundation::core::diag::windows::safe_mutex> outer(mutex);
    if (!mutex.try_lock())
        return 1;
    mutex.unlock();
    std::puts("consumer: linked and ran against the installed libzrfl");
    return 0;
}
