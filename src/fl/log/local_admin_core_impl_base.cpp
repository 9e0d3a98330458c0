#include "fl/log/local_admin_core_impl_base.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <utility>

#include <boost/assert/source_location.hpp>
#include <boost/current_function.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/sinks/async_frontend.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/basic_sink_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/thread.hpp>
#include <boost/throw_exception.hpp>

#include "fl/log/administrator_holder.hpp"
#include "fl/log/destination_specification.hpp"
#include "fl/log/line_format.hpp"
#include "fl/log/log_file.hpp"
#include "fl/log/process_end.hpp"
#include "fl/log/record_queue.hpp"
#include "fl/log/specification_parsing.hpp"
#include "fl/log/syslog_sink.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace log { namespace local {

const char diagnostic_domain_name[]          = "fl::log::diagnostic";
const std::uint64_t max_ring_buffer_capacity = 1u << 20;

void not_available(const char* operation)
{
    throw std::logic_error(std::string("foundation::core::log: ") + operation + " is not implemented");
}

namespace {

using boost::lock_guard;
using boost::mutex;
using internal::sink_frontend_ptr;
using internal::sink_registration;

// A backend that consumes nothing: with it the core always has a sink, so Boost.Log's default
// sink (used only while the core has none) never writes.
class dummy_backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
public:
    void consume(const boost::log::record_view&) {}
};

} // namespace

// --- logging_domain ------------------------------------------------------------------------------

admin_core_impl_base::logging_domain::logging_domain(boost::shared_ptr<admin_core_impl_base> admin,
                                                     std::string name)
    : admin_(std::move(admin)), name_(std::move(name))
{
}

admin_core_impl_base::logging_domain::enable_mask_holder::~enable_mask_holder()
{
    lock_guard<mutex> lock(domain_->mutex_);
    domain_->enable_map_.erase(entry_);
}

void admin_core_impl_base::logging_domain::set_enable_specification(const std::string& text)
{
    internal::enable_specification parsed;
    internal::enable_specification::parse(text, parsed);
    // Reject expressions that do not compile before anything is stored, so that the domain and
    // its loggers' words stay exactly as they were.
    internal::check_enable_specification_expressions(parsed);
    enable_specification_text_ = text;
    std::swap(enable_specification_, parsed);

    lock_guard<mutex> lock(mutex_);
    for (auto& entry : enable_map_)
        internal::evaluate_enable_specification(enable_specification_, entry.first, entry.second);
}

boost::shared_ptr<admin_core_impl_base::logging_domain::enable_mask_holder>
admin_core_impl_base::logging_domain::register_enable_mask(const std::string& channel, enable_mask_word* word)
{
    lock_guard<mutex> lock(mutex_);
    const auto entry = enable_map_.emplace(channel, word);
    try {
        internal::evaluate_enable_specification(enable_specification_, channel, word);
        return boost::make_shared<enable_mask_holder>(shared_from_this(), entry);
    } catch (...) {
        enable_map_.erase(entry);
        word->store(0, std::memory_order_relaxed);
        throw;
    }
}

void admin_core_impl_base::logging_domain::dump(std::ostream& stream)
{
    lock_guard<mutex> lock(mutex_);
    stream << "-- Domain: " << name_ << " ----------------------------------\n";
    stream << "-- Enable specification -------------------------------------\n";
    stream << enable_specification_ << "\n";
    stream << "-- Enable map -----------------------------------------------\n";
    for (const auto& entry : enable_map_) {
        const std::uint32_t word = entry.second->load(std::memory_order_relaxed);
        stream << "( " << entry.first << " , " << std::hex << event_bits(word) << " " << probe_bits(word)
               << " )\n";
    }
}

