// Named loggers of logging domains, and the per-thread indentation they carry.
#pragma once

#include <cstdint>
#include <string>

#include <boost/log/attributes/attribute.hpp>
#include <boost/log/attributes/attribute_value.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/sources/basic_logger.hpp>
#include <boost/log/sources/channel_feature.hpp>
#include <boost/log/sources/features.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_feature.hpp>
#include <boost/log/sources/threading_models.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/tss.hpp>

#include "fl/export.hpp"
#include "fl/log/logger_lock.hpp"
#include "fl/log/logging_event_types.hpp"

namespace foundation { namespace core { namespace log {

namespace detail {

// True while logging is off in this process, when every logger's records are dropped before any
// lock is taken: once the exit-time shut-down of the administrator is over, and in a child of
// fork() until it sets a destination (see basic_diagnostic_logger). One relaxed load; takes no
// lock; never allocates; signal-safe.
FL_CORE_API bool logging_is_off() noexcept;

// The "Indentation" attribute: a nesting depth per thread (0 in a thread that never changed it),
// written into each record as the depth of the thread that logs it. Copies share one depth per
// thread; two attributes made apart have independent depths, also when one impl is built at the
// address of another that has gone (each impl tags the depths it stores with a generation of its
// own, one of 2^24, so only an impl built 2^24 impls later at the same address could see a stale
// depth). Changing or reading the depth touches only the calling thread's value and takes no lock.
// Depths range over [-2^39, 2^39).
class FL_CORE_API indent_attribute : public boost::log::attribute {
public:
    class FL_CORE_API impl : public boost::log::attribute::impl {
    public:
        impl();
        // Clears the calling thread's depth.
        ~impl() override;
        // The calling thread's depth plus or minus 1 (it may go below 0). The first change on a
        // thread allocates that thread's slot (once per thread and impl, in Boost's thread-specific
        // storage); later changes never allocate.
        void inc();
        void dec();
        // The calling thread's depth. Never allocates.
        std::int64_t get() const;
        // A value holding the calling thread's depth (signed 64-bit). Values of the depths 0 to
        // 15 are kept per thread (for any impl) and given again: only a thread's first value of
        // such a depth allocates (with its first one, the thread's table of them, freed when the
        // thread ends); any other depth allocates a new value.
        boost::log::attribute_value get_value() override;

    private:
        // The slot's pointer value is the depth with this impl's generation in its top bits, never
        // dereferenced: nothing to free.
        static void cleanup_fcn_(std::int64_t* depth);

        boost::thread_specific_ptr<std::int64_t> depth_;
        std::uint64_t generation_;
    };

    // A new impl: depth 0 in every thread. Allocates.
    indent_attribute();
    indent_attribute(const indent_attribute& other);
    indent_attribute(indent_attribute&& other) noexcept;
    indent_attribute& operator=(const indent_attribute& other);
    // Swaps the two impls.
    indent_attribute& operator=(indent_attribute&& other) noexcept;
    ~indent_attribute();

    void increase();
    void decrease();

protected:
    impl* get_impl() const;
};

} // namespace detail

// A named logger of a logging domain. It registers its enable mask word with the process's log
// administrator when it is built (the word is 0, everything disabled, until the domain's enable
// specification enables its channel) and unregisters when it is destroyed; construction never
// fails for want of an administrator (the logger then stays silent). Test the word before opening
// a record, so that a disabled event costs one load:
//
//     if (is_enabled(logger, logging_event_types::info))
//         BOOST_LOG_SEV(logger, logging_event_types::info) << "text";
//
// Records carry "Channel", "Severity", "Indentation" and, for a non-empty domain name,
// "tarnwick::domain". Record opening is thread-safe: it takes the logger's lock (detail::logger_lock)
// exclusively. Not copyable. Exported for `char` and `wchar_t`; a wide logger registers with its
// names narrowed to the low byte of each unit, and the sinks of this library write only narrow
// records.
//
// At exit: records logged after the administrator shut down (from static destructors, or from
// threads still running when main returns) go nowhere, and the call returns.
//
// In a child of fork(): the sinks and their feeding threads belong to the parent, and the locks of
// the record path may be held by parent threads that the child does not have. So in the child,
// logging is off: every record is dropped before any lock is taken, flush() and the exit-time
// shut-down do nothing, and the inherited sinks are never flushed, stopped or destroyed. A child
// that goes on living (a daemon) logs again once it calls set_destination on the administrator
// (for any domain): the inherited sinks with feeding threads are abandoned, logging is on again
// for every logger, and the sinks the child sets up work and are shut down at its exit as in any
// process. That call takes the administrator's and Boost.Log's locks: fork while no other thread
// logs or changes the configuration, or the child may block there. The sinks' feeding threads may
// be writing at the fork: they leave nothing half done that the child's sinks need. A child that
// calls exec needs nothing.
template <class CharT>
class basic_diagnostic_logger
    : public boost::log::sources::basic_composite_logger<
          CharT, basic_diagnostic_logger<CharT>, boost::log::sources::multi_thread_model<detail::logger_lock>,
          boost::log::sources::features<boost::log::sources::severity<logging_event_types>,
                                        boost::log::sources::channel<std::basic_string<CharT>>>> {
    using base_type = boost::log::sources::basic_composite_logger<
        CharT, basic_diagnostic_logger<CharT>, boost::log::sources::multi_thread_model<detail::logger_lock>,
        boost::log::sources::features<boost::log::sources::severity<logging_event_types>,
                                      boost::log::sources::channel<std::basic_string<CharT>>>>;

public:
    using string_type = std::basic_string<CharT>;

    // A logger of `channel` in `domain`. Throws only what building its attributes throws.
    basic_diagnostic_logger(const string_type& domain, const string_type& channel);
    // A logger of `channel` in "fl::log::diagnostic".
    explicit basic_diagnostic_logger(const string_type& channel);
    ~basic_diagnostic_logger();
    basic_diagnostic_logger(const basic_diagnostic_logger&)            = delete;
    basic_diagnostic_logger& operator=(const basic_diagnostic_logger&) = delete;

    // A new record, or an empty one when the logger's word does not enable the record's kind (the
    // `severity` argument, else the default kind 0, which no word enables) or when logging is off
    // (see detail::logging_is_off); both are tested before the logger's lock is taken, so that a
    // call that skipped is_enabled writes nothing and costs two loads. Otherwise as Boost.Log's
    // loggers.
    boost::log::record open_record() { return boost::log::record(); }
    template <class ArgsT>
    boost::log::record open_record(const ArgsT& args)
    {
        const logging_event_types kind = args[boost::log::keywords::severity | logging_event_types{}];
        if (!is_enabled(enable_mask_, kind) || detail::logging_is_off())
            return boost::log::record();
        return base_type::open_record(args);
    }

    // The nesting depth written into this logger's records.
    detail::indent_attribute& indentation() noexcept { return indentation_; }
    // Written only by the administrator; read it with is_enabled.
    const enable_mask_word& enable_mask() const noexcept { return enable_mask_; }

private:
    detail::indent_attribute indentation_;
    boost::shared_ptr<void> registration_;
    enable_mask_word enable_mask_{0};
};

using diagnostic_logger  = basic_diagnostic_logger<char>;
using wdiagnostic_logger = basic_diagnostic_logger<wchar_t>;

// True when the logger's word enables the event kind: one relaxed load, no lock.
template <class CharT>
inline bool is_enabled(const basic_diagnostic_logger<CharT>& logger, logging_event_types kind) noexcept
{
    return is_enabled(logger.enable_mask(), kind);
}

}}} // namespace foundation::core::log
