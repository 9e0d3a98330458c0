// The administrator's operations: destinations, enable specifications, channels, formatters,
// the ring buffer's settings, flush and dump.
#include "fl/log/local_admin_core_impl_base.hpp"
#include "fl/log/process_end.hpp"
#include "fl/log/ring_archive.hpp"

#include <ostream>
#include <regex>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

namespace foundation { namespace core { namespace log { namespace local {

using boost::lock_guard;
using boost::mutex;
using internal::sink_frontend_ptr;

std::string admin_core_impl_base::get_destination(const std::string& domain)
{
    lock_guard<mutex> lock(mutex_);
    // Only looks the domain up: an unknown name gives an empty string and creates nothing, unlike
    // the setters.
    const domain_ptr found = find_domain(domain);
    return found ? found->destination_text() : std::string();
}

std::string admin_core_impl_base::get_destination()
{
    // Takes no lock here: the overload takes mutex_, and a boost::mutex locked twice by one thread
    // would deadlock.
    return get_destination(diagnostic_domain_name);
}

void admin_core_impl_base::set_destination(const std::string& domain, const std::string& specification)
{
    lock_guard<mutex> lock(mutex_);
    // A forked child does not log until it sets a destination, so this setter, unlike the others,
    // makes this call first.
    adopt_forked_child();
    find_or_create_domain(domain)->set_destination(specification);
}

void admin_core_impl_base::set_destination(const std::string& specification)
{
    set_destination(diagnostic_domain_name, specification);
    // Logged after the overload has released mutex_, and not at all if it throws.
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
    // Compiled before locking: a malformed expression throws std::regex_error without touching
    // mutex_, and other callers do not wait for the compilation.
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
    // An unchanged capacity keeps the ring and the records in it; a changed one drops the old ring
    // along with its records.
    if (capacity == ring_buffer_capacity_)
        return;
    // The capacity must be stored before attach_ring_buffer, which reads it. Going from 1000 to 0
    // drops the ring, and a later 500 is only stored, as had_ring is then false;
    // enable_ring_buffer brings the ring back.
    const bool had_ring   = discard_ring_buffer();
    ring_buffer_capacity_ = capacity;
    if (had_ring && capacity != 0)
        attach_ring_buffer();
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
    lock_guard<mutex> lock(mutex_);
    if (!ring_sink_ && ring_buffer_capacity_ != 0)
        attach_ring_buffer();
}

void admin_core_impl_base::disable_ring_buffer()
{
    lock_guard<mutex> lock(mutex_);
    discard_ring_buffer();
}

// The caller holds mutex_. Empties ring_sink_ and detaches the sink from the diagnostic domain;
// the result tells whether there was one, which set_ring_buffer_capacity uses to decide on a new
// ring.
bool admin_core_impl_base::discard_ring_buffer()
{
    const sink_frontend_ptr ring = std::move(ring_sink_);
    ring_sink_.reset();
    remove_sink_from_domain(*get_diagnostic_domain(), ring);
    return static_cast<bool>(ring);
}

boost::shared_ptr<internal::memory_buffer_backend> admin_core_impl_base::ring_backend()
{
    lock_guard<mutex> lock(mutex_);
    return ring_sink_ ? ring_sink_->locked_backend() : boost::shared_ptr<internal::memory_buffer_backend>();
}

// The caller holds mutex_ and has made sure that no ring is attached and the capacity is not 0.
void admin_core_impl_base::attach_ring_buffer()
{
    auto ring = boost::make_shared<internal::memory_buffer_sink>(
        boost::make_shared<internal::memory_buffer_backend>(ring_buffer_capacity_));
    add_sink_to_domain(*get_diagnostic_domain(), ring, true, {});
    // Stored last, so that ring_sink_ stays empty if adding the sink throws.
    ring_sink_ = std::move(ring);
}

void admin_core_impl_base::flush()
{
    boost::shared_ptr<boost::log::core> core;
    {
        // Only the pointer is copied under the lock; the flush runs without it, so slow sinks do
        // not hold up other administrator calls.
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

void admin_core_impl_base::dump_ring_buffer(std::ostream& stream)
{
    lock_guard<mutex> lock(mutex_);
    if (ring_sink_)
        ring_sink_->locked_backend()->write_text(stream);
}

void admin_core_impl_base::serialize_ring_buffer(std::ostream& stream)
{
    lock_guard<mutex> lock(mutex_);
    // Without a ring the stream gets nothing, not even a count of 0.
    if (!ring_sink_)
        return;
    const auto ring = ring_sink_->locked_backend();
    internal::ring_archive_writer writer(stream);
    // The count precedes the records in the archive, so the range is fixed first and the same
    // range is then visited.
    const internal::memory_buffer_backend::visit_range range = ring->visiting_range();
    writer.write_count(range.count);
    ring->visit(range,
                [&writer](bool, const boost::log::record_view& record) { writer.write_record(record); });
}

void admin_core_impl_base::replay(std::istream& stream)
{
    // Replayed records are logged as any other: not while logging is off (in a forked child that
    // has not set a destination, whose sinks are its parent's, and after the exit-time shut-down).
    if (internal::is_logging_off())
        return;
    // get_core() locks and unlocks mutex_ before the replay starts, so the records are replayed
    // without this function holding it.
    internal::replay_records(get_core(), stream);
}

void admin_core_impl_base::reserved_21() {}

void admin_core_impl_base::reserved_22() {}

void admin_core_impl_base::dump(std::ostream& stream)
{
    lock_guard<mutex> lock(mutex_);
    for (const auto& domain : domains_)
        domain.second->dump(stream);
}

}}}} // namespace foundation::core::log::local
