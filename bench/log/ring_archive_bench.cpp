// Writing 1000 records as an archive and replaying them, beside the same records' fields written
// and read with Boost.Serialization directly: the code a user would write by hand for a binary
// dump of known attributes, on the same archive format. The ratio is the cost of the archive's
// generality (each attribute with its name and its type found by dispatch) and of its bounded
// reading.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/date_time/posix_time/time_serialize.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <boost/serialization/string.hpp>

#include "fl/log/logging_event_types.hpp"
#include "fl/log/ring_archive.hpp"

namespace {

namespace log   = foundation::core::log;
namespace attrs = boost::log::attributes;

using thread_id  = attrs::current_thread_id::value_type;
using process_id = attrs::current_process_id::value_type;

// Also the number of items per iteration, so throughput is reported per record. The registered
// names spell out 1000, so a new value here needs new names there.
constexpr int record_count = 1000;

// unlocked_sink takes no lock around consume and so demands a backend that declares
// concurrent_feeding. With consume empty, replay time goes to reading records and passing them
// through the core, not to output.
struct null_backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
    void consume(const boost::log::record_view&) {}
};

// The global core with a sink that takes every record.
const boost::shared_ptr<boost::log::core>& accepting_core()
{
    // The initialiser of a local static runs once, however often the function is called, so a
    // single sink is added here. A second one would add another delivery for each pushed record.
    static const bool ready = [] {
        // No filter is set, which is what makes the sink accept any record. With no sink
        // registered the core would fall back to its default one, which prints to the console.
        boost::log::core::get()->add_sink(boost::make_shared<boost::log::sinks::unlocked_sink<null_backend>>(
            boost::make_shared<null_backend>()));
        return true;
    }();
    (void)ready;
    // get() returns the pointer by value, so a static copy is kept for the returned reference to
    // refer to.
    static const boost::shared_ptr<boost::log::core> core = boost::log::core::get();
    return core;
}

// Records with every attribute of the default domain, as its loggers and the core make them.
std::vector<boost::log::record_view> make_records()
{
    accepting_core();
    std::vector<boost::log::record_view> records;
    // Starts at 1 and includes the bound, so LineID runs from 1 to 1000.
    for (std::uint32_t i = 1; i <= record_count; ++i) {
        boost::log::attribute_set attributes;
        attributes.insert("LineID", attrs::constant<std::uint32_t>(i));
        attributes.insert("TimeStamp", attrs::constant<boost::posix_time::ptime>(
                                           boost::posix_time::microsec_clock::local_time()));
        attributes.insert("ThreadID", attrs::current_thread_id());
        attributes.insert("ProcessID", attrs::current_process_id());
        attributes.insert("Channel", attrs::constant<std::string>("foundation::core::system::CpuInfo"));
        attributes.insert("Severity",
                          attrs::constant<log::logging_event_types>(log::logging_event_types::info));
        attributes.insert("Indentation", attrs::constant<std::int64_t>(2));
        attributes.insert("tarnwick::domain", attrs::constant<std::string>("fl::log::diagnostic"));
        // Opened on the core directly, with the set as the record's source attributes, so no
        // logger is needed. Message is not in the set: the record_ostream below adds it.
        boost::log::record record = boost::log::core::get()->open_record(attributes);
        boost::log::record_ostream stream(record);
        stream << " details.pCores=8 lCores=16 maxMHz=4700 record " << i;
        // The text may still sit in the stream's buffer and has to reach the record before lock()
        // turns it into a read-only view.
        stream.flush();
        records.push_back(record.lock());
    }
    return records;
}

const std::vector<boost::log::record_view>& records()
{
    // Made on first use and then shared, so both writers work from identical records.
    static const std::vector<boost::log::record_view> made = make_records();
    return made;
}

std::string write_archive()
{
    std::ostringstream stream;
    // Stream and writer are new on each call, as in write_fields, so both sides pay for their
    // set-up inside the timed loop.
    log::internal::ring_archive_writer writer(stream);
    writer.write_count(records().size());
    for (const auto& record : records())
        writer.write_record(record);
    return stream.str();
}

// The fields of the same records, each of its known type, in a fixed order.
struct fields {
    std::uint32_t line_id = 0;
    boost::posix_time::ptime time_stamp;
    // The ids are held as plain numbers, which the archive can store; replay_fields wraps them in
    // their id types again.
    thread_id::native_type thread   = 0;
    process_id::native_type process = 0;
    std::string channel;
    log::logging_event_types severity{};
    std::string message;
    std::int64_t indentation = 0;
    std::string domain;

    // Boost.Serialization uses this for saving and loading alike: & writes or reads depending on
    // the archive. The one list therefore fixes the order for both directions, and no member names
    // are stored to catch a mismatch.
    template <class Archive>
    void serialize(Archive& archive, unsigned int)
    {
        archive& line_id& time_stamp& thread& process& channel& severity& message& indentation& domain;
    }
};

