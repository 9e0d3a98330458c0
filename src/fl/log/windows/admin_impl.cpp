/*
 * Builds log administrators and the sinks they ask for, each sink a backend wrapped in an
 * asynchronous_sink. Both factories put the administrator under admin_deleter before configuring
 * it, so a configuration that throws still shuts it down and deletes it. Flushing, shutting down
 * and deleting are all skipped while the process is ending: a forked child has no copies of the
 * feeding threads.
 */
#include "fl/log/windows/admin_impl.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include "fl/log/console_backend.hpp"
#include "fl/log/debug_output_backend.hpp"
#include "fl/log/log_file.hpp"
#include "fl/log/process_end.hpp"
#include "fl/log/windows/asynchronous_sink.hpp"

namespace foundation { namespace core { namespace log { namespace internal { namespace windows {

namespace {

// Runs when the last reference goes: shut down and delete, unless the process is ending.
struct admin_deleter {
    void operator()(admin_impl* admin) const noexcept
    {
        if (is_process_terminating())
            return;
        try {
            // Shut down explicitly while the object is whole; a throw here must not skip the
            // delete below.
            admin->shutdown();
        } catch (...) {
            // A deleter never throws.
        }
        delete admin;
    }
};

// Owns an administrator made for tests and breaks its cycle with its domains when let go of.
struct unconfigured_owner {
    boost::shared_ptr<admin_impl> admin;
    ~unconfigured_owner()
    {
        // Domains may hold references back to the administrator; until they are dropped, its count
        // cannot reach zero and admin_deleter would not run.
        if (admin)
            admin->discard_domains();
    }
};

} // namespace

admin_impl::admin_impl()
{
    mark_forked_children_as_terminating();
}

admin_impl::~admin_impl() = default;

void admin_impl::flush()
{
    if (!is_process_terminating())
        admin_core_impl_base::flush();
}

void admin_impl::shutdown()
{
    if (!is_process_terminating())
        admin_core_impl_base::shutdown();
}

// Only its address matters: asynchronous_sink passes it to GetModuleHandleExA to find this
// library.
const char this_module_anchor = 0;

sink_descriptor admin_impl::make_debugger_sink()
{
    return make_sink_descriptor([] {
        return asynchronous_sink<debug_output_backend>::create(boost::make_shared<debug_output_backend>());
    });
}

sink_descriptor admin_impl::make_file_sink(const boost::optional<std::string>& file_name)
{
    auto backend = boost::make_shared<log_file_backend>(resolve_log_file_path(file_name));
    sink_descriptor descriptor =
        make_sink_descriptor([&] { return asynchronous_sink<log_file_backend>::create(backend); });
    log_message("Now logging to file " + backend->path());
    return descriptor;
}

sink_descriptor admin_impl::make_stream_sink(std::ostream& stream)
{
    auto backend = boost::make_shared<console_backend>(stream);
    return make_sink_descriptor([&] { return asynchronous_sink<console_backend>::create(backend); });
}

std::string admin_impl::default_log_directory()
{
    return boost::filesystem::temp_directory_path().string();
}

boost::shared_ptr<admin_impl> make_administrator()
{
    boost::shared_ptr<admin_impl> admin(new admin_impl, admin_deleter());
    admin->configure();
    return admin;
}

boost::shared_ptr<admin_impl> make_administrator_without_environment()
{
    auto owner   = boost::make_shared<unconfigured_owner>();
    owner->admin = boost::shared_ptr<admin_impl>(new admin_impl, admin_deleter());
    owner->admin->configure_core();
    // An aliasing pointer: it points at the administrator but counts references on the owner, so
    // the last copy to go runs ~unconfigured_owner.
    return boost::shared_ptr<admin_impl>(owner, owner->admin.get());
}

}}}}} // namespace foundation::core::log::internal::windows
