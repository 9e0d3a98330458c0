// The log administrator's implementation common to every platform: logging domains with their
// enable maps, the registration of loggers' mask words, enable specifications, channel lists,
// the domain filter and the domain dump.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/log/attributes/attribute_name.hpp>
#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "fl/log/admin.hpp"
#include "fl/log/enable_specification.hpp"
#include "fl/log/logging_event_types.hpp"
#include "fl/log/memory_buffer_backend.hpp"
#include "fl/log/sink_registration.hpp"

namespace foundation { namespace core { namespace log { namespace local {

// The name of the default logging domain.
extern const char diagnostic_domain_name[]; // "fl::log::diagnostic"
// The largest ring-buffer capacity taken from the environment (records); larger values are bounded.
extern const std::uint64_t max_ring_buffer_capacity;

// Locks: one administrator mutex (not recursive) for every operation, and one mutex per domain for
// its enable map and the mask words it points to; order: administrator, then domain. Loggers
// unregister under their domain's mutex alone, so they may go away on any thread at any time.
class admin_core_impl_base : public admin, public boost::enable_shared_from_this<admin_core_impl_base> {
public:
    class logging_domain;
    using domain_ptr = boost::shared_ptr<logging_domain>;

    // A named group of loggers with one enable specification, one destination specification, one
    // formatter and a list of sink registrations. Held through boost::shared_ptr only; keeps the
    // administrator alive. Unless said otherwise, its operations need the administrator's mutex.
    class logging_domain : public boost::enable_shared_from_this<logging_domain> {
    public:
        // A logger's registration: its entry in the enable map, erased (under the domain's mutex
        // alone) when the last reference goes.
        class enable_mask_holder {
        public:
            enable_mask_holder(domain_ptr domain,
                               std::multimap<std::string, enable_mask_word*>::iterator entry)
                : domain_(std::move(domain)), entry_(entry)
            {
            }
            ~enable_mask_holder();
            enable_mask_holder(const enable_mask_holder&)            = delete;
            enable_mask_holder& operator=(const enable_mask_holder&) = delete;

        private:
            domain_ptr domain_;
            std::multimap<std::string, enable_mask_word*>::iterator entry_;
        };

        logging_domain(boost::shared_ptr<admin_core_impl_base> admin, std::string name);

        const std::string& name() const noexcept { return name_; }

        // Parses `text`, checks that every expression compiles, then stores it and rewrites every
        // registered mask word. Throws std::runtime_error or std::regex_error with nothing changed.
        void set_enable_specification(const std::string& text);
        // Adds (channel, word) to the enable map and computes the word. When the computation
        // throws, the entry is erased and the word is 0 before the exception passes on.
        boost::shared_ptr<enable_mask_holder> register_enable_mask(const std::string& channel,
                                                                   enable_mask_word* word);
        // The domain's specification and enable map as text (takes the domain's mutex).
        void dump(std::ostream& stream);

        std::string enable_specification_text() const { return enable_specification_text_; }
        std::string destination_text() const { return destination_text_; }
        const formatter_function& formatter() const noexcept { return formatter_; }

        // Parses `specification`, stores it and replaces the domain's destination sinks by one
        // sink per element (persistent registrations stay, ahead of them), logging one message per
        // element. Throws std::runtime_error (the text with "^^^" under the failing position) with
        // nothing changed when it does not parse; passes on what a factory throws, with the new text
        // stored, the sinks made so far kept and the old destination sinks removed.
        void set_destination(const std::string& specification);
        // Installs a new formatter, then applies the stored destination again so that every
        // destination sink is made anew with it.
        void set_formatter(formatter_function formatter);

        // Adds the sink of a factory (nothing when it has none) as a destination sink with the
        // domain's formatter.
        void add_sink_descriptor(const internal::sink_descriptor& descriptor);

        // Abandons (see sink_registration::abandon) every registration with a stop callback.
        void abandon_feeding_sinks();

        // Takes every sink registration out of the domain (shut-down releases them later).
        std::vector<internal::sink_registration> take_registrations();
        const std::vector<internal::sink_registration>& registrations() const noexcept
        {
            return registrations_;
        }

