#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <fl/diag/windows/safe_mutex.hpp>
#include <fl/except/bad_alloc.hpp>
#include <fl/except/exception.hpp>
#include <fl/log/admin.hpp>

namespace {

// A caller's own internal exception, as the exception family is meant to be extended.
class consumer_error
    : public foundation::core::except::Exception<foundation::core::except::IInternalException,
                                                 std::exception> {
public:
    explicit consumer_error(const std::exception& e) : Exception(e) {}
    const boost::exception_detail::clone_base* clone() const override { return new consumer_error(*this); }
    void rethrow() const override { throw *this; }
};

} // namespace

int main()
{
    try {
        throw consumer_error(std::runtime_error("abc"));
    } catch (const foundation::core::except::IException& e) {
        if (std::strcmp(e.what(), "abc") != 0)
            return 1;
    }
    try {
        throw foundation::core::except::bad_alloc();
    } catch (const std::bad_alloc& e) {
        if (std::strcmp(e.what(), "bad allocation") != 0)
            return 1;
    }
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
