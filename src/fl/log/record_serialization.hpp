// Log records as Boost.Serialization writes and reads them: the value variant of an attribute, the
// attribute entry (name and value), the save of a record view and the load of a record, and the
// format of Boost.Log's thread and process identifiers.
//
// A record is its attribute count (unsigned 64-bit) and that many entries, each the attribute's
// name (a string: 64-bit length, then the characters) and its value as an attribute_value_variant
// object (the alternative's index as a 32-bit integer, then the value). An identifier is its native
// value, raw: 8 bytes each for threads and processes here (see ring_archive.hpp for the header that
// records those sizes).
//
// The serializers and type information of these types are exported from the library
// (record_serialization.cpp), so that every module that loads it shares one registration per type.
#pragma once

#include <cstdint>
#include <string>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/detail/iserializer.hpp>
#include <boost/archive/detail/oserializer.hpp>
#include <boost/date_time/gregorian/greg_serialize.hpp>
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/date_time/posix_time/time_serialize.hpp>
#include <boost/log/attributes/attribute.hpp>
#include <boost/log/attributes/attribute_name.hpp>
#include <boost/log/attributes/attribute_value.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/serialization/extended_type_info_typeid.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/singleton.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/variant/variant.hpp>

#include "fl/export.hpp"
#include "fl/log/logging_event_types.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

using thread_id  = boost::log::attributes::current_thread_id::value_type;
using process_id = boost::log::attributes::current_process_id::value_type;

// The value of an attribute in an archive. Alternatives by index (which()):
//   0 std::uint32_t (LineID), 1 std::int64_t (Indentation), 2 boost::posix_time::ptime
//   (TimeStamp), 3 thread_id (ThreadID), 4 process_id (ProcessID), 5 std::string (Channel,
//   Message, "tarnwick::domain"), 6 logging_event_types (Severity).
using attribute_value_variant = boost::variant<std::uint32_t, std::int64_t, boost::posix_time::ptime,
                                               thread_id, process_id, std::string, logging_event_types>;

// One attribute of a record: its name and its value.
struct serializable_attribute {
    std::string name;
    attribute_value_variant value;
};

// The entry of one attribute value of a record. A value of one of the variant's types keeps its
// type; a std::wstring value (the channel or message of a wide logger) becomes its UTF-8 text (a
// std::string; a unit that is no Unicode scalar value becomes U+FFFD); a value of any other type
// becomes an empty std::string, so that the record's attribute count still holds. The type
// dispatcher is built once per process, thread-safely, on first use. Allocates; throws
// std::bad_alloc.
serializable_attribute make_serializable_attribute(const boost::log::attribute_name& name,
                                                   const boost::log::attribute_value& value);

// A constant attribute (boost::log::attributes::constant) of the alternative's type and value.
// Allocates; throws std::bad_alloc.
boost::log::attribute variant_to_attribute(const attribute_value_variant& value);

// Reads one record (attribute count, then the entries; a later entry of a name replaces an earlier
// one) and opens a record on `core` with these attributes as its own: the core adds its global and
// thread attributes for the names the record does not hold, and its and its sinks' filters apply,
// so the result is empty when no sink accepts it. Throws boost::archive::archive_exception for
// input that ends early or an unknown value index, and what Boost.Serialization and Boost.Log throw.
// Defined for archive_reader (ring_archive.hpp) and boost::archive::binary_iarchive.
template <class Archive>
boost::log::record load_record(Archive& archive, boost::log::core& core);

}}}} // namespace foundation::core::log::internal

// The entry is written in line (no class information of its own); the variant is an object with
// class information, never tracked.
BOOST_CLASS_IMPLEMENTATION(foundation::core::log::internal::serializable_attribute,
                           boost::serialization::object_serializable)
BOOST_CLASS_TRACKING(foundation::core::log::internal::serializable_attribute,
                     boost::serialization::track_never)
BOOST_CLASS_TRACKING(foundation::core::log::internal::attribute_value_variant,
                     boost::serialization::track_never)