    private:
        friend void enabled_channels(logging_domain& domain, std::vector<std::string>& result,
                                     const std::regex& expression);
        friend void add_sink_to_domain(logging_domain& domain, const internal::sink_frontend_ptr& sink,
                                       bool persistent, internal::sink_registration::stop_callback stop);
        friend void remove_sink_from_domain(logging_domain& domain, const internal::sink_frontend_ptr& sink);

        // The administrator's core (the administrator's mutex is held).
        const boost::shared_ptr<boost::log::core>& core() const noexcept { return admin_->core_; }

        boost::shared_ptr<admin_core_impl_base> admin_;
        std::string name_;
        internal::enable_specification enable_specification_;
        boost::mutex mutex_;
        std::multimap<std::string, enable_mask_word*> enable_map_;
        std::string enable_specification_text_;
        std::string destination_text_;
        formatter_function formatter_;
        std::vector<internal::sink_registration> registrations_;
    };

    // admin_interface and local::admin.
    std::string get_destination(const std::string& domain) override;
    std::string get_destination() override;
    void set_destination(const std::string& domain, const std::string& specification) override;
    void set_destination(const std::string& specification) override;
    std::string get_enable_specification(const std::string& domain) override;
    std::string get_enable_specification() override;
    void set_enable_specification(const std::string& domain, const std::string& specification) override;
    void set_enable_specification(const std::string& specification) override;
    std::vector<std::string> get_channels() override;
    std::vector<std::string> get_channels(const std::string& expression) override;
    void set_ring_buffer_capacity(std::uint64_t capacity) override;
    std::uint64_t get_ring_buffer_capacity() override;
    void set_formatter(const std::string& domain, formatter_function formatter) override;
    void enable_ring_buffer() override;
    void disable_ring_buffer() override;
    void flush() override;
    boost::shared_ptr<boost::log::core> get_core() override;
    void dump_ring_buffer(std::ostream& stream) override;
    void serialize_ring_buffer(std::ostream& stream) override;
    void replay(std::istream& stream) override;
    void reserved_21() override;
    void reserved_22() override;
    void dump(std::ostream& stream) override;

    // Flushes and stops every registered sink within exit_wait_time() in all (a sink whose feeding
    // thread does not write in time is abandoned, and the records left are counted on standard
    // error), then flushes and removes the core's other sinks and leaves the placeholder sink,
    // which drops every record; at most once.
    virtual void shutdown();
    // Sets the administrator up (configure_core, then configure_from_environment); swallows every error.
    virtual void configure();
    virtual internal::sink_descriptor make_debugger_sink();
    virtual internal::sink_descriptor make_file_sink(const boost::optional<std::string>& file_name);
    virtual internal::sink_descriptor make_syslog_sink();
    virtual internal::sink_descriptor make_stream_sink(std::ostream& stream);
    virtual std::string default_log_directory() = 0;

    // The path of a new log file: the name (or the default name in VELDAR_LOG_DIR when that is
    // set, even empty, else in default_log_directory()) with its placeholders replaced.
    std::string resolve_log_file_path(const boost::optional<std::string>& file_name);

    // Registers a logger's mask word in a domain (created when missing) and computes it at once.
    // Throws what the computation throws (std::regex_error), leaving the word 0 and nothing registered.
    boost::shared_ptr<logging_domain::enable_mask_holder>
    register_enable_mask(const std::string& domain, const std::string& channel, enable_mask_word* word);
    // The same with names narrowed to the low byte of every unit.
    boost::shared_ptr<logging_domain::enable_mask_holder>
    register_enable_mask(const std::wstring& domain, const std::wstring& channel, enable_mask_word* word);

    // Adds a sink to "fl::log::diagnostic" as a persistent registration without stop callback,
    // through the plain path (the sink keeps its own formatter) or with the domain's formatter.
    void add_diagnostic_sink(const internal::sink_frontend_ptr& sink);
    void add_diagnostic_sink_with_formatter(const internal::sink_frontend_ptr& sink);
    // Adds a sink to a domain (created when missing) with the domain's formatter; a stop callback
    // pins the administrator.
    void add_domain_sink(const std::string& domain, const internal::sink_frontend_ptr& sink, bool persistent,
                         internal::sink_registration::stop_callback stop);
    // Removes the first registration of "fl::log::diagnostic" whose sink is `sink`.
    void remove_diagnostic_sink(const internal::sink_frontend_ptr& sink);