void admin_core_impl_base::logging_domain::set_destination(const std::string& specification)
{
    std::vector<internal::destination_spec_elem> elements;
    std::size_t stop_offset = 0;
    if (!internal::parse_destination_specification(specification, elements, stop_offset))
        boost::throw_exception(
            std::runtime_error(internal::parse_error_text(
                "Error parsing destination specification:", specification, stop_offset)),
            boost::source_location("fl/log/local_admin_core_impl_base", 897, BOOST_CURRENT_FUNCTION));
    if (&specification != &destination_text_)
        destination_text_ = specification;
    boost::this_thread::disable_interruption no_interruption;
    // The destination sinks are set aside, still attached, while the new ones are made: the
    // messages below reach both. They are removed and stopped when this function ends, also when
    // making a new sink fails.
    std::vector<sink_registration> kept;
    std::vector<sink_registration> set_aside;
    for (sink_registration& registration : registrations_)
        (registration.persistent() ? kept : set_aside).push_back(std::move(registration));
    registrations_.swap(kept);

    admin_core_impl_base& admin = *admin_;
    for (const internal::destination_spec_elem& element : elements) {
        switch (element.type) {
        case internal::destination_type::debug:
            add_sink_descriptor(admin.make_debugger_sink());
            admin.log_message("Now logging to debugger");
            break;
        case internal::destination_type::file:
            add_sink_descriptor(admin.make_file_sink(element.path));
            admin.log_message(element.path ? "Now logging to file  " + *element.path
                                           : "Now logging to file --");
            break;
        case internal::destination_type::syslog:
            add_sink_descriptor(admin.make_syslog_sink());
            admin.log_message("Now logging to syslog");
            break;
        case internal::destination_type::stdout:
            add_sink_descriptor(admin.make_stream_sink(std::cout));
            admin.log_message("Now logging to console stream");
            break;
        case internal::destination_type::stderr:
            add_sink_descriptor(admin.make_stream_sink(std::cerr));
            admin.log_message("Now logging to console stream");
            break;
        }
    }
    set_aside.clear();
}

void admin_core_impl_base::logging_domain::add_sink_descriptor(const internal::sink_descriptor& descriptor)
{
    if (!descriptor.sink)
        return;
    sink_registration::stop_callback stop;
    if (descriptor.stop)
        stop = descriptor.stop;
    add_sink_with_formatter_to_domain(*this, descriptor.sink, false, std::move(stop));
}

void admin_core_impl_base::logging_domain::set_formatter(formatter_function formatter)
{
    formatter_.swap(formatter);
    set_destination(destination_text_);
}

std::vector<sink_registration> admin_core_impl_base::logging_domain::take_registrations()
{
    std::vector<sink_registration> taken;
    taken.swap(registrations_);
    return taken;
}

void enabled_channels(admin_core_impl_base::logging_domain& domain, std::vector<std::string>& result,
                      const std::regex& expression)
{
    lock_guard<mutex> lock(domain.mutex_);
    result.reserve(result.size() + domain.enable_map_.size());
    for (const auto& entry : domain.enable_map_)
        if (std::regex_match(entry.first, expression))
            result.push_back(entry.first);
    result.erase(std::unique(result.begin(), result.end()), result.end());
}

void add_sink_to_domain(admin_core_impl_base::logging_domain& domain, const sink_frontend_ptr& sink,
                        bool persistent, sink_registration::stop_callback stop)
{
    sink->set_filter(domain_filter(domain.name_));
    const bool pins = !stop.empty();
    domain.registrations_.emplace_back(sink, persistent, std::move(stop), domain.core());
    if (pins)
        internal::pin_administrator();
}

void add_sink_with_formatter_to_domain(admin_core_impl_base::logging_domain& domain,
                                       const sink_frontend_ptr& sink, bool persistent,
                                       sink_registration::stop_callback stop)
{
    if (domain.formatter())
        if (auto* formatting =
                dynamic_cast<boost::log::sinks::basic_formatting_sink_frontend<char>*>(sink.get()))
            formatting->set_formatter(domain.formatter());
    add_sink_to_domain(domain, sink, persistent, std::move(stop));
}

void remove_sink_from_domain(admin_core_impl_base::logging_domain& domain, const sink_frontend_ptr& sink)
{
    auto& registrations = domain.registrations_;
    const auto found =
        std::find_if(registrations.begin(), registrations.end(),
                     [&](const sink_registration& registration) { return registration.sink() == sink; });
    if (found == registrations.end())
        return;
    sink_registration removed(std::move(*found));
    registrations.erase(found);
}

