// The administrator's construction, its configuration (the core, then the environment), its own
// messages and its shut-down.
#include "fl/log/local_admin_core_impl_base.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/thread.hpp>

#include "fl/log/enable_specification.hpp"
#include "fl/log/line_format.hpp"
#include "fl/log/logging_settings.hpp"
#include "fl/log/process_end.hpp"
#include "fl/log/thread_values.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace log { namespace local {

const char diagnostic_domain_name[]          = "fl::log::diagnostic";
const std::uint64_t max_ring_buffer_capacity = 1u << 20;

namespace {

using boost::lock_guard;
using boost::mutex;
using internal::sink_registration;

// A backend that consumes nothing: with it the core always has a sink, so Boost.Log's default
// sink (used only while the core has none) never writes.
class dummy_backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
public:
    void consume(const boost::log::record_view&) {}
};

// The placeholder sink: it refuses every record, so that the core never has no sink.
boost::shared_ptr<boost::log::sinks::sink> make_placeholder_sink()
{
    auto placeholder = boost::make_shared<boost::log::sinks::unlocked_sink<dummy_backend>>();
    placeholder->set_filter([](const boost::log::attribute_value_set&) { return false; });
    return placeholder;
}

// Boost.Log's holder of the core is a static object, destroyed at exit before static objects
// built earlier than the core; loggers made later (in their destructors, or on threads that
// outlive main) still reach the core through it. This reference, never released, keeps the core
// and its thread-specific storage alive until the process is gone.
void keep_core_for_good(const boost::shared_ptr<boost::log::core>& core)
{
    static const auto* const kept = new boost::shared_ptr<boost::log::core>(core);
    (void)kept;
}

// Runs `apply`; when it throws, reports "<variable> is ignored: <first line of the error>" on
// standard error and returns false.
template <class Apply>
bool apply_setting(const char* variable, Apply apply)
{
    try {
        apply();
        return true;
    } catch (const std::exception& error) {
        std::string what = error.what();
        what             = what.substr(0, what.find('\n'));
        if (!what.empty() && what.back() == ':')
            what.pop_back();
        internal::report_on_standard_error(std::string("foundation::core::log: ") + variable +
                                           " is ignored: " + what);
    } catch (...) {
        internal::report_on_standard_error(std::string("foundation::core::log: ") + variable + " is ignored");
    }
    return false;
}

} // namespace

// --- the administrator ---------------------------------------------------------------------------

admin_core_impl_base::admin_core_impl_base() : logger_(boost::log::keywords::channel = std::string("fl::log"))
{
}

admin_core_impl_base::~admin_core_impl_base() = default;

void admin_core_impl_base::log_message(const std::string& message)
{
    if (internal::is_logging_off())
        return;
    boost::log::record record =
        logger_.open_record(boost::log::keywords::severity = logging_event_types::info);
    if (!record)
        return;
    boost::log::record_ostream stream(record);
    stream << message;
    stream.flush();
    logger_.push_record(std::move(record));
}

void admin_core_impl_base::shutdown()
{
    std::vector<std::vector<sink_registration>> deferred;
    boost::shared_ptr<boost::log::core> core;
    boost::this_thread::disable_interruption no_interruption;
    {
        lock_guard<mutex> lock(mutex_);
        if (!core_)
            return;
        deferred.reserve(domains_.size());
        for (const auto& domain : domains_)
            deferred.push_back(domain.second->take_registrations());
        ring_sink_.reset();
        core.swap(core_);
    }
    // Each registered sink is taken out of the core, flushed and stopped, domain by domain in name
    // order, all within one bound; then the core's other sinks are flushed and removed.
    const auto deadline     = std::chrono::steady_clock::now() + internal::exit_wait_time();
    std::uint64_t unwritten = 0;
    for (auto& registrations : deferred)
        for (auto& registration : registrations)
            unwritten += registration.release_until(deadline);
    core->flush();
    // Records that come later (static destructors, threads still running) are dropped by the
    // placeholder instead of reaching Boost.Log's default sink, also while the sinks are swapped.
    core->set_logging_enabled(false);
    core->remove_all_sinks();
    core->add_sink(make_placeholder_sink());
    core->set_logging_enabled(true);
    core->set_global_attributes(boost::log::attribute_set());
    if (unwritten != 0)
        internal::report_unwritten_records(unwritten);
}

void admin_core_impl_base::configure()
{
    internal::read_logging_settings();
    try {
        configure_core();
        configure_from_environment();
    } catch (...) {
        // Logging never breaks the process: configuration ends quietly at the failing step.
    }
}

void admin_core_impl_base::configure_core()
{
    namespace attrs = boost::log::attributes;
    core_           = boost::log::core::get();
    keep_core_for_good(core_);
    core_->add_global_attribute("LineID", attrs::counter<unsigned int>(1));
    core_->add_global_attribute("TimeStamp", internal::local_clock_attribute());
    core_->add_global_attribute("ProcessID", attrs::current_process_id());
    core_->add_global_attribute("ThreadID", internal::thread_id_attribute());

    core_->add_sink(make_placeholder_sink());

    logger_.add_attribute("tarnwick::domain", attrs::constant<std::string>(diagnostic_domain_name));
    // Opening a record builds Boost.Log's per-thread severity storage, and matching a channel
    // builds the expression engine's caches, static objects of their own: logging must end
    // before they are destroyed at exit.
    logger_.open_record(boost::log::keywords::severity = logging_event_types::info);
    {
        internal::enable_specification sample;
        internal::enable_specification::parse("f.*=info", sample);
        enable_mask_word word{0};
        internal::evaluate_enable_specification(sample, "fl", &word);
    }
    internal::end_logging_at_exit();
    lock_guard<mutex> lock(mutex_);
    get_diagnostic_domain()->set_formatter(formatter_function(internal::build_default_formatter()));
}

void admin_core_impl_base::configure_from_environment()
{
    const char* specification = zrpal::read_environment("ZR_DIAGNOSTIC_SPEC");
    if (!specification)
        return;
    // Each variable that cannot be applied is reported in one line and the library goes on with
    // what it had: configuration never ends the process.
    if (!apply_setting("ZR_DIAGNOSTIC_SPEC", [&] { set_enable_specification(std::string(specification)); }))
        return;
    if (const char* destination = zrpal::read_environment("ZR_DIAGNOSTIC_DEST"))
        apply_setting("ZR_DIAGNOSTIC_DEST", [&] { set_destination(std::string(destination)); });
    std::string bounded;
    if (const char* capacity = zrpal::read_environment("ZR_DIAGNOSTIC_RING_CAPACITY")) {
        std::uint64_t requested = 0;
        if (!internal::parse_unsigned_setting(capacity, requested)) {
            internal::report_on_standard_error(
                "foundation::core::log: ZR_DIAGNOSTIC_RING_CAPACITY is not an unsigned number; the default "
                "is kept");
        } else {
            // The ring's slots are allocated when it is enabled: a capacity beyond the limit would
            // end the process at load for want of memory, so it is bounded and the message says so.
            const std::uint64_t kept = std::min(requested, max_ring_buffer_capacity);
            if (kept != requested)
                bounded = " (ring buffer capacity " + std::to_string(requested) + " bounded to " +
                          std::to_string(kept) + ")";
            set_ring_buffer_capacity(kept);
            if (kept != 0)
                enable_ring_buffer();
        }
    }
    log_message("Diagnostic logging enabled & configured" + bounded);
}

}}}} // namespace foundation::core::log::local
