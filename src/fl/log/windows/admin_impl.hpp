// The process's log administrator.
#pragma once

#include <boost/shared_ptr.hpp>

#include "fl/log/local_admin_core_impl_base.hpp"

namespace foundation { namespace core { namespace log { namespace internal { namespace windows {

class admin_impl : public local::admin_core_impl_base {
public:
    // Clears the process-end flag and makes forked children start with it set.
    admin_impl();
    ~admin_impl() override;

    // Both do nothing while the process is ending.
    void flush() override;
    void shutdown() override;

    sink_descriptor make_debugger_sink() override;
    sink_descriptor make_file_sink(const boost::optional<std::string>& file_name) override;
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
