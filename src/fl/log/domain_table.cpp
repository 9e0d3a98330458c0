// The logging domains: each domain's enable map, specifications, formatter and sink
// registrations, and the administrator's table of domains by name.
#include "fl/log/local_admin_core_impl_base.hpp"

#include <algorithm>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <utility>

#include <boost/assert/source_location.hpp>
#include <boost/current_function.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/sinks/basic_sink_frontend.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/thread.hpp>
#include <boost/throw_exception.hpp>

#include "fl/log/administrator_holder.hpp"
#include "fl/log/destination_specification.hpp"
#include "fl/log/process_end.hpp"
#include "fl/log/specification_parsing.hpp"

namespace foundation { namespace core { namespace log { namespace local {

using boost::lock_guard;
using boost::mutex;
using internal::sink_frontend_ptr;
using internal::sink_registration;

// --- logging_domain ------------------------------------------------------------------------------

admin_core_impl_base::logging_domain::logging_domain(boost::shared_ptr<admin_core_impl_base> admin,
                                                     std::string name)
    : admin_(std::move(admin)), name_(std::move(name))
{
}

// Runs when a logger drops its registration. Once the entry is erased, set_enable_specification no
// longer stores through the logger's word, so this must happen before that word goes away. Erasing
// by iterator removes this logger's entry alone, even if others registered the same channel name.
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