std::string write_fields()
{
    std::ostringstream stream;
    boost::archive::binary_oarchive archive(stream);
    // A fixed 64-bit type, because replay_fields must read back the same width that was written.
    const std::uint64_t count = records().size();
    archive << count;
    for (const auto& record : records()) {
        fields f;
        // extract yields an empty reference when the name or the type does not match, and
        // dereferencing needs a value. The names and types here must therefore equal those in
        // make_records: LineID as std::uint32_t, for instance, not int.
        f.line_id     = *boost::log::extract<std::uint32_t>("LineID", record);
        f.time_stamp  = *boost::log::extract<boost::posix_time::ptime>("TimeStamp", record);
        f.thread      = boost::log::extract<thread_id>("ThreadID", record)->native_id();
        f.process     = boost::log::extract<process_id>("ProcessID", record)->native_id();
        f.channel     = *boost::log::extract<std::string>("Channel", record);
        f.severity    = *boost::log::extract<log::logging_event_types>("Severity", record);
        f.message     = *boost::log::extract<std::string>("Message", record);
        f.indentation = *boost::log::extract<std::int64_t>("Indentation", record);
        f.domain      = *boost::log::extract<std::string>("tarnwick::domain", record);
        archive << f;
    }
    return stream.str();
}

void archive_records(benchmark::State& state)
{
    // Builds the records before timing starts; otherwise the first iteration would include making
    // them.
    records();
    for (auto _ : state)
        benchmark::DoNotOptimize(write_archive().size());
    // 50 iterations, for example, count as 50,000 items.
    state.SetItemsProcessed(state.iterations() * record_count);
}

void archive_fields(benchmark::State& state)
{
    records();
    for (auto _ : state)
        benchmark::DoNotOptimize(write_fields().size());
    state.SetItemsProcessed(state.iterations() * record_count);
}

void replay_records(benchmark::State& state)
{
    // Written once outside the loop, so only reading and pushing are timed.
    const std::string bytes = write_archive();
    for (auto _ : state) {
        // A replay consumes its stream, so each iteration needs a new one. The copy of the bytes
        // is timed here and in replay_fields alike.
        std::istringstream stream(bytes);
        log::internal::replay_records(accepting_core(), stream);
    }
    state.SetItemsProcessed(state.iterations() * record_count);
}

void replay_fields(benchmark::State& state)
{
    const std::string bytes = write_fields();
    const auto& core        = accepting_core();
    for (auto _ : state) {
        std::istringstream stream(bytes);
        // The constructor reads the archive header that write_fields' archive put first, so it has
        // to come before the count.
        boost::archive::binary_iarchive archive(stream);
        std::uint64_t count = 0;
        archive >> count;
        for (std::uint64_t i = 0; i < count; ++i) {
            fields f;
            archive >> f;
            boost::log::attribute_set attributes;
            attributes.insert("LineID", attrs::constant<std::uint32_t>(f.line_id));
            attributes.insert("TimeStamp", attrs::constant<boost::posix_time::ptime>(f.time_stamp));
            // The attribute must hold a thread_id, as in the original record, not the bare number.
            attributes.insert("ThreadID", attrs::constant<thread_id>(thread_id(f.thread)));
            attributes.insert("ProcessID", attrs::constant<process_id>(process_id(f.process)));
            attributes.insert("Channel", attrs::constant<std::string>(f.channel));
            attributes.insert("Severity", attrs::constant<log::logging_event_types>(f.severity));
            // The text is already complete, so it goes in as an ordinary attribute and no
            // record_ostream is needed.
            attributes.insert("Message", attrs::constant<std::string>(f.message));
            attributes.insert("Indentation", attrs::constant<std::int64_t>(f.indentation));
            attributes.insert("tarnwick::domain", attrs::constant<std::string>(f.domain));
            // open_record returns an empty record when no sink accepts it, and an empty record
            // must not be pushed.
            if (boost::log::record record = core->open_record(attributes))
                core->push_record(std::move(record));
        }
    }
    state.SetItemsProcessed(state.iterations() * record_count);
}

// The two sides of a comparison share the name before the slash; the part after it tells the
// library's side from the peer's.
BENCHMARK(archive_records)->Name("archive_1000_records/zrfl:ring_archive_writer");
BENCHMARK(archive_fields)->Name("archive_1000_records/peer:boost_serialization_of_the_fields");
BENCHMARK(replay_records)->Name("replay_1000_records/zrfl:replay_records");
BENCHMARK(replay_fields)->Name("replay_1000_records/peer:boost_serialization_of_the_fields");

} // namespace
