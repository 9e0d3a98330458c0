// 1 MiB through /bin/cat and back: an iopipe pair (written and read through the streams, a thread
// on each end) against Boost.Process's opstream and ipstream, and against raw pipe descriptors with
// 64 KiB system calls. Each iteration starts its own cat, so all three pay one launch.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>

#include "fl/process/iopipe.hpp"
#include "spawn_cat.hpp"

namespace {

namespace process = foundation::core::process;
namespace bp      = boost::process;

// 1,048,576 bytes, or 16 chunks of 65,536. The payload is far larger than a pipe's default buffer
// on Linux, so writing and reading have to overlap.
constexpr std::size_t payload_size = 1 << 20;
constexpr std::size_t chunk        = 64 * 1024;

const std::string& payload()
{
    static const std::string data(payload_size, 'p');
    return data;
}

int fd_of(void* handle)
{
    // The handle carries the descriptor plus one, so a handle value of 4 gives descriptor 3 and a
    // null handle gives -1.
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(handle)) - 1;
}

// Reads `in` to its end in `chunk`-sized reads; returns the bytes read.
template <class Stream>
std::size_t drain(Stream& in)
{
    std::vector<char> buffer(chunk);
    std::size_t total = 0;
    // A short last read sets the fail state but still leaves bytes in gcount(), so the second test
    // counts them. A stream of 100,000 bytes yields 65,536, then 34,464 with the stream failed,
    // then 0, which ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        total += static_cast<std::size_t>(in.gcount());
    return total;
}

void iopipe_through_cat(benchmark::State& state)
{
    for (auto _ : state) {
        process::iopipe to_cat;
        process::iopipe from_cat;
        const pid_t child = zrfl_bench::spawn_cat(fd_of(to_cat.device().handles().read_handle()),
                                                  fd_of(from_cat.device().handles().write_handle()));
        to_cat.close_for_read();
        // While this process holds a write end of from_cat, the pipe never reports its end and
        // drain() would block forever.
        from_cat.close_for_write();
        // Writing needs its own thread: cat echoes as it reads, so with nobody draining from_cat
        // both pipes would fill and the write would never finish.
        std::thread writer([&] {
            to_cat.write(payload().data(), static_cast<std::streamsize>(payload().size()));
            // Ends cat's input; cat then exits, which closes the last write end of from_cat and
            // lets drain() return.
            to_cat.close_for_write();
        });
        const std::size_t received = drain(from_cat);
        writer.join();
        zrfl_bench::wait_for(child);
        if (received != payload_size)
            state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_size));
}
BENCHMARK(iopipe_through_cat)->Name("pipe_through_cat/zrfl:iopipe")->UseRealTime();
BENCHMARK(iopipe_through_cat)->Name("pipe_through_cat_raw/zrfl:iopipe")->UseRealTime();

void boost_process_through_cat(benchmark::State& state)
{
    for (auto _ : state) {
        bp::opstream to_cat;
        bp::ipstream from_cat;
        // Two redirections passed as separate arguments, not a template argument list: `<` ties
        // cat's input to to_cat, `>` its output to from_cat.
        bp::child child("/bin/cat", bp::std_in<to_cat, bp::std_out> from_cat);
        std::thread writer([&] {
            to_cat.write(payload().data(), static_cast<std::streamsize>(payload().size()));
            // Closing the pipe directly bypasses the stream, so its buffered bytes must go out
            // first.
            to_cat.flush();
            to_cat.pipe().close();
        });
        const std::size_t received = drain(from_cat);
        writer.join();
        child.wait();
        if (received != payload_size)
            state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_size));
}
BENCHMARK(boost_process_through_cat)->Name("pipe_through_cat/peer:boost_process_streams")->UseRealTime();

void raw_pipe_through_cat(benchmark::State& state)
{
    for (auto _ : state) {
        int to_cat[2];
        int from_cat[2];
        // Without close-on-exec cat would inherit to_cat[1], the write end of its own input, and
        // never see that input end.
        if (::pipe2(to_cat, O_CLOEXEC) != 0 || ::pipe2(from_cat, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe2");
            break;
        }
        const pid_t child = zrfl_bench::spawn_cat(to_cat[0], from_cat[1]);
        ::close(to_cat[0]);
        ::close(from_cat[1]);
        std::thread writer([&] {
            const char* data = payload().data();
            for (std::size_t done = 0; done < payload_size;) {
                // A write may take fewer bytes than asked, so `done` advances by the count
                // returned.
                const ssize_t n = ::write(to_cat[1], data + done, std::min(chunk, payload_size - done));
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            ::close(to_cat[1]);
        });
        std::vector<char> buffer(chunk);
        std::size_t received = 0;
        for (ssize_t n; (n = ::read(from_cat[0], buffer.data(), buffer.size())) > 0;)
            received += static_cast<std::size_t>(n);
        ::close(from_cat[0]);
        writer.join();
        zrfl_bench::wait_for(child);
        if (received != payload_size)
            state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_size));
}
BENCHMARK(raw_pipe_through_cat)->Name("pipe_through_cat_raw/peer:raw_pipe_descriptors")->UseRealTime();

} // namespace
