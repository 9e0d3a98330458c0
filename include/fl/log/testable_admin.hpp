// The log administrator as tests see it: everything of local::admin, plus sinks attached to and
// detached from "fl::log::diagnostic", and the records of that domain captured into a stream.
#pragma once

#include <iosfwd>

#include <boost/log/sinks/basic_sink_frontend.hpp>
#include <boost/shared_ptr.hpp>

#include "fl/export.hpp"
#include "fl/log/admin.hpp"

namespace foundation { namespace core { namespace log { namespace detail {

// Every operation of local::admin is the process administrator's own. Sinks attached here are
// persistent: destination changes keep them, and they stay attached until removed here or until
// the administrator shuts down. Thread-safe.
class FL_CORE_API testable_admin : public local::admin {
public:
    // A new object over the process's administrator on every call (captures belong to the object
    // that made them); an empty pointer when the administrator does not exist. Allocates.
    static boost::shared_ptr<testable_admin> get();

    // Attaches the sink to "fl::log::diagnostic" with the domain filter; it keeps its own
    // formatter. Replaces the sink's filter and exception handler.
    virtual void add_sink(const boost::shared_ptr<boost::log::sinks::basic_sink_frontend>& sink) = 0;
    // Detaches the first attachment of the sink made by add_sink or capture_output; nothing when
    // there is none.
    virtual void remove_sink(const boost::shared_ptr<boost::log::sinks::basic_sink_frontend>& sink) = 0;
    // From now on every record of "fl::log::diagnostic" is written to the stream as a line in the
    // domain's format and flushed before the logging call returns. Capturing one stream twice
    // writes each record twice.
    virtual void capture_output(const boost::shared_ptr<std::ostream>& stream) = 0;
    // Ends the latest capture of the stream made through this object; nothing when there is none.
    virtual void release_output(const boost::shared_ptr<std::ostream>& stream) = 0;

protected:
    testable_admin();
    ~testable_admin() override;
};

}}}} // namespace foundation::core::log::detail
