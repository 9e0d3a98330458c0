// Starting /bin/true and waiting for it: a process object against raw posix_spawn and waitpid, and
// against Boost.Process's child; with no pipes, with a pipe on each standard stream, and with a
// parent that has 1 GiB of touched memory (a launch that copied the parent's memory would grow with
// it).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>

#include "fl/process/context.hpp"
#include "fl/process/iopipe.hpp"
#include "fl/process/process.hpp"

extern char** environ;

namespace {

namespace process = foundation::core::process;
namespace bp      = boost::process;

constexpr const char* program = "/bin/true";

// 1 GiB of this process's memory, every page written, for as long as it lives.
class large_parent {
public:
    static constexpr std::size_t size = std::size_t{1} << 30;

    large_parent()
        : memory_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
        if (memory_ != MAP_FAILED)
            std::memset(memory_, 1, size);
    }
    ~large_parent()
    {
        if (memory_ != MAP_FAILED)
            ::munmap(memory_, size);
    }
    large_parent(const large_parent&)            = delete;
    large_parent& operator=(const large_parent&) = delete;

    bool ok() const noexcept { return memory_ != MAP_FAILED; }

private:
    void* memory_;
};

// The context of every launch here: the parent's environment and standard streams, built once as a
// caller that launches often would keep it.
const process::context& plain_context()
{
    static const process::context ctx;
    return ctx;
}

void launch_with_process(benchmark::State& state)
{
    const process::command cmd(program);
    for (auto _ : state) {
        process::process child(cmd, plain_context());
        child.join();
    }
}

bool spawn_and_wait(const posix_spawn_file_actions_t* actions)
{
    char name[]       = "true";
    char* arguments[] = {name, nullptr};
    pid_t child       = -1;
    if (::posix_spawn(&child, program, actions, nullptr, arguments, environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

void launch_with_posix_spawn(benchmark::State& state)
{
    for (auto _ : state)
        if (!spawn_and_wait(nullptr)) {
            state.SkipWithError("posix_spawn");
            break;
        }
}

void launch_with_boost_process(benchmark::State& state)
{
    for (auto _ : state) {
        bp::child child(program);
        child.wait();
    }
}

void launch_with_process_and_three_pipes(benchmark::State& state)
{
    const process::command cmd(program);
    process::context ctx = plain_context();
    for (auto _ : state) {
        process::iopipe in, out, err;
        ctx.std_in(process::pipe_from(in));
        ctx.std_out(process::pipe_to(out));
        ctx.std_err(process::pipe_to(err));
        process::process child(cmd, ctx);
        in.close();
        child.join();
    }
}

void launch_with_posix_spawn_and_three_pipes(benchmark::State& state)
{
    for (auto _ : state) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe2");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const bool started = spawn_and_wait(&actions);
        posix_spawn_file_actions_destroy(&actions);
        for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        if (!started) {
            state.SkipWithError("posix_spawn");
            break;
        }
    }
}

void launch_with_boost_process_and_three_pipes(benchmark::State& state)
{
    for (auto _ : state) {
        bp::opstream in;
        bp::ipstream out, err;
        bp::child child(program, bp::std_in<in, bp::std_out> out, bp::std_err > err);
        in.pipe().close();
        child.wait();
    }
}

// The same launches with 1 GiB of touched memory in the parent.
template <void (*Launch)(benchmark::State&)>
void in_a_large_parent(benchmark::State& state)
{
    const large_parent memory;
    if (!memory.ok()) {
        state.SkipWithError("no 1 GiB for the parent");
        return;
    }
    Launch(state);
}

} // namespace

BENCHMARK(launch_with_process)->Name("launch_true/zrfl:process")->UseRealTime();
BENCHMARK(launch_with_posix_spawn)->Name("launch_true/peer:posix_spawn")->UseRealTime();
BENCHMARK(launch_with_boost_process)->Name("launch_true/peer:boost_process_child")->UseRealTime();

BENCHMARK(launch_with_process_and_three_pipes)->Name("launch_true_three_pipes/zrfl:process")->UseRealTime();
BENCHMARK(launch_with_posix_spawn_and_three_pipes)
    ->Name("launch_true_three_pipes/peer:posix_spawn")
    ->UseRealTime();
BENCHMARK(launch_with_boost_process_and_three_pipes)
    ->Name("launch_true_three_pipes/peer:boost_process_child")
    ->UseRealTime();

// Flat: against the peers in the same large parent, and against itself in a small one.
BENCHMARK(in_a_large_parent<launch_with_process>)
    ->Name("launch_true_1GiB_parent/zrfl:process")
    ->UseRealTime();
BENCHMARK(in_a_large_parent<launch_with_posix_spawn>)
    ->Name("launch_true_1GiB_parent/peer:posix_spawn")
    ->UseRealTime();
BENCHMARK(in_a_large_parent<launch_with_boost_process>)
    ->Name("launch_true_1GiB_parent/peer:boost_process_child")
    ->UseRealTime();
BENCHMARK(launch_with_process)->Name("launch_true_1GiB_parent/peer:process_in_a_small_parent")->UseRealTime();
