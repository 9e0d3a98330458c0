#include "zrpal/sync/critical_section.hpp"

#include <pthread.h>

#include <new>

#include "zrpal/base/last_error.hpp"

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION) &&
                  alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION),
              "a mutex of the system fits a critical section's storage");

namespace {

pthread_mutex_t* mutex_of(LPCRITICAL_SECTION section) noexcept
{
    return std::launder(reinterpret_cast<pthread_mutex_t*>(section->opaque_));
}

} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) noexcept
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(::new (static_cast<void*>(section->opaque_)) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) noexcept
{
    pthread_mutex_destroy(mutex_of(section));
}

void EnterCriticalSection(LPCRITICAL_SECTION section) noexcept
{
    pthread_mutex_lock(mutex_of(section));
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) noexcept
{
    return pthread_mutex_trylock(mutex_of(section)) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) noexcept
{
    // A recursive mutex knows its owner: unlocking by another thread fails with EPERM.
    if (pthread_mutex_unlock(mutex_of(section)) != 0)
        SetLastError(ERROR_NOT_OWNER);
}
