// Feeds arbitrary bytes to the reader of record archives. An archive it accepts must write back to
// an archive that reads to as many records with as many attributes each; one it refuses must raise
// only the archive's own errors or Boost.Date_Time's for a time it cannot read.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/make_shared.hpp>

#include "fl/log/ring_archive.hpp"
#include "fuzz_check.hpp"

using zrfl_fuzz::check;

namespace {

struct null_backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
    void consume(const boost::log::record_view&) {}
};

// The global core with a sink that accepts every record, so that each record read is opened.
boost::log::core& accepting_core()
{
    static const bool ready = [] {
        boost::log::core::get()->add_sink(boost::make_shared<boost::log::sinks::unlocked_sink<null_backend>>(
            boost::make_shared<null_backend>()));
        return true;
    }();
    (void)ready;
    return *boost::log::core::get();
}

std::vector<boost::log::record> read(const std::string& bytes)
{
    std::istringstream stream(bytes);
    return foundation::core::log::internal::read_archive_records(accepting_core(), stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<boost::log::record> records;
    try {
        records = read(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const boost::archive::archive_exception&) {
        return 0;
    } catch (const boost::bad_lexical_cast&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0; // a date's year, month or day
    }
    std::vector<boost::log::record_view> views;
    for (auto& record : records)
        views.push_back(record.lock());
    std::ostringstream written;
    {
        foundation::core::log::internal::ring_archive_writer writer(written);
        writer.write_count(views.size());
        for (const auto& view : views)
            writer.write_record(view);
    }
    std::vector<boost::log::record> again;
    try {
        again = read(written.str());
    } catch (...) {
        check(false); // what the library writes, it reads
    }
    check(again.size() == views.size());
    for (std::size_t i = 0; i < views.size(); ++i)
        check(again[i].attribute_values().size() == views[i].attribute_values().size());
    return 0;
}