namespace boost { namespace serialization {

// Boost.Serialization's entry points for the types above. Record views are written and records are
// read (load_record on Boost.Log's global core, or on archive_reader's core); both have the same
// layout. Saves are instantiated for boost::archive::binary_oarchive, loads for
// boost::archive::binary_iarchive and the library's archive_reader.
template <class Archive>
void save(Archive& archive, const boost::log::record_view& record, unsigned int version);
template <class Archive>
void load(Archive& archive, boost::log::record& record, unsigned int version);
template <class Archive>
void save(Archive& archive, const foundation::core::log::internal::serializable_attribute& entry,
          unsigned int version);
template <class Archive>
void load(Archive& archive, foundation::core::log::internal::serializable_attribute& entry,
          unsigned int version);
template <class Archive>
void save(Archive& archive, const foundation::core::log::internal::attribute_value_variant& value,
          unsigned int version);
template <class Archive>
void load(Archive& archive, foundation::core::log::internal::attribute_value_variant& value,
          unsigned int version);
// A thread or process identifier: its native value, raw.
template <class Archive, class Descriptor>
void serialize(Archive& archive, boost::log::aux::id<Descriptor>& id, unsigned int version);

}} // namespace boost::serialization

BOOST_SERIALIZATION_SPLIT_FREE(boost::log::record_view)
BOOST_SERIALIZATION_SPLIT_FREE(boost::log::record)
BOOST_SERIALIZATION_SPLIT_FREE(foundation::core::log::internal::serializable_attribute)
BOOST_SERIALIZATION_SPLIT_FREE(foundation::core::log::internal::attribute_value_variant)

// clang-format off
// The registrations the library exports: the serializers of binary_oarchive for record views and of
// binary_iarchive for records, both for the variant, the times, the date and the identifiers, and
// the type information of each of these types. ZRFL_FOR_EACH_EXPORTED_SINGLETON(apply) calls
// apply(T) for each singleton type T; record_serialization.cpp defines them, and the declarations
// below keep every other file of the library from making hidden copies of them.
#define ZRFL_EXPORTED_REGISTRATION(apply, T)                                                            \
    apply(boost::archive::detail::oserializer<boost::archive::binary_oarchive, T>)                       \
    apply(boost::archive::detail::iserializer<boost::archive::binary_iarchive, T>)                       \
    apply(boost::serialization::extended_type_info_typeid<T>)
#define ZRFL_FOR_EACH_EXPORTED_SINGLETON(apply)                                                         \
    apply(boost::archive::detail::oserializer<boost::archive::binary_oarchive, boost::log::record_view>) \
    apply(boost::serialization::extended_type_info_typeid<boost::log::record_view>)                      \
    apply(boost::archive::detail::iserializer<boost::archive::binary_iarchive, boost::log::record>)      \
    apply(boost::serialization::extended_type_info_typeid<boost::log::record>)                           \
    ZRFL_EXPORTED_REGISTRATION(apply, foundation::core::log::internal::attribute_value_variant)          \
    ZRFL_EXPORTED_REGISTRATION(apply, boost::posix_time::ptime)                                          \
    ZRFL_EXPORTED_REGISTRATION(apply, boost::posix_time::time_duration)                                  \
    ZRFL_EXPORTED_REGISTRATION(apply, boost::gregorian::date)                                            \
    ZRFL_EXPORTED_REGISTRATION(apply, foundation::core::log::internal::thread_id)                        \
    ZRFL_EXPORTED_REGISTRATION(apply, foundation::core::log::internal::process_id)

#define ZRFL_DECLARE_EXPORTED_SINGLETON(...)                                                                 \
    extern template class FL_CORE_API boost::serialization::singleton<__VA_ARGS__>;                          \
    extern template class FL_CORE_API boost::serialization::detail::singleton_wrapper<__VA_ARGS__>;
ZRFL_FOR_EACH_EXPORTED_SINGLETON(ZRFL_DECLARE_EXPORTED_SINGLETON)
#undef ZRFL_DECLARE_EXPORTED_SINGLETON
// clang-format on
