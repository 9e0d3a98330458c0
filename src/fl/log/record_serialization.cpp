/*
 * Carries log records into Boost.Serialization archives and back. On a save, each attribute value
 * is dispatched by its type into the variant and written as index and value. On a load, the
 * entries are gathered into an attribute set, each variant turned into a constant attribute, and
 * one record is opened from the set on a core. Overloads on the archive type choose how text is
 * read and which core is used. The template bodies are visible only here, so other source files
 * rely on the explicit instantiations.
 */
#include "fl/log/record_serialization.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/value_visitation.hpp>
#include <boost/log/utility/type_dispatch/static_type_dispatcher.hpp>
#include <boost/mpl/vector.hpp>
#include <boost/serialization/extended_type_info_typeid.hpp>
#include <boost/serialization/singleton.hpp>
#include <boost/serialization/string.hpp>
#include <boost/variant/apply_visitor.hpp>

#include "fl/export.hpp"
#include "fl/log/ring_archive.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

namespace {

// The types a value is dispatched over: the variant's, and wide text.
using dispatched_types = boost::mpl::vector<std::uint32_t, std::int64_t, boost::posix_time::ptime, thread_id,
                                            process_id, std::string, logging_event_types, std::wstring>;

// UTF-8 of one code point; a value that is no Unicode scalar value as U+FFFD.
void append_utf8(std::string& text, std::uint32_t code)
{
    // Surrogates and values past the last code point have no UTF-8 form. A negative wchar_t
    // arrives here as a huge unsigned number and is caught by the same test. The replacement then
    // takes the three-byte branch and gives EF BF BD.
    if ((code >= 0xd800 && code < 0xe000) || code > 0x10ffff)
        code = 0xfffd;
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xc0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        // Example: 0x20ac gives 0xe0|0x2, 0x80|0x02 and 0x80|0x2c, that is E2 82 AC.
        text += static_cast<char>(0xe0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        text += static_cast<char>(0xf0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// A wide text (UTF-32 here) as UTF-8.
std::string wide_to_utf8(const std::wstring& wide)
{
    // The loop takes each unit as a whole code point. With 16-bit units, a surrogate pair would
    // come out as two replacement characters.
    static_assert(sizeof(wchar_t) == 4, "wide texts are UTF-32");
    std::string text;
    text.reserve(wide.size());
    for (const wchar_t unit : wide)
        append_utf8(text, static_cast<std::uint32_t>(unit));
    return text;
}

// Visitor for Boost.Log's type dispatch, which calls it only when the value's type is in the
// dispatched list. Otherwise the variant behind the reference keeps what the caller put there.
struct variant_maker {
    attribute_value_variant& result;

    template <class T>
    void operator()(const T& value) const
    {
        result = value;
    }
    // Wide text has no alternative of its own; this non-template overload wins over the template
    // for it and stores a std::string.
    void operator()(const std::wstring& value) const { result = wide_to_utf8(value); }
};

// T is deduced from the alternative held, so the constant has exactly that type. Boost.Log looks
// values up by exact type, so a filter or formatter asking for std::uint32_t finds it again.
struct attribute_maker : boost::static_visitor<boost::log::attribute> {
    template <class T>
    boost::log::attribute operator()(const T& value) const
    {
        return boost::log::attributes::constant<T>(value);
    }
};

// The error for an index beyond the variant's alternatives; the text names the index.
[[noreturn]] void throw_unknown_index(int index)
{
    const std::string reason = "unknown attribute value type " + std::to_string(index);
    boost::serialization::throw_exception(boost::archive::archive_exception(
        boost::archive::archive_exception::input_stream_error, reason.c_str()));
}

// A string of the binary archives, read in pieces by archive_reader; Boost's own read for its
// archive (which sizes the string from its length first).
void load_text(archive_reader& archive, std::string& text)
{
    archive.load(text);
}
void load_text(boost::archive::binary_iarchive& archive, std::string& text)
{
    archive >> text;
}

} // namespace

serializable_attribute make_serializable_attribute(const boost::log::attribute_name& name,
                                                   const boost::log::attribute_value& value)
{
    // Starts as an empty string (index 5), not as the variant's default of a zero std::uint32_t.
    // This is what remains when the visit below matches no type, which is why its result can be
    // ignored.
    serializable_attribute entry{name.string(), std::string()};
    variant_maker maker{entry.value};
    boost::log::visit<dispatched_types>(value, maker);
    return entry;
}

boost::log::attribute variant_to_attribute(const attribute_value_variant& value)
{
    return boost::apply_visitor(attribute_maker(), value);
}

// The record is opened only after the last entry has been read, so input that fails midway opens
// none. A count of zero still opens a record, with an empty set of its own attributes.
template <class Archive>
boost::log::record load_record(Archive& archive, boost::log::core& core)
{
    std::uint64_t count = 0;
    archive >> count;
    boost::log::attribute_set attributes;
    // No room is reserved from the count: every entry takes at least 12 bytes of input.
    for (std::uint64_t i = 0; i < count; ++i) {
        serializable_attribute entry;
        archive >> entry;
        // Assignment through operator[] inserts or replaces; insert() would keep the earlier
        // attribute of a repeated name.
        attributes[boost::log::attribute_name(entry.name)] = variant_to_attribute(entry.value);
    }
    return core.open_record(attributes);
}

template boost::log::record load_record(archive_reader&, boost::log::core&);
template boost::log::record load_record(boost::archive::binary_iarchive&, boost::log::core&);

namespace {

// The core a record of the archive is opened on.
boost::log::core& record_core(archive_reader& archive)
{
    return archive.core();
}
boost::log::core& record_core(boost::archive::binary_iarchive&)
{
    // The shared pointer is a temporary, but the reference outlives it because Boost.Log holds its
    // core itself.
    return *boost::log::core::get();
}

} // namespace

}}}} // namespace foundation::core::log::internal