domain_filter::domain_filter(std::string domain_name)
    : attribute_("tarnwick::domain"), domain_name_(std::move(domain_name))
{
}

bool domain_filter::operator()(const boost::log::attribute_value_set& values) const
{
    const auto value = boost::log::extract<std::string>(attribute_, values);
    return value && *value == domain_name_;
}

// --- the administrator ---------------------------------------------------------------------------

admin_core_impl_base::admin_core_impl_base() : logger_(boost::log::keywords::channel = std::string("fl::log"))
{
}

admin_core_impl_base::~admin_core_impl_base() = default;

admin_core_impl_base::domain_ptr admin_core_impl_base::find_or_create_domain(const std::string& name)
{
    auto found = domains_.find(name);
    if (found != domains_.end())
        return found->second;
    auto domain = boost::make_shared<logging_domain>(shared_from_this(), name);
    domains_.emplace(name, domain);
    return domain;
}

admin_core_impl_base::domain_ptr admin_core_impl_base::find_domain(const std::string& name) const
{
    const auto found = domains_.find(name);
    return found == domains_.end() ? domain_ptr() : found->second;
}

void admin_core_impl_base::log_message(const std::string& message)
{
    boost::log::record record =
        logger_.open_record(boost::log::keywords::severity = logging_event_types::info);
    if (!record)
        return;
    boost::log::record_ostream stream(record);
    stream << message;
    stream.flush();
    logger_.push_record(std::move(record));
}

std::string admin_core_impl_base::get_destination(const std::string& domain)
{
    lock_guard<mutex> lock(mutex_);
    const domain_ptr found = find_domain(domain);
    return found ? found->destination_text() : std::string();
}

std::string admin_core_impl_base::get_destination()
{
    return get_destination(diagnostic_domain_name);
}

void admin_core_impl_base::set_destination(const std::string& domain, const std::string& specification)
{
    lock_guard<mutex> lock(mutex_);
    find_or_create_domain(domain)->set_destination(specification);
}

void admin_core_impl_base::set_destination(const std::string& specification)
{
    set_destination(diagnostic_domain_name, specification);
    log_message("Diagnostic logging destination: " + specification);
}

std::string admin_core_impl_base::get_enable_specification(const std::string& domain)
{
    lock_guard<mutex> lock(mutex_);
    const domain_ptr found = find_domain(domain);
    return found ? found->enable_specification_text() : std::string();
}

std::string admin_core_impl_base::get_enable_specification()
{
    return get_enable_specification(diagnostic_domain_name);
}

void admin_core_impl_base::set_enable_specification(const std::string& domain,
                                                    const std::string& specification)
{
    lock_guard<mutex> lock(mutex_);
    find_or_create_domain(domain)->set_enable_specification(specification);
}

void admin_core_impl_base::set_enable_specification(const std::string& specification)
{
    set_enable_specification(diagnostic_domain_name, specification);
    log_message("Diagnostic logging specification: " + specification);
}

std::vector<std::string> admin_core_impl_base::get_channels()
{
    return get_channels(".*");
}

std::vector<std::string> admin_core_impl_base::get_channels(const std::string& expression)
{
    const std::regex compiled(expression, std::regex::ECMAScript);
    std::vector<std::string> result;
    lock_guard<mutex> lock(mutex_);
    if (const domain_ptr domain = find_domain(diagnostic_domain_name))
        enabled_channels(*domain, result, compiled);
    return result;
}

void admin_core_impl_base::set_ring_buffer_capacity(std::uint64_t capacity)
{
    lock_guard<mutex> lock(mutex_);
    if (capacity != ring_buffer_capacity_ && ring_sink_)
        not_available("replacing the ring buffer");
    ring_buffer_capacity_ = capacity;
}

std::uint64_t admin_core_impl_base::get_ring_buffer_capacity()
{
    lock_guard<mutex> lock(mutex_);
    return ring_buffer_capacity_;
}

void admin_core_impl_base::set_formatter(const std::string& domain, formatter_function formatter)
{
    lock_guard<mutex> lock(mutex_);
    find_or_create_domain(domain)->set_formatter(std::move(formatter));
}

