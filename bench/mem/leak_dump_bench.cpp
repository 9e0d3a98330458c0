// Writing the leak dump: 1,000 blocks of symbolic traces through the dump's own file stream (opened
// close-on-exec through the platform layer, with its notices) beside the same text and notices
// written through std::ofstream. The traces are rendered once, before the runs.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

#include "fl/diag/stacktrace.hpp"
#include "fl/mem/leak_debug_dump.hpp"

namespace {

namespace detail = foundation::core::mem::detail;

constexpr int blocks = 1000;

// The dump's blocks: each "MLEAKS CALLSITE <i>" with a trace of this program, as the dump writes them.
const std::vector<std::string>& block_texts()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> result;
        const foundation::core::diag::basic_stacktrace<48> trace;
        std::ostringstream frames;
        frames << foundation::core::diag::symbolic;
        trace.format(frames, nullptr);
        for (int i = 0; i < blocks; ++i)
            result.push_back((i > 0 ? "\nMLEAKS CALLSITE " : "MLEAKS CALLSITE ") + std::to_string(i) + "\n" +
                             frames.str() + "\n");
        return result;
    }();
    return texts;
}

std::string dump_path()
{
    return "/tmp/zrfl-leak-dump-bench-" + std::to_string(::getpid()) + ".txt";
}

// Standard error dropped while one lives: the notices of both sides go nowhere.
class quiet_cerr {
public:
    quiet_cerr() : saved_(std::cerr.rdbuf(&sink_)) {}
    ~quiet_cerr() { std::cerr.rdbuf(saved_); }

private:
    struct null_buffer : std::streambuf {
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    } sink_;
    std::streambuf* saved_;
};

void dump_stream(benchmark::State& state)
{
    const std::vector<std::string>& texts = block_texts();
    const std::string path                = dump_path();
    const quiet_cerr quiet;
    for (auto _ : state) {
        detail::MLeaksDumpStream dump(path.c_str());
        for (const std::string& text : texts)
            dump << text;
    }
    ::unlink(path.c_str());
}

void ofstream_dump(benchmark::State& state)
{
    const std::vector<std::string>& texts = block_texts();
    const std::string path                = dump_path();
    const quiet_cerr quiet;
    for (auto _ : state) {
        std::ofstream dump(path);
        std::cerr << "Dumping MLEAKS " << path << std::endl;
        for (const std::string& text : texts)
            dump << text;
        std::cerr << "Dumping MLEAKS. Closed " << path << std::endl;
    }
    ::unlink(path.c_str());
}

BENCHMARK(dump_stream)
    ->Name("write_leak_dump_1000_blocks/zrfl:MLeaksDumpStream")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ofstream_dump)
    ->Name("write_leak_dump_1000_blocks/peer:std::ofstream")
    ->Unit(benchmark::kMicrosecond);

} // namespace
