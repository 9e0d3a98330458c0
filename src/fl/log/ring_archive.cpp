/*
 * Writes and reads a series of log records as one Boost binary archive: Boost's header, two bytes
 * of identifier sizes, a 64-bit record count, then the records. The writer's constructor emits the
 * header and sizes; reading back then relies on one write_count followed by that many write_record
 * calls. archive_reader checks header and sizes in its constructor, before a record can be loaded.
 * Replaying decodes the whole input before pushing the first record, so input that fails to decode
 * pushes nothing.
 */
#include "fl/log/ring_archive.hpp"

#include <algorithm>
#include <cstddef>
#include <istream>
#include <ostream>
#include <utility>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iarchive.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>
#include <boost/date_time/gregorian/parsers.hpp>

#include "fl/log/record_serialization.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

namespace {

using boost::archive::archive_exception;

// The identifier sizes this process writes and reads.
constexpr unsigned char identifier_sizes[2] = {sizeof(thread_id::native_type),
                                               sizeof(process_id::native_type)};

// A string longer than this is read in pieces of this size.
constexpr std::size_t text_piece = 64 * 1024;

// Runs in the writer's initializer list, so a stream without a buffer is refused before the
// archive binds a reference to it.
std::streambuf& output_buffer(std::ostream& stream)
{
    if (!stream.rdbuf())
        boost::serialization::throw_exception(archive_exception(archive_exception::output_stream_error));
    return *stream.rdbuf();
}

std::streambuf& input_buffer(std::istream& stream)
{
    if (!stream.rdbuf())
        boost::serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
    return *stream.rdbuf();
}

[[noreturn]] void input_ends()
{
    boost::serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
}

// The caller's buffer, read through without a buffer of its own (nothing past the archive is
// taken from it), for which the end of the input is an input stream error wherever it is met: also
// where Boost's header check reads a byte without looking for the end.
class input_without_end : public std::streambuf {
public:
    explicit input_without_end(std::streambuf& source) : source_(source) {}

protected:
    // No get area is ever set, so each peek comes here and each single-character read goes to
    // uflow. This one leaves the character in the source.
    int_type underflow() override
    {
        const int_type next = source_.sgetc();
        if (traits_type::eq_int_type(next, traits_type::eof()))
            input_ends();
        return next;
    }
    // Needed beside underflow: the inherited uflow would advance through the get area, which does
    // not exist here.
    int_type uflow() override
    {
        const int_type next = source_.sbumpc();
        if (traits_type::eq_int_type(next, traits_type::eof()))
            input_ends();
        return next;
    }
    std::streamsize xsgetn(char* data, std::streamsize count) override
    {
        // A short read means the input ended. If 8 bytes are asked for and 5 are left, those 5 are
        // consumed before the error is thrown.
        const std::streamsize read = source_.sgetn(data, count);
        if (read < count)
            input_ends();
        return read;
    }

private:
    std::streambuf& source_;
};

} // namespace

ring_archive_writer::ring_archive_writer(std::ostream& stream) : archive_(output_buffer(stream), 0)
{
    archive_.save_binary(identifier_sizes, sizeof identifier_sizes);
}

void ring_archive_writer::write_count(std::uint64_t count)
{
    archive_ << count;
}

void ring_archive_writer::write_record(const boost::log::record_view& record)
{
    archive_ << record;
}

archive_reader::archive_reader(std::streambuf& buffer, boost::log::core& core)
    : impl_type(buffer, 0), core_(core)
{
    // Boost's implementation class leaves reading the header to the derived archive. It has to
    // come first, as the size bytes follow it in the stream.
    init(0);
    read_identifier_sizes();
}

// Identifiers are stored raw, without a length. If the writer's were 4 bytes and this process read
// 8, each would swallow 4 bytes of the next field, so a mismatch is refused up front.
void archive_reader::read_identifier_sizes()
{
    unsigned char sizes[sizeof identifier_sizes] = {};
    load_binary(sizes, sizeof sizes);
    if (sizes[0] != identifier_sizes[0])
        boost::serialization::throw_exception(
            archive_exception(archive_exception::incompatible_native_format, "thread identifier size"));
    if (sizes[1] != identifier_sizes[1])
        boost::serialization::throw_exception(
            archive_exception(archive_exception::incompatible_native_format, "process identifier size"));
}