void admin_core_impl_base::enable_ring_buffer()
{
    not_available("the ring buffer");
}

void admin_core_impl_base::disable_ring_buffer()
{
    lock_guard<mutex> lock(mutex_);
    const sink_frontend_ptr ring = std::move(ring_sink_);
    ring_sink_.reset();
    remove_sink_from_domain(*get_diagnostic_domain(), ring);
}

void admin_core_impl_base::flush()
{
    boost::shared_ptr<boost::log::core> core;
    {
        lock_guard<mutex> lock(mutex_);
        core = core_;
    }
    if (core)
        core->flush();
}

boost::shared_ptr<boost::log::core> admin_core_impl_base::get_core()
{
    lock_guard<mutex> lock(mutex_);
    return core_;
}

void admin_core_impl_base::dump_ring_buffer(std::ostream&)
{
    lock_guard<mutex> lock(mutex_);
    if (ring_sink_)
        not_available("the ring buffer dump");
}

void admin_core_impl_base::serialize_ring_buffer(std::ostream&)
{
    lock_guard<mutex> lock(mutex_);
    if (ring_sink_)
        not_available("the ring buffer archive");
}

void admin_core_impl_base::replay(std::istream&)
{
    not_available("replaying an archive");
}

void admin_core_impl_base::reserved_21() {}

void admin_core_impl_base::reserved_22() {}

void admin_core_impl_base::dump(std::ostream& stream)
{
    lock_guard<mutex> lock(mutex_);
    for (const auto& domain : domains_)
        domain.second->dump(stream);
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
    core->flush();
    core->remove_all_sinks();
    core->set_global_attributes(boost::log::attribute_set());
    core.reset();
    // Destroying the registrations, domain by domain in name order, stops every feeding thread.
    for (auto& registrations : deferred)
        registrations.clear();
}

void admin_core_impl_base::configure()
{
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
    core_->add_global_attribute("LineID", attrs::counter<unsigned int>(1));
    core_->add_global_attribute("TimeStamp", attrs::local_clock());
    core_->add_global_attribute("ProcessID", attrs::current_process_id());
    core_->add_global_attribute("ThreadID", attrs::current_thread_id());

    auto dummy = boost::make_shared<boost::log::sinks::unlocked_sink<dummy_backend>>();
    dummy->set_filter([](const boost::log::attribute_value_set&) { return false; });
    core_->add_sink(dummy);

    logger_.add_attribute("tarnwick::domain", attrs::constant<std::string>(diagnostic_domain_name));
    lock_guard<mutex> lock(mutex_);
    get_diagnostic_domain()->set_formatter(formatter_function(internal::build_default_formatter()));
}

void admin_core_impl_base::configure_from_environment()
{
    const char* specification = zrpal::read_environment("ZR_DIAGNOSTIC_SPEC");
    if (!specification)
        return;
    set_enable_specification(std::string(specification));
    if (const char* destination = zrpal::read_environment("ZR_DIAGNOSTIC_DEST"))
        set_destination(std::string(destination));
    std::string bounded;
    if (const char* capacity = zrpal::read_environment("ZR_DIAGNOSTIC_RING_CAPACITY")) {
        const auto requested = boost::lexical_cast<std::uint64_t>(capacity);
        // The ring's slots are allocated when it is enabled: a capacity beyond the limit would end
        // the process at load for want of memory, so it is bounded and the message says so.
        const std::uint64_t kept = std::min(requested, max_ring_buffer_capacity);
        if (kept != requested)
            bounded = " (ring buffer capacity " + std::to_string(requested) + " bounded to " +
                      std::to_string(kept) + ")";
        set_ring_buffer_capacity(kept);
        if (kept != 0) {
            try {
                enable_ring_buffer();
            } catch (const std::logic_error&) {
                // Until the ring buffer is offered, its capacity is kept and configuration goes on.
            }
        }
    }
    log_message("Diagnostic logging enabled & configured" + bounded);
}

internal::sink_descriptor admin_core_impl_base::make_debugger_sink()
{
    return {};
}

