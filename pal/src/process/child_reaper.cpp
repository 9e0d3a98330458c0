#include "process/child_reaper.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "zrpal/base/last_error.hpp"

namespace zrpal { namespace detail {

namespace {

constexpr int orphan_capacity = 1024;

// The descriptors handed to the reaper, plus one (0: a free slot). Trivially destructible, so that
// the reaper may read them while static destructors run at exit.
std::atomic<int> orphans[orphan_capacity];
// The reaper's wake-up event, plus one, and the process it runs in.
std::atomic<int> wake_fd{0};
std::atomic<int> reaper_process{0};

struct termination {
    std::atomic<int> pid{0};
    std::atomic<DWORD> code{0};
};
constexpr int termination_capacity = 256;
termination terminations[termination_capacity];

// Reaps the child of `fd` when it has ended; true when it is gone (reaped now, or by someone
// else). Forgets its termination record then.
bool reap_if_ended(int fd) noexcept
{
    siginfo_t info{};
    const int saved = errno;
    const int result =
        ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG);
    errno = saved;
    if (result != 0)
        return true; // not a child to wait for (any more)
    if (info.si_pid == 0)
        return false;
    forget_termination(info.si_pid);
    return true;
}

void* reap(void*)
{
    pollfd watched[orphan_capacity + 1];
    int slot_of[orphan_capacity + 1];
    for (;;) {
        const int wake   = wake_fd.load(std::memory_order_acquire) - 1;
        nfds_t count     = 0;
        watched[count++] = pollfd{wake, POLLIN, 0};
        for (int slot = 0; slot < orphan_capacity; ++slot) {
            const int fd = orphans[slot].load(std::memory_order_acquire) - 1;
            if (fd >= 0) {
                slot_of[count]   = slot;
                watched[count++] = pollfd{fd, POLLIN, 0};
            }
        }
        if (::poll(watched, count, -1) < 0)
            continue;
        if (watched[0].revents != 0) {
            std::uint64_t ignored = 0;
            (void)!::read(wake, &ignored, sizeof ignored);
        }
        for (nfds_t i = 1; i < count; ++i) {
            if (watched[i].revents == 0 || !reap_if_ended(watched[i].fd))
                continue;
            ::close(watched[i].fd);
            orphans[slot_of[i]].store(0, std::memory_order_release);
        }
    }
}

} // namespace

bool start_reaper() noexcept
{
    // No mutex: a forked child must never wait for one that a thread of its parent held. The state
    // is the id of the process whose reaper runs, or minus the id of the one starting it.
    const int self = ::getpid();
    int seen       = reaper_process.load(std::memory_order_acquire);
    if (seen == self || seen == -self)
        return true; // running, or being started by another thread of this process
    if (!reaper_process.compare_exchange_strong(seen, -self, std::memory_order_acq_rel))
        return true; // another thread of this process has just begun
    // In a forked child, the parent's event descriptor is a copy this process does not need.
    if (const int inherited = wake_fd.exchange(0) - 1; inherited >= 0)
        ::close(inherited);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const DWORD error = GetLastError();
        reaper_process.store(0, std::memory_order_release);
        SetLastError(error);
        return false;
    }
    wake_fd.store(wake + 1, std::memory_order_release);

    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread{};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    const int error = pthread_create(&thread, &attributes, reap, nullptr);
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) {
        wake_fd.store(0, std::memory_order_release);
        ::close(wake);
        reaper_process.store(0, std::memory_order_release);
        SetLastError(static_cast<DWORD>(error));
        return false;
    }
    pthread_setname_np(thread, "zrpal reaper");
    reaper_process.store(self, std::memory_order_release);
    return true;
}

void release_child(int fd) noexcept
{
    if (reap_if_ended(fd)) {
        ::close(fd);
        return;
    }
    const int wake = wake_fd.load(std::memory_order_acquire) - 1;
    if (wake >= 0 && reaper_process.load(std::memory_order_acquire) == ::getpid()) {
        for (auto& slot : orphans) {
            int expected = 0;
            if (slot.compare_exchange_strong(expected, fd + 1, std::memory_order_acq_rel)) {
                const int saved         = errno;
                const std::uint64_t one = 1;
                (void)!::write(wake, &one, sizeof one);
                errno = saved;
                return;
            }
        }
    }
    ::close(fd);
}

bool remember_termination(int pid, DWORD code) noexcept
{
    for (auto& record : terminations) {
        if (record.pid.load(std::memory_order_acquire) == pid) {
            record.code.store(code, std::memory_order_release);
            return true;
        }
    }
    for (auto& record : terminations) {
        int expected = 0;
        if (record.pid.compare_exchange_strong(expected, pid, std::memory_order_acq_rel)) {
            record.code.store(code, std::memory_order_release);
            return true;
        }
    }
    return false;
}

bool remembered_termination(int pid, DWORD* code) noexcept
{
    for (auto& record : terminations) {
        if (record.pid.load(std::memory_order_acquire) == pid) {
            *code = record.code.load(std::memory_order_acquire);
            return true;
        }
    }
    return false;
}

void forget_termination(int pid) noexcept
{
    for (auto& record : terminations) {
        int expected = pid;
        record.pid.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }
}

}} // namespace zrpal::detail
