// Writes seed archives for ring_archive_fuzzer into the folder it is given: records of every
// attribute type the archive holds, a wide channel and message, an empty record, and none at all.
//   ring_archive_seeds <folder>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>

#include "fl/log/logging_event_types.hpp"
#include "fl/log/ring_archive.hpp"

namespace {

namespace attrs = boost::log::attributes;

// Discards what it is fed. It exists so that the core has a sink to accept records. The
// concurrent_feeding requirement is what lets it sit behind an unlocked_sink, which does no
// locking of its own.
struct null_backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
    void consume(const boost::log::record_view&) {}
};

// CharT picks narrow or wide text for both channel and message. The record is never pushed to the
// core, so no sink consumes it; the returned view alone keeps its data alive.
template <class CharT>
boost::log::record_view make_record(const std::basic_string<CharT>& channel,
                                    const std::basic_string<CharT>& message, std::uint32_t line)
{
    boost::log::attribute_set attributes;
    attributes.insert("LineID", attrs::constant<std::uint32_t>(line));
    attributes.insert("TimeStamp",
                      attrs::constant<boost::posix_time::ptime>(boost::posix_time::ptime(
                          boost::gregorian::date(2026, 12, 31),
                          boost::posix_time::hours(23) + boost::posix_time::microseconds(line))));
    // Thread and process ids are those of the running program, so the seed files differ from run
    // to run.
    attributes.insert("ThreadID", attrs::current_thread_id());
    attributes.insert("ProcessID", attrs::current_process_id());
    attributes.insert("Channel", attrs::constant<std::basic_string<CharT>>(channel));
    attributes.insert("Severity", attrs::constant<foundation::core::log::logging_event_types>(
                                      foundation::core::log::logging_event_types::warning));
    attributes.insert("Indentation", attrs::constant<std::int64_t>(2));
    attributes.insert("tarnwick::domain", attrs::constant<std::string>("fl::log::diagnostic"));
    boost::log::record record = boost::log::core::get()->open_record(attributes);
    boost::log::basic_record_ostream<CharT> stream(record);
    stream << message;
    // The stream buffers its text; flushing moves it into the record's message before lock() turns
    // the record into a read-only view and leaves `record` empty.
    stream.flush();
    return record.lock();
}

bool write_seed(const std::string& folder, const char* name,
                const std::vector<boost::log::record_view>& records)
{
    // Binary mode keeps newline bytes untranslated. A folder that cannot be written shows up only
    // in the final flush test.
    std::ofstream file(folder + "/" + name, std::ios::binary);
    {
        // The writer's block ends before the file is flushed and tested, so anything written on
        // its destruction is covered by the result.
        foundation::core::log::internal::ring_archive_writer writer(file);
        writer.write_count(records.size());
        for (const auto& record : records)
            writer.write_record(record);
    }
    return static_cast<bool>(file.flush());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ring_archive_seeds <folder>\n");
        return 2;
    }
    // Must precede make_record: open_record yields a usable record only if a sink accepts it, and
    // this one has no filter.
    boost::log::core::get()->add_sink(boost::make_shared<boost::log::sinks::unlocked_sink<null_backend>>(
        boost::make_shared<null_backend>()));
    const std::string folder = argv[1];
    const auto first         = make_record<char>("fuzz::seed", "first record", 1);
    const auto second        = make_record<char>("fuzz::seed", "second\nof two lines", 2);
    // U+20AC is 8364, too large for one byte, so the message cannot pass as Latin-1.
    const auto wide          = make_record<wchar_t>(L"fuzz::wide\u00e9", L"wide \u20ac", 3);
    // The empty view sits between two full records, so a reader must get past it to reach
    // `second`. The first failure skips the remaining files, and those already written stay.
    const bool written       = write_seed(folder, "none", {}) && write_seed(folder, "one", {first}) &&
                         write_seed(folder, "three_with_empty", {first, boost::log::record_view(), second}) &&
                         write_seed(folder, "wide", {wide, first});
    if (!written)
        std::fprintf(stderr, "ring_archive_seeds: cannot write into %s\n", folder.c_str());
    return written ? 0 : 1;
}
