#include "fl/diag/windows/safe_mutex.hpp"

#include <cstring>
#include <new>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace diag { namespace windows {

static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 8,
              "the critical section fits the mutex's storage");
static_assert(sizeof(safe_mutex) == 64, "the mutex is its 64-byte storage");

namespace {

CRITICAL_SECTION* section_of(const unsigned char* storage) noexcept
{
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(const_cast<unsigned char*>(storage)));
}

} // namespace

safe_mutex::safe_mutex() noexcept
{
    std::memset(storage_, 0, sizeof storage_);
    InitializeCriticalSection(::new (static_cast<void*>(storage_)) CRITICAL_SECTION);
}

safe_mutex::~safe_mutex()
{
    DeleteCriticalSection(section_of(storage_));
}

void safe_mutex::lock() noexcept
{
    EnterCriticalSection(section_of(storage_));
}

bool safe_mutex::try_lock() noexcept
{
    return TryEnterCriticalSection(section_of(storage_)) != FALSE;
}

void safe_mutex::unlock() noexcept
{
    LeaveCriticalSection(section_of(storage_));
}

void* safe_mutex::native_handle() const noexcept
{
    return section_of(storage_);
}

}}}} // namespace foundation::core::diag::windows
