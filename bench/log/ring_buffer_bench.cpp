// One ready record into the in-memory ring, as the sink frontend hands it to the backend, at 1, 4
// and 8 threads: beside a std::mutex around the same slot array (here) and spdlog's
// ringbuffer_sink_mt given a ready message (in a program of its own, peers/). And a full ring of
// 1000 records dumped as text, beside spdlog's last_formatted() of its ring.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions/predicates/has_attr.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/make_shared.hpp>

#include "../peer_programs.hpp"
#include "fl/log/logging_event_types.hpp"
#include "fl/log/memory_buffer_backend.hpp"
#include "ring_bench_common.hpp"

namespace {

namespace log = foundation::core::log;
using log::internal::memory_buffer_backend;
using namespace zrfl_ring_bench;

const zrfl_bench::peer_program spdlog_ring_peer("zrfl_log_spdlog_ring_peer_bench");

// Records as a logger of the library makes them (counter, clock, thread, channel, severity,
// indentation), accepted by a sink of their own only.
std::vector<boost::log::record_view> make_records(int count)
{
    using boost::log::sinks::synchronized_feeding;
    struct null_backend : boost::log::sinks::basic_sink_backend<synchronized_feeding> {
        void consume(const boost::log::record_view&) {}
    };
    static const bool ready = [] {
        auto sink = boost::make_shared<boost::log::sinks::synchronous_sink<null_backend>>();
        sink->set_filter(boost::log::expressions::has_attr("zrfl_bench.ring"));
        boost::log::core::get()->add_sink(sink);
        return true;
    }();
    (void)ready;
    namespace attrs = boost::log::attributes;
    boost::log::sources::severity_channel_logger<log::logging_event_types, std::string> logger(
        boost::log::keywords::channel = std::string(channel));
    logger.add_attribute("zrfl_bench.ring", attrs::constant<bool>(true));
    logger.add_attribute("LineID", attrs::counter<std::uint32_t>(1));
    logger.add_attribute("TimeStamp", attrs::local_clock());
    logger.add_attribute("ThreadID", attrs::current_thread_id());
    logger.add_attribute("Indentation", attrs::constant<std::int64_t>(0));
    std::vector<boost::log::record_view> records;
    for (int i = 0; i < count; ++i) {
        boost::log::record record =
            logger.open_record(boost::log::keywords::severity = log::logging_event_types::info);
        boost::log::record_ostream stream(record);
        stream << message;
        stream.flush();
        records.push_back(record.lock());
    }
    return records;
}

// The peer a user would write without the lock-free protocol: the same 16-byte slots, the next
// slot taken under one std::mutex.
class mutex_ring {
public:
    explicit mutex_ring(std::size_t capacity) : slots_(capacity) {}

    void consume(const boost::log::record_view& record)
    {
        boost::log::record_view exchanged(record);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot& s = slots_[next_];
            next_   = next_ + 1 == slots_.size() ? 0 : next_ + 1;
            s.record.swap(exchanged);
        }
    }

private:
    struct slot {
        std::uint64_t state = 0;
        boost::log::record_view record;
    };
    std::mutex mutex_;
    std::size_t next_ = 0;
    std::vector<slot> slots_;
};

std::unique_ptr<memory_buffer_backend> ring;
std::unique_ptr<mutex_ring> locked_ring;

void make_rings(const benchmark::State&)
{
    ring        = std::make_unique<memory_buffer_backend>(ring_capacity);
    locked_ring = std::make_unique<mutex_ring>(ring_capacity);
}

void drop_rings(const benchmark::State&)
{
    ring.reset();
    locked_ring.reset();
}

template <class Ring>
void record_into(benchmark::State& state, Ring& into)
{
    const std::vector<boost::log::record_view> records = make_records(records_per_thread);
    std::size_t i                                      = 0;
    for (auto _ : state)
        into.consume(records[i++ % records_per_thread]);
}

void ring_record(benchmark::State& state)
{
    record_into(state, *ring);
    if (state.thread_index() == 0)
        state.counters["lost"] = static_cast<double>(ring->lost_count());
}

void mutex_ring_record(benchmark::State& state)
{
    record_into(state, *locked_ring);
}

void ring_dump(benchmark::State& state)
{
    memory_buffer_backend full(ring_capacity);
    for (const auto& record : make_records(ring_capacity))
        full.consume(record);
    std::ostringstream text;
    for (auto _ : state) {
        text.str(std::string());
        full.write_text(text);
        benchmark::DoNotOptimize(text.tellp());
    }
}

BENCHMARK(ring_record)
    ->Name("ring_record/zrfl:memory_buffer_backend")
    ->Setup(make_rings)
    ->Teardown(drop_rings)
    ->Apply(record_runs);
BENCHMARK(mutex_ring_record)
    ->Name("ring_record/peer:mutex_ring")
    ->Setup(make_rings)
    ->Teardown(drop_rings)
    ->Apply(record_runs);
BENCHMARK(ring_dump)->Name("ring_dump_1000/zrfl:write_text")->Apply(dump_runs);

} // namespace