    // The core with the common attributes and the dummy sink, the administrator's own messages in
    // "fl::log::diagnostic", and that domain with the default line formatter. Throws on failure.
    void configure_core();
    // ZR_DIAGNOSTIC_SPEC, ZR_DIAGNOSTIC_DEST and ZR_DIAGNOSTIC_RING_CAPACITY, then the message
    // "Diagnostic logging enabled & configured"; nothing when ZR_DIAGNOSTIC_SPEC is not set.
    void configure_from_environment();

    // The current ring's backend, or empty when no ring exists. Takes the administrator's mutex (not
    // recursive: callers that hold it use ring_sink_ instead).
    boost::shared_ptr<internal::memory_buffer_backend> ring_backend();

    // The domain of that name, or empty; creates none. The caller holds the administrator's mutex
    // or knows that no other thread uses the administrator (tests).
    domain_ptr find_domain(const std::string& name) const;

    // Lets go of every domain, which breaks the references between the domains and the
    // administrator. For the owner of an administrator that is not the process's (tests).
    void discard_domains();

protected:
    admin_core_impl_base();
    ~admin_core_impl_base() override;

    // The caller holds the administrator's mutex.
    domain_ptr find_or_create_domain(const std::string& name);
    // In a forked child that has not set a destination yet: abandons the inherited sinks that have
    // feeding threads, in every domain, and turns logging on again (see leave_inherited_state);
    // elsewhere nothing. The caller holds the administrator's mutex. Throws std::bad_alloc.
    void adopt_forked_child();
    domain_ptr get_diagnostic_domain() { return find_or_create_domain(diagnostic_domain_name); }
    // Detaches the ring sink from "fl::log::diagnostic" and drops it with its records; true when
    // there was one. The caller holds the administrator's mutex.
    bool discard_ring_buffer();
    // Makes a ring of the stored capacity (not 0) and attaches it to "fl::log::diagnostic" as a
    // persistent sink. Throws std::length_error or std::bad_alloc with no ring made. The caller
    // holds the administrator's mutex.
    void attach_ring_buffer();
    // One info record of the administrator's own logger (channel "fl::log").
    void log_message(const std::string& message);

    using own_logger = boost::log::sources::severity_channel_logger_mt<logging_event_types, std::string>;

    own_logger logger_;
    boost::mutex mutex_;
    boost::shared_ptr<boost::log::core> core_;
    std::uint64_t ring_buffer_capacity_ = 1000;
    boost::shared_ptr<internal::memory_buffer_sink> ring_sink_;
    std::map<std::string, domain_ptr> domains_;
};

// Appends the channels of the domain whose whole name matches `expression`, sorted, without
// duplicates. Takes the domain's mutex.
void enabled_channels(admin_core_impl_base::logging_domain& domain, std::vector<std::string>& result,
                      const std::regex& expression);
// Installs the domain filter on the sink and appends a registration (the sink enters the core);
// pins the administrator when the registration has a stop callback. Administrator's mutex held.
void add_sink_to_domain(admin_core_impl_base::logging_domain& domain, const internal::sink_frontend_ptr& sink,
                        bool persistent, internal::sink_registration::stop_callback stop);
// The same after installing the domain's formatter (when it has one) on the sink.
void add_sink_with_formatter_to_domain(admin_core_impl_base::logging_domain& domain,
                                       const internal::sink_frontend_ptr& sink, bool persistent,
                                       internal::sink_registration::stop_callback stop);
// Erases (and so destroys) the first registration of the domain whose sink is `sink`.
void remove_sink_from_domain(admin_core_impl_base::logging_domain& domain,
                             const internal::sink_frontend_ptr& sink);

// Passes exactly the records whose "tarnwick::domain" value is a std::string equal to the name.
class domain_filter {
public:
    explicit domain_filter(std::string domain_name);
    bool operator()(const boost::log::attribute_value_set& values) const;

private:
    boost::log::attribute_name attribute_;
    std::string domain_name_;
};

}}}} // namespace foundation::core::log::local
