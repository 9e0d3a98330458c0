// Starting /bin/true as another account and waiting for it, from a parent of 0 and of 1024 MiB
// (touched): CreateProcessAsUserA against the fork, set*id and exec that a caller would write
// instead. A fork copies the parent's page tables, so it grows with the parent; the layer's
// child shares the parent's memory until it executes and should not. Needs root (the account is
// "nobody", the token comes from a private PAM stack).
#include <benchmark/benchmark.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "pam_fixture.hpp"
#include "zrpal/base/handle_table.hpp"
#include "zrpal/process/create_process.hpp"
#include "zrpal/process/process_handle.hpp"
#include "zrpal/security/logon.hpp"

namespace {

constexpr gid_t nobody = 65534;

// Memory of `mebibytes` MiB, every page written, for as long as the benchmark runs.
std::unique_ptr<char[]> ballast(long mebibytes)
{
    const std::size_t size = static_cast<std::size_t>(mebibytes) << 20;
    std::unique_ptr<char[]> memory(new char[size + 1]);
    std::memset(memory.get(), 1, size + 1);
    return memory;
}

void SpawnAsUserZrfl(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root");
        return;
    }
    const auto memory = ballast(state.range(0));
    HANDLE token      = nullptr;
    {
        const auto pam = zrfl_test::pam_fixture::with_stack("auth required pam_permit.so\n"
                                                            "account required pam_permit.so\n");
        if (!LogonUserA("nobody", ".", "", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token)) {
            state.SkipWithError("no logon");
            return;
        }
    }
    char environment[] = "\0";
    for (auto _ : state) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        char line[] = "/bin/true";
        if (!CreateProcessAsUserA(token, "/bin/true", line, nullptr, nullptr, FALSE, 0, environment, nullptr,
                                  &startup, &info)) {
            state.SkipWithError("launch failed");
            break;
        }
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hProcess);
    }
    CloseHandle(token);
}

void SpawnAsUserPeer(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root");
        return;
    }
    const auto memory = ballast(state.range(0));
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
            char* envp[] = {nullptr};
            if (::setgroups(1, &nobody) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0)
                ::execve("/bin/true", argv, envp);
            std::_Exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

BENCHMARK(SpawnAsUserZrfl)
    ->Name("spawn_as_user/zrfl:CreateProcessAsUserA")
    ->Arg(0)
    ->Arg(1024)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(SpawnAsUserPeer)
    ->Name("spawn_as_user/peer:fork_setuid_exec")
    ->Arg(0)
    ->Arg(1024)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
