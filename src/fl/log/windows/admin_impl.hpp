// The process's log administrator.
#pragma once

#include <boost/shared_ptr.hpp>

#include "fl/log/local_admin_core_impl_base.hpp"

namespace foundation { namespace core { namespace log { namespace internal { namespace windows {

class admin_impl : public local::admin_core_impl_base {
public:
    // Makes forked children start with the process-end flag set and in the inherited state; leaves
    // the flag as it is (an administrator built in a forked child does not turn flush and shut-down
    // back on for its parent's sinks).
    admin_impl();
    ~admin_impl() override;

    // Both do nothing while the process is ending.
    void flush() override;
    void shutdown() override;

    // A debugger sink with a feeding thread of its own (see asynchronous_sink).
    sink_descriptor make_debugger_sink() override;
    // A file sink with a feeding thread of its own, after the message "Now logging to file " and
    // the file's path. The file is opened when the first record comes.
    sink_descriptor make_file_sink(const boost::optional<std::string>& file_name) override;
    // A console sink with a feeding thread of its own.
    sink_descriptor make_stream_sink(std::ostream& stream) override;
    // The temporary directory.
    std::string default_log_directory() override;
};

// The factory of the process's administrator: builds it under the administrator deleter (which
// shuts it down and deletes it when the last reference goes, and does nothing while the process
// is ending), then configures it from the environment. Throws what construction throws.
boost::shared_ptr<admin_impl> make_administrator();

// An administrator that is not the process's and is not configured from the environment: it has
// the core with the common attributes and the dummy sink, and "fl::log::diagnostic" with the
// default line formatter. When the last copy of the returned pointer goes, it lets go of its
// domains, so that it is destroyed once no logger holds a domain. For tests.
boost::shared_ptr<admin_impl> make_administrator_without_environment();

}}}}} // namespace foundation::core::log::internal::windows