    // Loggers registered so far get their words recomputed here; later ones get theirs in
    // register_enable_mask. mutex_ keeps entries, and so the words they point to, in place during
    // the loop.
    lock_guard<mutex> lock(mutex_);
    for (auto& entry : enable_map_)
        internal::evaluate_enable_specification(enable_specification_, entry.first, entry.second);
}

// Enters the word in the map and computes its first value under one lock. The returned holder owns
// the entry and keeps the domain alive. Its destructor takes mutex_, which is not recursive, so a
// holder must not be destroyed while that mutex is held.
boost::shared_ptr<admin_core_impl_base::logging_domain::enable_mask_holder>
admin_core_impl_base::logging_domain::register_enable_mask(const std::string& channel, enable_mask_word* word)
{
    lock_guard<mutex> lock(mutex_);
    const auto entry = enable_map_.emplace(channel, word);
    try {
        internal::evaluate_enable_specification(enable_specification_, channel, word);
        return boost::make_shared<enable_mask_holder>(shared_from_this(), entry);
    } catch (...) {
        // Without a holder nobody would erase the entry later, and the map would keep a pointer to
        // a word whose logger may be gone. The word is cleared too, so the logger stays silent.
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

// Replaces the domain's non-persistent sinks by those the text names. The text is parsed before
// anything changes, so a bad one throws and leaves the sinks as they were. An empty text is valid
// and leaves just the persistent sinks.
void admin_core_impl_base::logging_domain::set_destination(const std::string& specification)
{
    std::vector<internal::destination_spec_elem> elements;
    std::size_t stop_offset = 0;
    if (!internal::parse_destination_specification(specification, elements, stop_offset))
        boost::throw_exception(
            std::runtime_error(internal::parse_error_text(
                "Error parsing destination specification:", specification, stop_offset)),
            boost::source_location("fl/log/local_admin_core_impl_base", 897, BOOST_CURRENT_FUNCTION));
    // set_formatter passes destination_text_ itself, which needs no copy onto itself.
    if (&specification != &destination_text_)
        destination_text_ = specification;
    // Keeps boost::thread_interrupted from being thrown halfway through the exchange of sinks. It
    // is declared before set_aside, so the old registrations are destroyed with interruption still
    // off, also when an exception leaves the function.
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
    // Sinks are added in text order, each followed by its message. With "stdout;file=a.log" the
    // new console sink is there for both messages, the file sink for the second alone.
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
    // A descriptor without a sink registers nothing.
    if (!descriptor.sink)
        return;
    // Copied only when set, so that `stop` is truly empty for a sink with nothing to stop;
    // add_sink_to_domain decides by that whether to pin the administrator.
    sink_registration::stop_callback stop;
    if (descriptor.stop)
        stop = descriptor.stop;
    add_sink_with_formatter_to_domain(*this, descriptor.sink, false, std::move(stop));
}

// A formatter is given to a sink when the sink is added, so the destination sinks are made anew
// from the stored text. Persistent sinks keep the formatter they have.
void admin_core_impl_base::logging_domain::set_formatter(formatter_function formatter)
{
    formatter_.swap(formatter);
    set_destination(destination_text_);
}

void admin_core_impl_base::logging_domain::abandon_feeding_sinks()
{
    // For a forked child, where no thread but the forking one exists: a stop callback that waited
    // for another thread could wait for ever. Such registrations are therefore abandoned instead
    // of stopped, and those left without a sink are then dropped.
    for (sink_registration& registration : registrations_)
        if (registration.has_stop_callback())
            registration.abandon();
    registrations_.erase(
        std::remove_if(registrations_.begin(), registrations_.end(),
                       [](const sink_registration& registration) { return !registration.sink(); }),
        registrations_.end());
}

std::vector<sink_registration> admin_core_impl_base::logging_domain::take_registrations()
{
    // The caller becomes the owner and so chooses when the registrations end; the domain is left
    // with none.
    std::vector<sink_registration> taken;
    taken.swap(registrations_);
    return taken;
}

// Appends to `result` the registered channels whose whole name matches. The words are not
// consulted, so a channel with nothing enabled is listed as well.
void enabled_channels(admin_core_impl_base::logging_domain& domain, std::vector<std::string>& result,
                      const std::regex& expression)
{
    lock_guard<mutex> lock(domain.mutex_);
    result.reserve(result.size() + domain.enable_map_.size());
    for (const auto& entry : domain.enable_map_)
        if (std::regex_match(entry.first, expression))
            result.push_back(entry.first);
    // Loggers sharing a channel have adjacent entries in the map, which is what std::unique needs
    // to reduce them to one name.
    result.erase(std::unique(result.begin(), result.end()), result.end());
}

void add_sink_to_domain(admin_core_impl_base::logging_domain& domain, const sink_frontend_ptr& sink,
                        bool persistent, sink_registration::stop_callback stop)
{
    // The filter is set before the sink is registered, so that it does not start with records of
    // other domains.
    sink->set_filter(domain_filter(domain.name_));
    // Asked before std::move hands the callback on and may leave `stop` empty.
    const bool pins = !stop.empty();
    domain.registrations_.emplace_back(sink, persistent, std::move(stop), domain.core());
    if (pins)
        internal::pin_administrator();
}

void add_sink_with_formatter_to_domain(admin_core_impl_base::logging_domain& domain,
                                       const sink_frontend_ptr& sink, bool persistent,
                                       sink_registration::stop_callback stop)
{
    // A front end that does not format char text yields null in the cast and is added as it is; so
    // is every sink when the domain has no formatter.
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
    // Moved out first, so that the registration ends on return, when the vector no longer contains
    // it.
    sink_registration removed(std::move(*found));
    registrations.erase(found);
}

// The attribute name is looked up once here rather than for each record.
domain_filter::domain_filter(std::string domain_name)
    : attribute_("tarnwick::domain"), domain_name_(std::move(domain_name))
{
}

bool domain_filter::operator()(const boost::log::attribute_value_set& values) const
{
    const auto value = boost::log::extract<std::string>(attribute_, values);
    // A record without the attribute is refused. A logger with an empty domain name adds none, so
    // its records pass no domain's filter.
    return value && *value == domain_name_;
}

// --- the table of domains ------------------------------------------------------------------------

admin_core_impl_base::domain_ptr admin_core_impl_base::find_or_create_domain(const std::string& name)
{
    // The caller holds mutex_; locking it again here would deadlock.
    auto found = domains_.find(name);
    if (found != domains_.end())
        return found->second;
    // The new domain owns a reference to the administrator, which in turn owns the domain through
    // domains_. discard_domains breaks this cycle.
    auto domain = boost::make_shared<logging_domain>(shared_from_this(), name);
    domains_.emplace(name, domain);
    return domain;
}

void admin_core_impl_base::adopt_forked_child()
{
    if (!internal::is_inherited_state())
        return;
    // The inherited state is left only after all domains have given up their feeding sinks; a
    // later call then has nothing to adopt if the state has ended.
    for (const auto& domain : domains_)
        domain.second->abandon_feeding_sinks();
    internal::leave_inherited_state();
}

admin_core_impl_base::domain_ptr admin_core_impl_base::find_domain(const std::string& name) const
{
    // Unlike find_or_create_domain, an unknown name gives null and adds nothing.
    const auto found = domains_.find(name);
    return found == domains_.end() ? domain_ptr() : found->second;
}

boost::shared_ptr<admin_core_impl_base::logging_domain::enable_mask_holder>
admin_core_impl_base::register_enable_mask(const std::string& domain, const std::string& channel,
                                           enable_mask_word* word)
{
    // Declared before the lock, so the use lasts until after mutex_ is released.
    const internal::logging_use use;
    if (!use.entered()) {
        // A logger built at exit stays silent: the expression engine's static objects may be gone.
        word->store(0, std::memory_order_relaxed);
        return {};
    }
    // The administrator's mutex_ is taken first and the domain's second; code needing both must
    // keep this order.
    lock_guard<mutex> lock(mutex_);
    return find_or_create_domain(domain)->register_enable_mask(channel, word);
}

boost::shared_ptr<admin_core_impl_base::logging_domain::enable_mask_holder>
admin_core_impl_base::register_enable_mask(const std::wstring& domain, const std::wstring& channel,
                                           enable_mask_word* word)
{
    // Keeps the low eight bits of each unit, so ASCII names come out unchanged and a wide logger
    // shares the domain of a narrow one with the same name.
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
    // Persistent, so set_destination keeps it, and without a stop callback, so it does not pin the
    // administrator. The sink's own formatter is left alone.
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
    // Declared outside the locked block, so the domains are released after mutex_ is: ending their
    // sinks may run code that must not find it held. A domain that a logger's holder still refers
    // to lives on.
    std::map<std::string, domain_ptr> discarded;
    {
        lock_guard<mutex> lock(mutex_);
        discarded.swap(domains_);
    }
}

}}}} // namespace foundation::core::log::local
