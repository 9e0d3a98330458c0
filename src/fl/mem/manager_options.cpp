/*
 * Turns the option text into a map of features and words the differences for the start-up report.
 * Single features are expanded by get_features with what depends on them, and merge_features lays
 * such maps over one another, the later one winning. Modes and option words are built from these
 * two steps and collected in a table, which read_options looks up token by token, starting from
 * the release features. report_feature_status later compares the result with what is in effect.
 */
#include "fl/mem/manager_options.hpp"

#include <ostream>
#include <utility>

#include <boost/format.hpp>
#include <boost/tokenizer.hpp>

#include "fl/diag/terminate.hpp"
#include "fl/test/terminate_handler.hpp"

namespace foundation { namespace core { namespace mem { namespace detail {

namespace {

constexpr const char* source_file = "fl/mem/mem_manager";

struct feature_names {
    const char* name;
    const char* option_word;
};

// Indexed by the numeric feature value, so the rows must follow the order of the enumerators. A
// new feature needs its row here: a missing one would leave null pointers, from which feature_name
// would build a string.
constexpr feature_names names[last_feature + 1] = {
    {"alignment_checking", "aligncheck"}, {"call_counters", "callcounters"},
    {"call_timing", "calltiming"},        {"integrity_checking", "integcheck"},
    {"leak_checking", "leakcheck"},       {"new_handler", "newhandler"},
    {"observation", "observation"},       {"pooling", "pooling"},
    {"leak_sanitizer", "leak_sanitizer"},
};

bool is_feature(std::uint32_t type) noexcept
{
    return type <= last_feature;
}

// Inserts `type` with `enable`; a feature already present is a broken invariant.
void insert_feature(feature_map& map, feature_type type, bool enable, int line, const char* function)
{
    // emplace leaves an existing entry as it is, so a duplicate keeps its old value unless
    // fl_diag_terminate() asks for the process to end.
    const auto result = map.emplace(type, feature_impl(type, enable));
    if (!result.second && fl_diag_terminate())
        diag::terminate("result.second", source_file, line, function);
}

feature_map all_off()
{
    feature_map map;
    // Merging is needed rather than plain insertion: the map for observation turned off also holds
    // call_counters, call_timing and leak_checking, which earlier rounds may have put in.
    for (std::uint32_t t = 0; t <= last_feature; ++t)
        merge_features(map, get_features(static_cast<feature_type>(t), false));
    return map;
}

// A mode word's map holds every feature; any other entry is an option.
bool is_mode_word(const feature_map& map) noexcept
{
    // "profile" has three entries, so it counts as an option and may follow a mode word:
    // "debug,profile" adds call counters and timing to the debug features.
    return map.size() == last_feature + 1;
}

} // namespace

feature_impl::~feature_impl() = default;

std::string feature_impl::name() const
{
    return feature_name(type_);
}

std::string feature_name(feature_type type)
{
    return is_feature(type) ? std::string(names[type].name) : std::string();
}

const char* feature_option_word(feature_type type) noexcept
{
    return is_feature(type) ? names[type].option_word : nullptr;
}

feature_map get_features(feature_type type, bool enable)
{
    feature_map map;
    if (!is_feature(type))
        return map;
    insert_feature(map, type, enable, 378, __PRETTY_FUNCTION__);
    const bool needs_observation = type == manager::feature::call_counters ||
                                   type == manager::feature::call_timing ||
                                   type == manager::feature::leak_checking;
    // Turning a dependent feature off leaves observation out of the map, so merging
    // "nocallcounters" does not disturb an observation setting made earlier.
    if (enable && needs_observation)
        insert_feature(map, manager::feature::observation, true, 378, __PRETTY_FUNCTION__);
    if (!enable && type == manager::feature::observation) {
        for (feature_type dependent : {manager::feature::call_counters, manager::feature::call_timing,
                                       manager::feature::leak_checking})
            insert_feature(map, dependent, false, 378, __PRETTY_FUNCTION__);
    }
    return map;
}

// The two maps must be different objects, since the entry being read from `source` would otherwise
// be erased before its value is used.
void merge_features(feature_map& target, const feature_map& source)
{
    for (const auto& entry : source) {
        // Erasing first keeps insert_feature from seeing a duplicate; feature_impl cannot be
        // assigned, so the entry is replaced as a whole.
        target.erase(entry.first);
        insert_feature(target, entry.first, entry.second.enabled(), 437, __PRETTY_FUNCTION__);
    }
}

void set_feature(feature_map& map, feature_type type, bool enable)
{
    // Because dependents are merged too, the order of calls matters: leak_checking on and then
    // observation off leaves both off, while the reverse order leaves both on.
    merge_features(map, get_features(type, enable));
}

feature_map get_mode_features(unsigned mode)
{
    feature_map map = all_off();
    switch (mode) {
    case mode_debug:
        for (feature_type t : {manager::feature::alignment_checking, manager::feature::leak_checking,
                               manager::feature::integrity_checking, manager::feature::new_handler,
                               manager::feature::observation})
            set_feature(map, t, true);
        break;
    case mode_fastdebug:
        for (feature_type t : {manager::feature::alignment_checking, manager::feature::new_handler,
                               manager::feature::observation})
            set_feature(map, t, true);
        break;
    case mode_off:
        break;
    case mode_profile:
        // Dropping the all-off entries leaves a partial map, so merging it keeps settings such as
        // pooling or alignment_checking from the map beneath.
        map.clear();
        for (feature_type t :
             {manager::feature::call_counters, manager::feature::call_timing, manager::feature::observation})
            set_feature(map, t, true);
        break;
    case mode_release:
        set_feature(map, manager::feature::pooling, true);
        break;
    default:
        break;
    }
    return map;
}

option_table build_option_table()
{
    option_table table;
    table.emplace("debug", get_mode_features(mode_debug));
    // The same features as "release": everything off but pooling.
    feature_map defaults = all_off();
    set_feature(defaults, manager::feature::pooling, true);
    table.emplace("default", std::move(defaults));
    table.emplace("fastdebug", get_mode_features(mode_fastdebug));
    table.emplace("off", get_mode_features(mode_off));
    table.emplace("profile", get_mode_features(mode_profile));
    table.emplace("release", get_mode_features(mode_release));
    for (std::uint32_t t = 0; t <= last_feature; ++t) {
        const auto type = static_cast<feature_type>(t);
        table.emplace(names[t].option_word, get_features(type, true));
    }
    for (std::uint32_t t = 0; t <= last_feature; ++t) {
        const auto type = static_cast<feature_type>(t);
        // "noobservation" gets four entries, observation and its three dependents, all off;
        // "nopooling" gets one.
        table.emplace(std::string("no") + names[t].option_word, get_features(type, false));
    }
    return table;
}

void write_report_line(std::ostream& report, const boost::basic_format<char>& line)
{
    report << "MEMORY MANAGEMENT: " << line << std::endl;
}

feature_map read_options(const std::string& options, std::ostream& report)
{
    if (!options.empty())
        write_report_line(report, boost::format("using options '%1%'") % options);
    const option_table table = build_option_table();
    // Empty text runs no round of the loop, so the release features are the result.
    feature_map requested    = get_mode_features(mode_release);
    bool first               = true;
    // This separator drops empty tokens but keeps spaces: in ",,debug" the word "debug" is still
    // first, while " debug" is not recognized.
    const boost::char_separator<char> comma(",");
    for (const std::string& token : boost::tokenizer<boost::char_separator<char>>(options, comma)) {
        const auto entry = table.find(token);
        if (entry == table.end()) {
            write_report_line(report, boost::format("unrecognized option '%1%'") % token);
        } else if (first) {
            // A leading option starts from everything off, not from release: "aligncheck" alone
            // gives alignment checking without pooling. "profile" takes this path too.
            if (!is_mode_word(entry->second))
                merge_features(requested, get_mode_features(mode_off));
            merge_features(requested, entry->second);
        } else if (is_mode_word(entry->second)) {
            write_report_line(report, boost::format("option '%1%' must be listed first") % token);
        } else {
            merge_features(requested, entry->second);
        }
        // An unrecognized word also uses up the first place. With "foo,debug" the release features
        // stay and "debug" is reported as misplaced; with "foo,aligncheck" alignment checking is
        // added to release, so pooling stays on.
        first = false;
    }
    return requested;
}

void report_feature_status(const feature_map& actual, const feature_map& requested, std::ostream& report)
{
    const feature_map release = get_mode_features(mode_release);
    for (const auto& entry : actual) {
        const bool on = entry.second.enabled();
        const char* status;
        // The request is compared first, so a feature that could not be provided is reported as
        // such even if its value matches release. For "profile", pooling is off as requested but
        // on in release, which gives "pooling is DISABLED". A feature matching both maps gets no
        // line.
        if (on != requested.at(entry.first).enabled())
            status = "NOT AVAILABLE";
        else if (on != release.at(entry.first).enabled())
            status = on ? "ENABLED" : "DISABLED";
        else
            continue;
        write_report_line(report, boost::format("%1% is %2%") % entry.second.name() % status);
    }
}

}}}} // namespace foundation::core::mem::detail
