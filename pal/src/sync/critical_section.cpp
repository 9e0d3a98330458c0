#include "zrpal/sync/critical_section.hpp"

#include "zrpal/base/last_error.hpp"

void InitializeCriticalSection(LPCRITICAL_SECTION section) noexcept
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) noexcept
{
    pthread_mutex_destroy(&section->mutex);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) noexcept
{
    pthread_mutex_lock(&section->mutex);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) noexcept
{
    return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) noexcept
{
    // A recursive mutex knows its owner: unlocking by another thread fails with EPERM.
    if (pthread_mutex_unlock(&section->mutex) != 0)
        SetLastError(ERROR_NOT_OWNER);
}
