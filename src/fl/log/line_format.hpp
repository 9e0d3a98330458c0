// The default log line: "<LineID, 8 digits> <TimeStamp> <ThreadID> <Channel> <event letter>
// <indentation><message>", with every further line of a message prefixed by the record's LineID and five
// blanks.
#pragma once

#include <cstdint>
#include <ios>
#include <string>

#include <boost/format.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/iostreams/operations.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/expressions/formatter.hpp>
#include <boost/log/utility/formatting_ostream.hpp>

namespace foundation { namespace core { namespace log { namespace internal {

using formatting_stream = boost::log::basic_formatting_ostream<char>;

// Writes `count` blanks, each with the stream's single-character put (so neither width nor fill
// applies); nothing for 0 or a negative count.
void write_indentation(formatting_stream& stream, std::int64_t count);
// Writes the record's "Indentation" (signed 64-bit) as blanks; nothing when it is missing or of
// another type.
void format_indentation(const boost::log::record_view& record, formatting_stream& stream);

template <class CharT>
class indent_formatter;

// Formatter piece writing the record's indentation. Stateless; does not allocate once made.
template <>
class indent_formatter<char> {
public:
    // Resolves the attribute's name (the first one made allocates). Throws std::bad_alloc.
    indent_formatter();
    void operator()(const boost::log::record_view& record, formatting_stream& stream) const
    {
        format_indentation(record, stream);
    }
};

template <class CharT>
class newline_formatting_filter;

// Output filter that starts every further line of a message with the record's LineID as eight
// digits and five blanks ("%08d     "). A line ends at a line feed, at a carriage return and line
// feed (one end), and at a lone carriage return, after which a line feed is inserted (so that a
// terminal cannot return to the start of a line and write over it). Used by reference; the owner
// sets the record before each use and calls finish() after its message. A record without an
// unsigned 32-bit "LineID" gets thirteen blanks instead, so continuation lines stay aligned.
template <>
class newline_formatting_filter<char> {
public:
    using char_type = char;
    struct category : boost::iostreams::output_filter_tag, boost::iostreams::multichar_tag {};

    newline_formatting_filter() : prefix_format_("%08d     ") {}
    newline_formatting_filter(const newline_formatting_filter&)            = delete;
    newline_formatting_filter& operator=(const newline_formatting_filter&) = delete;

    void set_record(const boost::log::record_view* record) noexcept
    {
        record_         = record;
        after_carriage_ = false;
    }

    // False when the downstream refused the character or the prefix after it.
    template <class Sink>
    bool put(Sink& downstream, char c)
    {
        if (after_carriage_) {
            after_carriage_ = false;
            if (c != '\n' && !break_line(downstream))
                return false;
        }
        if (!boost::iostreams::put(downstream, c))
            return false;
        if (c == '\r') {
            after_carriage_ = true;
            return true;
        }
        return c != '\n' || write_prefix(downstream);
    }

    // The number of characters consumed; stops at the first one refused.
    template <class Sink>
    std::streamsize write(Sink& downstream, const char* s, std::streamsize n)
    {
        for (std::streamsize i = 0; i < n; ++i)
            if (!put(downstream, s[i]))
                return i;
        return n;
    }

    // Ends a line that the message's last character, a carriage return, left open. False when the
    // downstream refused it.
    template <class Sink>
    bool finish(Sink& downstream)
    {
        if (!after_carriage_)
            return true;
        after_carriage_ = false;
        return break_line(downstream);
    }

private:
    template <class Sink>
    bool break_line(Sink& downstream)
    {
        return boost::iostreams::put(downstream, '\n') && write_prefix(downstream);
    }

    template <class Sink>
    bool write_prefix(Sink& downstream)
    {
        const std::string& prefix = continuation_prefix();
        return boost::iostreams::write(downstream, prefix.data(),
                                       static_cast<std::streamsize>(prefix.size())) ==
               static_cast<std::streamsize>(prefix.size());
    }

    const std::string& continuation_prefix();

    const boost::log::record_view* record_ = nullptr;
    bool after_carriage_                   = false;
    boost::format prefix_format_;
    std::string prefix_;
};

template <class CharT>
class multiline_message_formatter;

// Formatter piece writing the record's "Message" (a std::string) through the newline filter; a
// message of another type writes nothing. Copies get a filter and stream of their own. Not
// thread-safe: each formatting thread uses its own copy. Allocates only for messages of more than
// one line.
template <>
class multiline_message_formatter<char> {
public:
    multiline_message_formatter();
    multiline_message_formatter(const multiline_message_formatter&);
    multiline_message_formatter& operator=(const multiline_message_formatter&) = delete;

    void operator()(const boost::log::record_view& record, formatting_stream& stream);
    // The same with the record's message already found (null when it has none of type std::string).
    void write(const boost::log::record_view& record, const std::string* message, formatting_stream& stream);

private:
    newline_formatting_filter<char> filter_;
    boost::iostreams::filtering_ostream filtering_stream_;
};

// A new default line formatter. Each copy owns its own state; a copy is used by one thread at a
// time. Allocates; throws std::bad_alloc.
boost::log::formatter build_default_formatter();

}}}} // namespace foundation::core::log::internal
