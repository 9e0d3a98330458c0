// The process-wide memory manager. It is built once, on the first call of any of its statics, from
// the environment variable VELDAR_MEM_MGR: a mode word ("release", "default", "debug", "fastdebug",
// "off") and options (a feature's option word, or "no" and the word), separated by commas, the mode
// first. Unset or empty is "release". Building it decides which features are on, collects a start-up
// report of the features that differ from "release", installs the process's operator-new failure
// handler, and creates the aligned heap (fl/mem/aligned_heap.hpp) and, with observation, the
// allocation-observer administrator. The variable is removed from the environment when it is read.
//
//     if (foundation::core::mem::manager::get_feature(foundation::core::mem::manager::feature::pooling))
//         ...
//     foundation::core::mem::manager::write_startup_log(std::cerr);
//
// After it is built the manager never changes and is never destroyed: its statics take no lock.
// A failed build (an allocation failure) throws std::bad_alloc out of the static that started it; the
// next call builds it again, from the same options.
#pragma once

#include <boost/noncopyable.hpp>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace mem {

class FL_CORE_API manager : private boost::noncopyable {
public:
    // One memory-management feature and whether it is on.
    class FL_CORE_API feature : private boost::noncopyable {
    public:
        // The features; the option word of each in VELDAR_MEM_MGR is given beside it. The member
        // function type() below hides the enumeration's name inside the class: spell it
        // `enum manager::feature::type` where a declaration needs it, or use the enumerators.
        enum type : std::uint32_t {
            alignment_checking = 0, // "aligncheck": the aligned heap checks every pointer
            call_counters      = 1, // "callcounters": never available
            call_timing        = 2, // "calltiming": never available
            integrity_checking = 3, // "integcheck": the runtime heap ends the process on corruption
            leak_checking      = 4, // "leakcheck": leak sessions may be created (needs observation)
            new_handler        = 5, // "newhandler": a failed operator new throws except::bad_alloc()
            observation        = 6, // "observation": allocations are observed (needs libzrtev)
            pooling            = 7, // "pooling": managed pools are pooled
            leak_sanitizer     = 8  // "leak_sanitizer": only stored and reported
        };

        virtual enum type type() const = 0;
        virtual bool enabled() const   = 0;
        // The enumerator's name ("alignment_checking", ...); the empty text for a value outside the
        // enumeration. Allocates; throws std::bad_alloc.
        virtual std::string name() const = 0;

        operator bool() const { return enabled(); }

    protected:
        feature();
        virtual ~feature();
    };

    // The feature `type`, valid until the process ends. Builds the manager on the first call;
    // afterwards one lock-free read. Throws std::out_of_range for a value outside the enumeration,
    // and what building the manager throws.
    static const feature& get_feature(enum feature::type type);
    // Every feature's value, in ascending order. Allocates; throws std::bad_alloc.
    static std::vector<enum feature::type> get_feature_types();
    // Writes the whole start-up report, "MEMORY MANAGEMENT: "-prefixed lines, to `os`; the report is
    // kept, so every call writes the same text. Throws what the stream throws.
    static void write_startup_log(std::ostream& os);

protected:
    manager();
    virtual ~manager();

private:
    virtual void write_startup_log_impl(std::ostream& os)                   = 0;
    virtual const std::vector<enum feature::type>& get_feature_types_impl() = 0;
    virtual const feature& get_feature_impl(enum feature::type type)        = 0;

public:
    // Sets the calling thread's own operator-new failure handler (`on`: one that ends the process with
    // "Out of memory"; else none, so the process's handler decides); returns whether the thread had
    // one before. Never allocates, never throws.
    virtual bool set_thread_new_handler(bool on) = 0;

private:
    static manager& instance();
};

}}} // namespace foundation::core::mem
