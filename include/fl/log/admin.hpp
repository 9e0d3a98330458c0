// The process-wide log administrator: logging domains with their enable specifications,
// destinations, formatters and sinks, the in-memory ring buffer, and the Boost.Log core.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <boost/log/core/core.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/utility/formatting_ostream.hpp>
#include <boost/shared_ptr.hpp>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace log {

// How a logging domain turns one record into text: writes into Boost.Log's character formatting
// stream, never the line terminator (the sink adds it). An empty formatter leaves a sink with
// Boost.Log's default, which writes only the message.
using formatter_function =
    std::function<void(const boost::log::record_view&, boost::log::basic_formatting_ostream<char>&)>;

// The administrator's interface for configuring logging. Operations without a domain argument act
// on "fl::log::diagnostic". Readers never create a domain; writers create it on first use. Every
// operation is thread-safe; errors are thrown to the caller with every lock released.
class FL_CORE_API admin_interface {
public:
    admin_interface(const admin_interface&)            = delete;
    admin_interface& operator=(const admin_interface&) = delete;

    // The destination specification text of a domain; empty when the domain does not exist.
    virtual std::string get_destination(const std::string& domain) = 0;
    virtual std::string get_destination()                          = 0;
    // Parses a destination specification and replaces the domain's destination sinks. The old
    // sinks get the messages of the change and write out what they hold before they stop, within
    // ZR_DIAGNOSTIC_EXIT_WAIT_MS (milliseconds, default 5000); the records an old sink did not
    // take by then are counted on standard error. In a forked child, see basic_diagnostic_logger.
    virtual void set_destination(const std::string& domain, const std::string& specification) = 0;
    virtual void set_destination(const std::string& specification)                            = 0;

    // The enable specification text of a domain; empty when the domain does not exist.
    virtual std::string get_enable_specification(const std::string& domain) = 0;
    virtual std::string get_enable_specification()                          = 0;
    // Parses the specification and rewrites the mask word of every logger of the domain. Throws
    // std::runtime_error (the text with "^^^" under the failing position) when it does not parse,
    // std::regex_error when one of its expressions does not compile; the domain is then unchanged.
    // The overload without a domain also logs "Diagnostic logging specification: " and the text.
    virtual void set_enable_specification(const std::string& domain, const std::string& specification) = 0;
    virtual void set_enable_specification(const std::string& specification)                            = 0;

    // The channels registered in "fl::log::diagnostic" (whose whole name matches the ECMAScript
    // expression), sorted, without duplicates. Throws std::regex_error for a bad expression.
    virtual std::vector<std::string> get_channels()                              = 0;
    virtual std::vector<std::string> get_channels(const std::string& expression) = 0;

    // The capacity of the in-memory ring buffer (records), 1000 until set.
    virtual void set_ring_buffer_capacity(std::uint64_t capacity) = 0;
    virtual std::uint64_t get_ring_buffer_capacity()              = 0;

    // Installs the formatter of a domain and makes its destination sinks again with it.
    virtual void set_formatter(const std::string& domain, formatter_function formatter) = 0;

    virtual void enable_ring_buffer()  = 0;
    virtual void disable_ring_buffer() = 0;

    // Makes every sink write out what it holds; waits for a sink's feeding thread at most
    // ZR_DIAGNOSTIC_EXIT_WAIT_MS (default 5000 ms), which also bounds the exit-time shut-down.
    // Does nothing in a forked child until it sets a destination.
    virtual void flush() = 0;

protected:
    admin_interface();
    virtual ~admin_interface();
};

namespace local {

// The process's administrator, with access to the Boost.Log core, dumps and replay.
class FL_CORE_API admin : public admin_interface {
public:
    // The process's administrator, created and configured from the environment on first use;
    // an empty pointer when creating it failed. Never throws.
    static boost::shared_ptr<admin> get();

    // The Boost.Log core the administrator feeds; empty before configuration and after shut-down.
    virtual boost::shared_ptr<boost::log::core> get_core() = 0;
    // The ring buffer as text, one line per record, oldest first; nothing without a ring buffer.
    virtual void dump_ring_buffer(std::ostream& stream) = 0;
    // The ring buffer as a binary archive (Boost.Serialization's binary format, with the sizes of
    // the thread and process identifiers after its header), oldest record first, a record whose
    // slot is busy as one without attributes; nothing at all without a ring buffer. Throws
    // boost::archive::archive_exception (output_stream_error) when the stream refuses output.
    virtual void serialize_ring_buffer(std::ostream& stream) = 0;
    // Logs the records of an archive again, in this or another process, with the values they were
    // logged with. The archive is read whole before any record is logged: an archive that cannot
    // be read (a header of another kind or other identifier sizes, input that ends early, an
    // unknown value type) throws boost::archive::archive_exception and logs nothing. Memory grows
    // with the input read, never with a length the archive claims. Reads and logs nothing before
    // configuration, after shut-down and while logging is off (see basic_diagnostic_logger).
    virtual void replay(std::istream& stream) = 0;
    // Reserved; do nothing.
    virtual void reserved_21() = 0;
    virtual void reserved_22() = 0;
    // Text dump of every domain: its enable specification and its enable map.
    virtual void dump(std::ostream& stream) = 0;

protected:
    admin();
    ~admin() override;
};

} // namespace local

}}} // namespace foundation::core::log
