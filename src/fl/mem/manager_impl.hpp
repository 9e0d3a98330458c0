// The process's memory manager: built once from VELDAR_MEM_MGR, then read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "fl/mem/manager.hpp"
#include "fl/mem/manager_options.hpp"

namespace foundation { namespace core { namespace mem {

class MObserverAdmin;

namespace detail {

// Tunes the runtime library's heap for the process: the low-fragmentation form, and with
// `integrity_checking` termination on detected corruption. Failures are ignored; never throws.
class crt_heap_tuner {
public:
    explicit crt_heap_tuner(bool integrity_checking) noexcept;

private:
    std::intptr_t heap_;
};

class manager_impl final : public manager {
public:
    // Reads the options (take_mem_mgr_option_string), decides the features, collects the start-up
    // report, tunes the heap, installs manager_new_handler and creates the observer administrator
    // and the aligned heap. Throws std::bad_alloc; what it installed stays installed, and building
    // again takes the same options and the same fallback handler.
    manager_impl();
    ~manager_impl() override;

    // Never allocates, never throws.
    bool set_thread_new_handler(bool on) override;

private:
    void write_startup_log_impl(std::ostream& os) override;
    const std::vector<feature_type>& get_feature_types_impl() override;
    const feature& get_feature_impl(feature_type type) override;

    std::vector<feature_type> feature_types_;
    feature_map features_;
    std::ostringstream report_;
    boost::shared_ptr<MObserverAdmin> observer_admin_;
    std::unique_ptr<crt_heap_tuner> heap_tuner_;
    boost::shared_ptr<void> aligned_heap_;
};

// The process's manager, built on the first call (see lazy_instance for the once protocol).
manager_impl& manager_instance();

// The text of VELDAR_MEM_MGR ("" when unset), read with zrpal::read_environment on the first call;
// the variable is then removed from the environment, and the text kept for every later call of the
// process. Throws std::bad_alloc when the copy fails (the variable is then still there, and the next
// call reads it again).
const std::string& take_mem_mgr_option_string();

// The operator-new failure handler the manager installs: calls the thread's own handler, else the
// fallback, else throws std::bad_alloc.
void manager_new_handler();
// Throws except::bad_alloc()'s object.
[[noreturn]] void throw_bad_alloc_handler();
// Ends the process through terminate with "Out of memory".
[[noreturn]] void out_of_memory_handler();
// Takes the fallback (throw_bad_alloc_handler with `throw_on_failure`, else the handler installed
// before the manager's) and installs manager_new_handler. Called again, it never takes
// manager_new_handler itself as the handler installed before.
void install_new_handler(bool throw_on_failure) noexcept;
// The fallback now (null until install_new_handler ran).
std::new_handler fallback_new_handler() noexcept;

} // namespace detail

}}} // namespace foundation::core::mem