namespace boost { namespace serialization {

namespace internal = foundation::core::log::internal;

template <class Archive>
void save(Archive& archive, const boost::log::record_view& record, unsigned int)
{
    // An empty view has no attribute values to ask for, so it is written as a count of zero and
    // reads back like a record without attributes.
    if (!record) {
        const std::uint64_t none = 0;
        archive << none;
        return;
    }
    const boost::log::attribute_value_set& values = record.attribute_values();
    const std::uint64_t count                     = values.size();
    archive << count;
    for (const auto& value : values) {
        const internal::serializable_attribute entry =
            internal::make_serializable_attribute(value.first, value.second);
        archive << entry;
    }
}

template <class Archive>
void load(Archive& archive, boost::log::record& record, unsigned int)
{
    // The target is assigned only once load_record has returned; if that throws, it keeps its old
    // value.
    record = internal::load_record(archive, internal::record_core(archive));
}

template <class Archive>
void save(Archive& archive, const internal::serializable_attribute& entry, unsigned int)
{
    archive << entry.name;
    archive << entry.value;
}

template <class Archive>
void load(Archive& archive, internal::serializable_attribute& entry, unsigned int)
{
    internal::load_text(archive, entry.name);
    archive >> entry.value;
}

template <class Archive>
void save(Archive& archive, const internal::attribute_value_variant& value, unsigned int)
{
    // The index is part of the format and has to agree with the order of the variant's types and
    // with the cases in load below; reordering the types changes the meaning of archives already
    // written. Example: the text "hi" is index 5 (4 bytes), length 2 (8 bytes) and 2 characters,
    // 14 bytes after any class information.
    const int index = value.which();
    archive << index;
    boost::apply_visitor([&archive](const auto& alternative) { archive << alternative; }, value);
}

// The type of the argument selects the alternative; its value is only a placeholder that the read
// overwrites. The variant changes after the read has succeeded.
template <class Archive, class T>
void load_alternative(Archive& archive, internal::attribute_value_variant& value, T alternative)
{
    archive >> alternative;
    value = std::move(alternative);
}

template <class Archive>
void load(Archive& archive, internal::attribute_value_variant& value, unsigned int)
{
    int index = 0;
    archive >> index;
    switch (index) {
    case 0:
        load_alternative(archive, value, std::uint32_t{0});
        break;
    case 1:
        load_alternative(archive, value, std::int64_t{0});
        break;
    case 2:
        load_alternative(archive, value, boost::posix_time::ptime(boost::posix_time::not_a_date_time));
        break;
    case 3:
        load_alternative(archive, value, internal::thread_id());
        break;
    case 4:
        load_alternative(archive, value, internal::process_id());
        break;
    case 5: {
        std::string text;
        internal::load_text(archive, text);
        value = std::move(text);
        break;
    }
    case 6:
        load_alternative(archive, value, foundation::core::log::logging_event_types{});
        break;
    // Negative indexes end here too. The size of an unknown value cannot be told, so it cannot be
    // skipped to reach the next entry.
    default:
        internal::throw_unknown_index(index);
    }
}

template <class Archive, class Descriptor>
void serialize(Archive& archive, boost::log::aux::id<Descriptor>& id, unsigned int)
{
    typename boost::log::aux::id<Descriptor>::native_type native = id.native_id();
    // The branch has to be resolved at compile time, since an output archive has no load_binary
    // and an input archive no save_binary. On a load, the native value taken from id is just
    // storage to read into, and a new identifier is built from it.
    if constexpr (Archive::is_saving::value) {
        archive.save_binary(&native, sizeof native);
    } else {
        archive.load_binary(&native, sizeof native);
        id = boost::log::aux::id<Descriptor>(native);
    }
}

using boost::archive::binary_iarchive;
using boost::archive::binary_oarchive;
using internal::archive_reader;

// Views are only saved and records only loaded. Another archive type needs its own instantiations
// here, or its users fail to link.
template void save(binary_oarchive&, const boost::log::record_view&, unsigned int);
template void load(binary_iarchive&, boost::log::record&, unsigned int);
template void load(archive_reader&, boost::log::record&, unsigned int);
#define ZRFL_SAVE_AND_LOAD(T)                                                                                \
    template void save(binary_oarchive&, const T&, unsigned int);                                            \
    template void load(binary_iarchive&, T&, unsigned int);                                                  \
    template void load(archive_reader&, T&, unsigned int);
ZRFL_SAVE_AND_LOAD(internal::serializable_attribute)
ZRFL_SAVE_AND_LOAD(internal::attribute_value_variant)
#undef ZRFL_SAVE_AND_LOAD
#define ZRFL_SERIALIZE_BOTH_WAYS(T)                                                                          \
    template void serialize(binary_oarchive&, T&, unsigned int);                                             \
    template void serialize(binary_iarchive&, T&, unsigned int);                                             \
    template void serialize(archive_reader&, T&, unsigned int);
ZRFL_SERIALIZE_BOTH_WAYS(internal::thread_id)
ZRFL_SERIALIZE_BOTH_WAYS(internal::process_id)
#undef ZRFL_SERIALIZE_BOTH_WAYS

}} // namespace boost::serialization

// The exported registrations (see record_serialization.hpp).
#define ZRFL_DEFINE_EXPORTED_SINGLETON(...)                                                                  \
    template class boost::serialization::singleton<__VA_ARGS__>;                                             \
    template class boost::serialization::detail::singleton_wrapper<__VA_ARGS__>;
// These definitions answer the extern template declarations in the header. The applied macro is
// variadic because a type such as iserializer<binary_iarchive, T> contains a comma, which the
// preprocessor takes as an argument separator.
ZRFL_FOR_EACH_EXPORTED_SINGLETON(ZRFL_DEFINE_EXPORTED_SINGLETON)
#undef ZRFL_DEFINE_EXPORTED_SINGLETON