// Example: a length of 150000 is read in steps of 65536, 65536 and 18928. A false, huge length
// costs at most one piece more than the input really holds before the read fails. Length zero
// skips the loop and leaves the text empty.
void archive_reader::load(std::string& text)
{
    std::size_t length = 0;
    primitive_type::load(length);
    text.clear();
    // The string grows with what has been read, never with the length alone.
    while (text.size() < length) {
        const std::size_t done = text.size();
        const std::size_t step = std::min(length - done, text_piece);
        text.resize(done + step);
        load_binary(&text[done], step);
    }
}

void archive_reader::load(bool& value)
{
    // Read as a number first, because a bool whose stored byte is neither 0 nor 1 has undefined
    // behaviour.
    unsigned char byte = 0;
    load_binary(&byte, 1);
    if (byte > 1)
        boost::serialization::throw_exception(
            archive_exception(archive_exception::input_stream_error, "boolean other than 0 or 1"));
    value = byte != 0;
}

namespace {

// Field is the width in the archive: four fields take 16 bytes as std::int32_t and 32 as
// std::int64_t. Both are widened to 64 bits for the shared range check.
template <class Field>
void load_time_fields(archive_reader& archive, std::int64_t (&fields)[4])
{
    for (std::int64_t& field : fields) {
        Field value = 0;
        archive >> value;
        field = value;
    }
}

} // namespace

void load(archive_reader& archive, boost::posix_time::time_duration& time_of_day, unsigned int version)
{
    bool special = false;
    archive >> special;
    // Special values such as not-a-date-time are stored as text, with no numeric fields after it.
    if (special) {
        std::string text;
        archive >> text;
        time_of_day = boost::posix_time::time_duration(boost::gregorian::special_value_from_string(text));
        return;
    }
    // Hours, minutes, seconds, fractional seconds: 32-bit fields in the first version, else 64-bit.
    std::int64_t fields[4] = {};
    if (version == 0)
        load_time_fields<std::int32_t>(archive, fields);
    else
        load_time_fields<std::int64_t>(archive, fields);
    // Upper limits are exclusive: 23:59:59 passes, while hour 24 or second 60 is refused. The
    // check precedes the constructor, which multiplies the fields into ticks and could overflow on
    // a huge hour count.
    const std::int64_t limits[4] = {24, 60, 60, boost::posix_time::time_duration::ticks_per_second()};
    for (int i = 0; i < 4; ++i)
        if (fields[i] < 0 || fields[i] >= limits[i])
            boost::serialization::throw_exception(
                archive_exception(archive_exception::input_stream_error, "time of day out of range"));
    time_of_day = boost::posix_time::time_duration(fields[0], fields[1], fields[2], fields[3]);
}

std::vector<boost::log::record> read_archive_records(boost::log::core& core, std::istream& stream)
{
    input_without_end input(input_buffer(stream));
    archive_reader archive(input, core);
    std::uint64_t count = 0;
    archive >> count;
    std::vector<boost::log::record> records;
    // No room is reserved from the count: every record takes at least 8 bytes of input.
    for (std::uint64_t i = 0; i < count; ++i) {
        boost::log::record record;
        archive >> record;
        // A record refused by the filters comes back empty and is dropped, though its bytes have
        // been read and the next one starts in the right place. The result can thus be shorter
        // than count.
        if (record)
            records.push_back(std::move(record));
    }
    return records;
}

void replay_records(const boost::shared_ptr<boost::log::core>& core, std::istream& stream)
{
    // Without a core, the stream is left unread.
    if (!core)
        return;
    std::vector<boost::log::record> records = read_archive_records(*core, stream);
    for (boost::log::record& record : records)
        core->push_record(std::move(record));
}

}}}} // namespace foundation::core::log::internal

// The archive's own code, from Boost's templates of the binary input archive.
namespace boost { namespace archive {

// Boost's library holds this code only for its own archives, so the templates from the .ipp files
// above are instantiated here for archive_reader.
template class detail::archive_serializer_map<foundation::core::log::internal::archive_reader>;
template class basic_binary_iprimitive<foundation::core::log::internal::archive_reader, char,
                                       std::char_traits<char>>;
template class basic_binary_iarchive<foundation::core::log::internal::archive_reader>;
template class binary_iarchive_impl<foundation::core::log::internal::archive_reader, char,
                                    std::char_traits<char>>;

}} // namespace boost::archive
