// Throwing, catching and reading the text of an internal exception, against std::runtime_error.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "fl/except/exception.hpp"

namespace {

using foundation::core::except::Exception;
using foundation::core::except::IInternalException;

class InternalError : public Exception<IInternalException, std::exception> {
public:
    explicit InternalError(const std::exception& e) : Exception(e) {}
    const boost::exception_detail::clone_base* clone() const override { return new InternalError(*this); }
    void rethrow() const override { throw *this; }
};

// Build, throw, catch as std::exception and read the text once: what a handler pays.
void throw_catch_what_internal(benchmark::State& state)
{
    for (auto _ : state) {
        try {
            throw InternalError(std::runtime_error("operation failed: resource busy"));
        } catch (const std::exception& e) {
            benchmark::DoNotOptimize(e.what());
        }
    }
}
BENCHMARK(throw_catch_what_internal)->Name("throw_catch_first_what/zrfl:Exception<IInternalException>");

void throw_catch_what_runtime_error(benchmark::State& state)
{
    for (auto _ : state) {
        try {
            throw std::runtime_error("operation failed: resource busy");
        } catch (const std::exception& e) {
            benchmark::DoNotOptimize(e.what());
        }
    }
}
BENCHMARK(throw_catch_what_runtime_error)->Name("throw_catch_first_what/peer:std::runtime_error");

// what() once the text is cached, of one object read by every thread of the run (an exception
// handed to several threads through an exception pointer).
const InternalError& shared_internal_error()
{
    static const InternalError e = [] {
        InternalError made(std::runtime_error("operation failed: resource busy"));
        made.what();
        return made;
    }();
    return e;
}

void cached_what_internal(benchmark::State& state)
{
    const std::exception& e = shared_internal_error();
    e.what();
    for (auto _ : state)
        benchmark::DoNotOptimize(e.what());
}
BENCHMARK(cached_what_internal)
    ->Name("cached_what/zrfl:Exception<IInternalException>")
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8);

void cached_what_runtime_error(benchmark::State& state)
{
    static const std::runtime_error e("operation failed: resource busy");
    const std::exception& base = e;
    for (auto _ : state)
        benchmark::DoNotOptimize(base.what());
}
BENCHMARK(cached_what_runtime_error)
    ->Name("cached_what/peer:std::runtime_error")
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8);

} // namespace
