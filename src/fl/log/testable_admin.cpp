/*
 * Wraps the process's administrator in an object that can also attach sinks and copy log output
 * into a caller's stream. Nearly all calls go straight to the shared administrator, so a setting
 * changed here is changed for its other users too. The state added here is the map of captures,
 * which capture_output fills and release_output empties under one mutex. Each get() makes a new
 * wrapper with an empty map, so a stream has to be released through the object that captured it.
 */
#include "fl/log/testable_admin.hpp"

#include <map>
#include <ostream>

#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>
#include <boost/smart_ptr/owner_less.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "fl/log/local_admin_core_impl_base.hpp"

namespace foundation { namespace core { namespace log { namespace detail {

namespace {

using frontend_ptr = boost::shared_ptr<boost::log::sinks::basic_sink_frontend>;

// Forwards every operation of local::admin to the process's administrator; keeps its own captures.
class testable_admin_decorator : public testable_admin {
public:
    explicit testable_admin_decorator(boost::shared_ptr<local::admin_core_impl_base> administrator)
        : admin_(std::move(administrator))
    {
    }

    std::string get_destination(const std::string& domain) override
    {
        return admin_->get_destination(domain);
    }
    std::string get_destination() override { return admin_->get_destination(); }
    void set_destination(const std::string& domain, const std::string& specification) override
    {
        admin_->set_destination(domain, specification);
    }
    void set_destination(const std::string& specification) override
    {
        admin_->set_destination(specification);
    }
    std::string get_enable_specification(const std::string& domain) override
    {
        return admin_->get_enable_specification(domain);
    }
    std::string get_enable_specification() override { return admin_->get_enable_specification(); }
    void set_enable_specification(const std::string& domain, const std::string& specification) override
    {
        admin_->set_enable_specification(domain, specification);
    }
    void set_enable_specification(const std::string& specification) override
    {
        admin_->set_enable_specification(specification);
    }
    std::vector<std::string> get_channels() override { return admin_->get_channels(); }
    std::vector<std::string> get_channels(const std::string& expression) override
    {
        return admin_->get_channels(expression);
    }
    void set_ring_buffer_capacity(std::uint64_t capacity) override
    {
        admin_->set_ring_buffer_capacity(capacity);
    }
    std::uint64_t get_ring_buffer_capacity() override { return admin_->get_ring_buffer_capacity(); }
    void set_formatter(const std::string& domain, formatter_function formatter) override
    {
        admin_->set_formatter(domain, std::move(formatter));
    }
    void enable_ring_buffer() override { admin_->enable_ring_buffer(); }
    void disable_ring_buffer() override { admin_->disable_ring_buffer(); }
    void flush() override { admin_->flush(); }
    boost::shared_ptr<boost::log::core> get_core() override { return admin_->get_core(); }
    void dump_ring_buffer(std::ostream& stream) override { admin_->dump_ring_buffer(stream); }
    void serialize_ring_buffer(std::ostream& stream) override { admin_->serialize_ring_buffer(stream); }
    void replay(std::istream& stream) override { admin_->replay(stream); }
    void reserved_21() override { admin_->reserved_21(); }
    void reserved_22() override { admin_->reserved_22(); }
    void dump(std::ostream& stream) override { admin_->dump(stream); }

    // Sinks added this way are not entered in captures_, so the caller keeps the pointer and
    // passes the same one to remove_sink; release_output cannot find them.
    void add_sink(const frontend_ptr& sink) override { admin_->add_diagnostic_sink(sink); }
    void remove_sink(const frontend_ptr& sink) override { admin_->remove_diagnostic_sink(sink); }

    // Uses a synchronous frontend, so a record is written on the logging thread and no queue has
    // to be flushed before the stream is inspected.
    void capture_output(const boost::shared_ptr<std::ostream>& stream) override
    {
        using capture_sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
        // A newline is added even to text that already ends in one: "a" becomes "a\n", and "a\n"
        // becomes "a\n\n".
        auto backend       = boost::make_shared<boost::log::sinks::text_ostream_backend>(
            boost::log::keywords::auto_newline_mode = boost::log::sinks::auto_newline_mode::always_insert);
        backend->add_stream(stream);
        // Flushes after each record, so the text does not wait in the stream's buffer.
        backend->auto_flush(true);
        auto sink = boost::make_shared<capture_sink>(backend);
        // Held over both the attachment and the map entry, so that a release_output on another
        // thread sees both or neither. The administrator is called with this mutex held and must
        // not call back into either method on the same thread, as the mutex is not recursive.
        boost::lock_guard<boost::mutex> lock(mutex_);
        admin_->add_diagnostic_sink_with_formatter(sink);
        captures_[stream] = sink;
    }

    void release_output(const boost::shared_ptr<std::ostream>& stream) override
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        const auto found = captures_.find(stream);
        // A stream that was never captured here, or was already released, is ignored.
        if (found == captures_.end())
            return;
        // Taken out before the erase, which destroys the map's own pointer; the sink is still
        // needed for the removal from the administrator.
        const frontend_ptr sink = std::move(found->second);
        captures_.erase(found);
        admin_->remove_diagnostic_sink(sink);
    }

private:
    boost::mutex mutex_;
    boost::shared_ptr<local::admin_core_impl_base> admin_;
    // Ordered by ownership, not by address: copies of one shared pointer find the same entry,
    // while two pointers made separately around the same stream, such as std::cout, are two
    // entries. The key also keeps the stream alive while it is captured.
    std::map<boost::shared_ptr<std::ostream>, frontend_ptr,
             boost::owner_less<boost::shared_ptr<std::ostream>>>
        captures_;
};

} // namespace

testable_admin::testable_admin()  = default;
testable_admin::~testable_admin() = default;

boost::shared_ptr<testable_admin> testable_admin::get()
{
    // The cast is not checked at run time: it relies on local::admin::get() handing out an
    // admin_core_impl_base. An empty pointer stays empty and is returned as such below.
    const auto admin = boost::static_pointer_cast<local::admin_core_impl_base>(local::admin::get());
    if (!admin)
        return {};
    return boost::make_shared<testable_admin_decorator>(admin);
}

}}}} // namespace foundation::core::log::detail
