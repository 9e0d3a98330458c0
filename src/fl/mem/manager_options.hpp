// The memory manager's features and the reading of its options (VELDAR_MEM_MGR's text): the
// feature maps of the modes and options, the option table, and the start-up report lines they give.
// Nothing here touches process-wide state, so tests and the fuzz target drive it directly.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include <boost/format/format_fwd.hpp>

#include "fl/mem/manager.hpp"

namespace foundation { namespace core { namespace mem { namespace detail {

using feature_type = enum manager::feature::type;

// The features there are: 0 to last_feature.
constexpr std::uint32_t last_feature = manager::feature::leak_sanitizer;

// A feature and its value; copies are plain values.
class feature_impl final : public manager::feature {
public:
    feature_impl(feature_type type, bool enabled) noexcept : type_(type), enabled_(enabled) {}
    feature_impl(const feature_impl& other) noexcept : feature(), type_(other.type_), enabled_(other.enabled_)
    {
    }
    feature_impl& operator=(const feature_impl&) = delete;
    ~feature_impl() override;

    feature_type type() const override { return type_; }
    bool enabled() const override { return enabled_; }
    std::string name() const override;

private:
    feature_type type_;
    bool enabled_;
};

// The long name of feature `type` (its enumerator's name); the empty text outside 0..last_feature.
// Allocates; throws std::bad_alloc.
std::string feature_name(feature_type type);
// The option word of feature `type` ("aligncheck", ...); null outside 0..last_feature.
const char* feature_option_word(feature_type type) noexcept;

// At most one entry per feature; a full map holds every feature.
using feature_map = std::map<feature_type, feature_impl>;

// `type` set to `enable`, with what follows from it: turning call_counters, call_timing or
// leak_checking on turns observation on; turning observation off turns those three off. Empty for a
// value outside 0..last_feature.
feature_map get_features(feature_type type, bool enable);
// Every entry of `source` replaces the entry of its feature in `target`.
void merge_features(feature_map& target, const feature_map& source);
// merge_features(map, get_features(type, enable)).
void set_feature(feature_map& map, feature_type type, bool enable);

// The modes: 0 "debug", 1 "fastdebug", 2 "off", 3 "profile" (not a full map), 4 "release"; any
// other index gives the all-off map.
enum : unsigned { mode_debug = 0, mode_fastdebug = 1, mode_off = 2, mode_profile = 3, mode_release = 4 };
feature_map get_mode_features(unsigned mode);

// Option text (compared byte by byte) to the features it sets: the mode words, "default", each
// feature's option word and "no" before each.
using option_table = std::map<std::string, feature_map>;
option_table build_option_table();

// Appends "MEMORY MANAGEMENT: ", the formatted text and a newline to `report`.
void write_report_line(std::ostream& report, const boost::basic_format<char>& line);

// The features that `options` asks for (a full map), with the report lines of reading them: the
// text itself when not empty, each unrecognized word and each mode word that is not first. Never
// throws but std::bad_alloc.
feature_map read_options(const std::string& options, std::ostream& report);

// The status lines for the features of `actual` that differ from `requested` ("NOT AVAILABLE") or
// from the "release" features ("ENABLED" or "DISABLED"), in the order of the features. Both maps
// must be full.
void report_feature_status(const feature_map& actual, const feature_map& requested, std::ostream& report);

}}}} // namespace foundation::core::mem::detail
