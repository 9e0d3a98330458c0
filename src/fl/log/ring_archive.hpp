// The binary archive of log records that the ring buffer is written to, and its replay into a
// Boost.Log core, also in another process.
//
// Layout: the header of Boost's binary archives (opened with flags 0), then the identifier sizes
// (two bytes: the sizes of a native thread and of a native process identifier, 8 and 8 here), then
// the record count (unsigned 64-bit) and that many records (record_serialization.hpp), oldest first.
// A reader refuses an archive whose identifier sizes differ from its own, as Boost's header check
// refuses other sizes of the basic types, so that an identifier is never read with the wrong width.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <streambuf>
#include <string>
#include <vector>

#include <boost/archive/binary_iarchive_impl.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/shared_ptr.hpp>

namespace foundation { namespace core { namespace log { namespace internal {

// Writes an archive of records on a stream's buffer. Passes on
// boost::archive::archive_exception(output_stream_error) when the stream refuses output (what was
// written stays in the stream), and std::bad_alloc.
class ring_archive_writer {
public:
    // Writes the header and the identifier sizes. A stream without a buffer refuses output.
    explicit ring_archive_writer(std::ostream& stream);
    ring_archive_writer(const ring_archive_writer&)            = delete;
    ring_archive_writer& operator=(const ring_archive_writer&) = delete;

    // Writes the number of records that follow.
    void write_count(std::uint64_t count);
    // Writes one record; an empty record view as a record of no attributes.
    void write_record(const boost::log::record_view& record);

private:
    boost::archive::binary_oarchive archive_;
};

// Boost's binary input archive for archives from outside: the same format, but a text is read in
// pieces, so that it never grows beyond what the stream has delivered (a length is a claim of the
// input, not a size to allocate), and a boolean other than 0 or 1 is refused. Records are opened on
// the core it is given. Not copyable.
class archive_reader
    : public boost::archive::binary_iarchive_impl<archive_reader, char, std::char_traits<char>> {
    using impl_type = boost::archive::binary_iarchive_impl<archive_reader, char, std::char_traits<char>>;
    using primitive_type =
        boost::archive::basic_binary_iprimitive<archive_reader, char, std::char_traits<char>>;

public:
    // Reads and checks the header: Boost's exceptions of its header check pass on; identifier sizes
    // other than this process's throw boost::archive::archive_exception(incompatible_native_format);
    // input that ends early throws archive_exception(input_stream_error).
    archive_reader(std::streambuf& buffer, boost::log::core& core);

    boost::log::core& core() const noexcept { return core_; }

    using primitive_type::load;
    // A string as the binary archives write it. Throws archive_exception(input_stream_error) when
    // the input ends before its last character.
    void load(std::string& text);
    // Throws archive_exception(input_stream_error) for a byte other than 0 or 1.
    void load(bool& value);

private:
    friend class boost::archive::load_access;
    friend class boost::archive::detail::interface_iarchive<archive_reader>;
    friend class boost::archive::basic_binary_iarchive<archive_reader>;

    void read_identifier_sizes();

    boost::log::core& core_;
};

// A time of day (the part of a time stamp after its date) in Boost.Date_Time's layout, found by
// Boost.Serialization for this archive in place of Boost.Date_Time's own reading: the hours,
// minutes, seconds and fractional seconds are checked to lie within one day before a duration is
// made of them, so that a time stamp read is always one that can be written again. Throws
// boost::archive::archive_exception(input_stream_error) for fields out of that range.
void load(archive_reader& archive, boost::posix_time::time_duration& time_of_day, unsigned int version);

// Reads a whole archive from the stream's buffer and opens its records on `core` (load_record);
// the records that some sink accepts, oldest first. Nothing is pushed. Every length and count is
// bounded by what the stream delivers: memory grows with the input read, never with a count or a
// length the input claims. Throws boost::archive::archive_exception for a header that is not
// accepted, input that ends early or an unknown value index (input_stream_error with the reason
// after the text "input stream error"), and what Boost.Date_Time throws for a time it cannot
// read; std::bad_alloc.
std::vector<boost::log::record> read_archive_records(boost::log::core& core, std::istream& stream);

// Replays an archive: reads it whole (read_archive_records), then pushes its records into `core`,
// oldest first. So an archive that cannot be read whole pushes nothing. An empty core pointer
// reads nothing and pushes nothing. Throws what read_archive_records throws, and what the sinks
// throw when records are pushed.
void replay_records(const boost::shared_ptr<boost::log::core>& core, std::istream& stream);

}}}} // namespace foundation::core::log::internal
