/*
 * Builds the process's memory manager and answers queries on the features it settled on. The
 * option text is taken from the environment into one lazy holder and the manager lives in another,
 * so the text outlives a failed construction. The constructor turns that text into requested
 * features, corrects them to what could be set up, reports the differences and then applies them
 * to the heap and the new handler. After that the features and the report are only read.
 */
#include "fl/mem/manager_impl.hpp"

#include <boost/format.hpp>

#include "fl/diag/lazy_instance.hpp"
#include "fl/mem/aligned_heap.hpp"
#include "fl/mem/aligned_heap_create.hpp"
#include "fl/mem/mobserver_admin.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace mem { namespace detail {

namespace {

constexpr const char* variable_name = "VELDAR_MEM_MGR";

// The options text, taken once per process: a failed construction of the manager finds it again.
struct option_text {
    option_text() : text_(take())
    {
        // Only once the copy is made; removing never allocates.
        _putenv_s(variable_name, "");
    }

    static std::string take()
    {
        const char* value = zrpal::read_environment(variable_name);
        return value != nullptr ? std::string(value) : std::string();
    }

    std::string text_;
};

diag::detail::lazy_instance<option_text> options_holder;
diag::detail::lazy_instance<manager_impl> manager_holder;

bool enabled(const feature_map& map, feature_type type)
{
    // map.at throws for an absent feature; the constructor passes features_, which is full because
    // read_options returns a full map.
    return map.at(type).enabled();
}

} // namespace

const std::string& take_mem_mgr_option_string()
{
    return options_holder.get().text_;
}

crt_heap_tuner::crt_heap_tuner(bool integrity_checking) noexcept : heap_(_get_heap_handle())
{
    const HANDLE heap = reinterpret_cast<HANDLE>(heap_);
    ULONG value       = 0;
    // Value 2 selects the low-fragmentation heap. A heap that already has it is left alone, and a
    // failed query skips the change.
    if (HeapQueryInformation(heap, HeapCompatibilityInformation, &value, sizeof value, nullptr) &&
        value != 2) {
        value = 2;
        HeapSetInformation(heap, HeapCompatibilityInformation, &value, sizeof value);
    }
    // This setting takes no data, hence the null pointer and zero size, and it cannot be turned
    // off again while the process runs.
    if (integrity_checking)
        HeapSetInformation(heap, HeapEnableTerminationOnCorruption, nullptr, 0);
}

manager_impl::manager_impl()
{
    for (std::uint32_t t = 0; t <= last_feature; ++t)
        feature_types_.push_back(static_cast<feature_type>(t));

    // `requested` stays unchanged beside features_, so that the status report can compare what was
    // asked for with what is in effect.
    const feature_map requested = read_options(take_mem_mgr_option_string(), report_);
    merge_features(features_, requested);

    observer_admin_ = mem::create_observer_admin(enabled(features_, manager::feature::observation));
    // Without an administrator this also turns off call_counters, call_timing and leak_checking,
    // which depend on observation. These corrections must come before the status report: with
    // "profile", call_counters was requested but is off here, so the report says "call_counters is
    // NOT AVAILABLE".
    set_feature(features_, manager::feature::observation, observer_admin_ != nullptr);
    set_feature(features_, manager::feature::call_counters, false);
    set_feature(features_, manager::feature::call_timing, false);
    report_feature_status(features_, requested, report_);

    heap_tuner_.reset(new crt_heap_tuner(enabled(features_, manager::feature::integrity_checking)));
    install_new_handler(enabled(features_, manager::feature::new_handler));

    aligned_heap_ = detail::aligned_heap_create(enabled(features_, manager::feature::alignment_checking));
    const std::size_t alignment = aligned_heap::instance->alignment();
    if (alignment != 32)
        write_report_line(report_, boost::format("aligned_heap alignment is %1% bytes") % alignment);
}

manager_impl::~manager_impl() = default;

void manager_impl::write_startup_log_impl(std::ostream& os)
{
    os << report_.str();
}

const std::vector<feature_type>& manager_impl::get_feature_types_impl()
{
    return feature_types_;
}

// The reference points into features_, which does not change after construction, so it stays valid
// as long as the manager does.
const manager::feature& manager_impl::get_feature_impl(feature_type type)
{
    const auto entry = features_.find(type);
    if (entry == features_.end())
        throw std::out_of_range("foundation::core::mem::manager::get_feature: no such feature");
    return entry->second;
}

manager_impl& manager_instance()
{
    return manager_holder.get();
}

}}}} // namespace foundation::core::mem::detail