internal::sink_descriptor admin_core_impl_base::make_file_sink(const boost::optional<std::string>& file_name)
{
    using file_sink =
        boost::log::sinks::asynchronous_sink<internal::log_file_backend, internal::record_queue>;
    auto backend = boost::make_shared<internal::log_file_backend>(resolve_log_file_path(file_name));
    // The dedicated feeding thread starts with SIGPIPE blocked.
    zrpal::sigpipe_blocker no_sigpipe;
    auto sink = boost::make_shared<file_sink>(backend);
    return {sink, [sink] { sink->stop(); }};
}

internal::sink_descriptor admin_core_impl_base::make_syslog_sink()
{
    return internal::make_native_syslog_sink();
}

internal::sink_descriptor admin_core_impl_base::make_stream_sink(std::ostream& stream)
{
    namespace sinks   = boost::log::sinks;
    using stream_sink = sinks::asynchronous_sink<sinks::text_ostream_backend, internal::record_queue>;
    auto backend      = boost::make_shared<sinks::text_ostream_backend>(
        boost::log::keywords::auto_newline_mode = sinks::auto_newline_mode::always_insert);
    backend->add_stream(boost::shared_ptr<std::ostream>(&stream, [](std::ostream*) {}));
    backend->auto_flush(true);
    zrpal::sigpipe_blocker no_sigpipe;
    auto sink = boost::make_shared<stream_sink>(backend);
    return {sink, [sink] { sink->stop(); }};
}

std::string admin_core_impl_base::resolve_log_file_path(const boost::optional<std::string>& file_name)
{
    const char* directory = zrpal::read_environment("VELDAR_LOG_DIR");
    return internal::expand_log_file_pattern(directory ? std::string(directory) : default_log_directory(),
                                             file_name);
}

boost::shared_ptr<admin_core_impl_base::logging_domain::enable_mask_holder>
admin_core_impl_base::register_enable_mask(const std::string& domain, const std::string& channel,
                                           enable_mask_word* word)
{
    lock_guard<mutex> lock(mutex_);
    return find_or_create_domain(domain)->register_enable_mask(channel, word);
}

boost::shared_ptr<admin_core_impl_base::logging_domain::enable_mask_holder>
admin_core_impl_base::register_enable_mask(const std::wstring& domain, const std::wstring& channel,
                                           enable_mask_word* word)
{
    const auto narrow = [](const std::wstring& wide) {
        std::string text(wide.size(), '\0');
        std::transform(wide.begin(), wide.end(), text.begin(), [](wchar_t unit) {
            return static_cast<char>(static_cast<unsigned char>(unit & 0xff));
        });
        return text;
    };
    return register_enable_mask(narrow(domain), narrow(channel), word);
}

void admin_core_impl_base::add_diagnostic_sink(const sink_frontend_ptr& sink)
{
    lock_guard<mutex> lock(mutex_);
    add_sink_to_domain(*get_diagnostic_domain(), sink, true, {});
}

void admin_core_impl_base::add_diagnostic_sink_with_formatter(const sink_frontend_ptr& sink)
{
    lock_guard<mutex> lock(mutex_);
    add_sink_with_formatter_to_domain(*get_diagnostic_domain(), sink, true, {});
}

void admin_core_impl_base::add_domain_sink(const std::string& domain, const sink_frontend_ptr& sink,
                                           bool persistent, sink_registration::stop_callback stop)
{
    lock_guard<mutex> lock(mutex_);
    add_sink_with_formatter_to_domain(*find_or_create_domain(domain), sink, persistent, std::move(stop));
}

void admin_core_impl_base::remove_diagnostic_sink(const sink_frontend_ptr& sink)
{
    lock_guard<mutex> lock(mutex_);
    remove_sink_from_domain(*get_diagnostic_domain(), sink);
}

void admin_core_impl_base::discard_domains()
{
    std::map<std::string, domain_ptr> discarded;
    {
        lock_guard<mutex> lock(mutex_);
        discarded.swap(domains_);
    }
}

}}}} // namespace foundation::core::log::local
