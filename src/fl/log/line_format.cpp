#include "fl/log/line_format.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <ostream>
#include <string>
#include <utility>

#include <boost/core/ref.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/detail/default_attribute_names.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/support/date_time.hpp>

#include "fl/log/logging_event_types.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

namespace {

using boost::log::attribute_name;
using boost::log::record_view;

using thread_id = boost::log::attributes::current_thread_id::value_type;
using time_formatter_traits =
    boost::log::expressions::aux::date_time_formatter_generator_traits<boost::posix_time::ptime, char>;

// The names are resolved by the formatters' constructors, which run where sinks are set up, and
// not by a feeding thread at its first record: a fork at that moment would leave the child a
// half-done initialization, which its own feeding thread would wait for without end.
const attribute_name& line_id_name()
{
    static const attribute_name name("LineID");
    return name;
}
const attribute_name& indentation_name()
{
    static const attribute_name name("Indentation");
    return name;
}

// The default line. Attribute names and the time-stamp format are resolved once, at construction;
// the record's values are found in one pass over them.
class default_line_formatter {
public:
    default_line_formatter()
        : line_id_(line_id_name()), time_stamp_("TimeStamp"), thread_id_("ThreadID"), channel_("Channel"),
          severity_("Severity"), indentation_(indentation_name()),
          message_name_(boost::log::aux::default_attribute_names::message()),
          format_time_(time_formatter_traits::parse("%Y-%b-%d %H:%M:%S.%f"))
    {
    }

    void operator()(const record_view& record, formatting_stream& stream)
    {
        found values;
        for (const auto& value : record.attribute_values())
            take(value.first, value.second, values);
        // The fields are put together here and written to the stream at once, with the result
        // that writing each through the stream would give.
        const std::string* time_text = nullptr;
        std::size_t fraction_ticks   = 0;
        bool fraction                = false;
        if (values.time_stamp)
            time_text = &time_stamp_text(*values.time_stamp, fraction_ticks, fraction);
        const std::string* thread  = values.thread ? &thread_text(*values.thread) : nullptr;
        const std::string* channel = values.channel.get_ptr();
        const std::string* kind    = values.severity ? &severity_text(*values.severity) : nullptr;
        const std::size_t indentation =
            values.indentation && *values.indentation > 0 ? static_cast<std::size_t>(*values.indentation) : 0;
        const std::string* message        = values.message ? values.message.get_ptr() : nullptr;
        const std::string* inline_message = nullptr;
        if (message && std::memchr(message->data(), '\n', message->size()) == nullptr &&
            std::memchr(message->data(), '\r', message->size()) == nullptr) {
            inline_message = message;
            message        = nullptr;
        }

        // At most: ten digits of a line number, a point and the fractional digits of the time.
        const std::size_t most = 10 + 1 + fraction_digits + size_of(time_text) + size_of(thread) +
                                 size_of(channel) + size_of(kind) + indentation + size_of(inline_message) + 5;
        if (line_.size() < most)
            line_.resize(most);
        char* const begin = &line_[0];
        char* out         = begin;
        if (values.line_id)
            out = put_line_id(out, *values.line_id);
        *out++ = ' ';
        out    = put(out, time_text);
        if (fraction) {
            *out++ = '.';
            out    = put_digits(out, fraction_ticks, fraction_digits);
        }
        *out++ = ' ';
        out    = put(out, thread);
        *out++ = ' ';
        out    = put(out, channel);
        *out++ = ' ';
        out    = put(out, kind);
        *out++ = ' ';
        std::memset(out, ' ', indentation);
        out += indentation;
        out = put(out, inline_message);

        stream.fill('0'); // as the line number's field leaves the stream
        write(stream.stream(), begin, static_cast<std::streamsize>(out - begin));
        if (message)
            message_.write(record, message, stream);
    }

private:
    struct found {
        boost::log::value_ref<std::uint32_t> line_id;
        boost::log::value_ref<boost::posix_time::ptime> time_stamp;
        boost::log::value_ref<thread_id> thread;
        boost::log::value_ref<std::string> channel;
        boost::log::value_ref<logging_event_types> severity;
        boost::log::value_ref<std::int64_t> indentation;
        boost::log::value_ref<std::string> message;
    };

    void take(const attribute_name& name, const boost::log::attribute_value& value, found& values) const
    {
        if (name == line_id_)
            values.line_id = value.extract<std::uint32_t>();
        else if (name == time_stamp_)
            values.time_stamp = value.extract<boost::posix_time::ptime>();
        else if (name == thread_id_)
            values.thread = value.extract<thread_id>();
        else if (name == channel_)
            values.channel = value.extract<std::string>();
        else if (name == severity_)
            values.severity = value.extract<logging_event_types>();
        else if (name == indentation_)
            values.indentation = value.extract<std::int64_t>();
        else if (name == message_name_)
            values.message = value.extract<std::string>();
    }

    static std::size_t size_of(const std::string* text) { return text ? text->size() : 0; }

    static char* put(char* out, const char* text, std::size_t size)
    {
        std::memcpy(out, text, size);
        return out + size;
    }
    static char* put(char* out, const std::string* text)
    {
        return text ? put(out, text->data(), text->size()) : out;
    }

    static constexpr std::size_t fraction_digits =
        static_cast<std::size_t>(boost::posix_time::time_duration::num_fractional_digits());

    // `count` decimal digits of `value`, the leading ones zeros; `value` has no more digits.
    static char* put_digits(char* out, std::uint64_t value, std::size_t count)
    {
        static const char pairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        std::size_t i = count;
        for (; i >= 2; i -= 2, value /= 100)
            std::memcpy(out + i - 2, pairs + 2 * (value % 100), 2);
        if (i == 1)
            out[0] = static_cast<char>('0' + value % 10);
        return out + count;
    }

    // Eight digits with leading zeros, more when the number has more.
    static char* put_line_id(char* out, std::uint32_t line_id)
    {
        if (line_id < 100000000u)
            return put_digits(out, line_id, 8);
        return std::to_chars(out, out + 10, line_id).ptr;
    }

    // The date and the time to the second change once a second: they are formatted then, and
    // only the fractional seconds for each record (`ticks`, with `fraction` set; an unusual time is
    // written whole and without them).
    const std::string& time_stamp_text(const boost::posix_time::ptime& time, std::size_t& ticks,
                                       bool& fraction)
    {
        fraction = false;
        if (time.is_special()) {
            special_time_text_ = formatted_time(time);
            return special_time_text_;
        }
        const boost::posix_time::time_duration day_time = time.time_of_day();
        const auto fractional                           = day_time.fractional_seconds();
        const boost::posix_time::ptime second = time - boost::posix_time::time_duration(0, 0, 0, fractional);
        if (second != cached_second_ || cached_second_text_.empty()) {
            std::string text        = formatted_time(second);
            const std::size_t point = text.rfind('.');
            cached_second_text_     = text.substr(0, point == std::string::npos ? text.size() : point);
            cached_second_          = second;
        }
        ticks    = static_cast<std::size_t>(fractional);
        fraction = true;
        return cached_second_text_;
    }

    // What std::ostream::write does, without its sentry where the sentry would do nothing more.
    static void write(std::ostream& stream, const char* text, std::streamsize size)
    {
        if (!stream.good() || stream.tie() || (stream.flags() & std::ios_base::unitbuf) ||
            stream.exceptions() != std::ios_base::goodbit) {
            stream.write(text, size);
            return;
        }
        try {
            if (stream.rdbuf()->sputn(text, size) != size)
                stream.setstate(std::ios_base::badbit);
        } catch (const std::exception&) { // the string's allocation failed
            stream.setstate(std::ios_base::badbit);
        }
    }

    std::string formatted_time(const boost::posix_time::ptime& time)
    {
        std::string text;
        formatting_stream out(text);
        format_time_(out, time);
        out.flush();
        return text;
    }

    // A thread's identifier as Boost.Log writes it, kept for the last thread seen.
    const std::string& thread_text(const thread_id& thread)
    {
        if (!(thread == cached_thread_) || cached_thread_text_.empty()) {
            cached_thread_text_.clear();
            formatting_stream out(cached_thread_text_);
            out << thread;
            out.flush();
            cached_thread_ = thread;
        }
        return cached_thread_text_;
    }

    const std::string& severity_text(logging_event_types kind)
    {
        if (kind != cached_kind_ || !cached_kind_valid_) {
            cached_kind_text_.clear();
            formatting_stream out(cached_kind_text_);
            out.stream() << kind;
            out.flush();
            cached_kind_       = kind;
            cached_kind_valid_ = true;
        }
        return cached_kind_text_;
    }

    attribute_name line_id_;
    attribute_name time_stamp_;
    attribute_name thread_id_;
    attribute_name channel_;
    attribute_name severity_;
    attribute_name indentation_;
    attribute_name message_name_;
    time_formatter_traits::formatter_function_type format_time_;
    multiline_message_formatter<char> message_;
    std::string line_;
    boost::posix_time::ptime cached_second_;
    std::string cached_second_text_;
    std::string special_time_text_;
    thread_id cached_thread_;
    std::string cached_thread_text_;
    logging_event_types cached_kind_ = logging_event_types{};
    bool cached_kind_valid_          = false;
    std::string cached_kind_text_;
};

} // namespace

void write_indentation(formatting_stream& stream, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i)
        stream.put(' ');
}

void format_indentation(const record_view& record, formatting_stream& stream)
{
    if (const auto depth = boost::log::extract<std::int64_t>(indentation_name(), record))
        write_indentation(stream, *depth);
}

const std::string& newline_formatting_filter<char>::continuation_prefix()
{
    const auto line_id = record_ ? boost::log::extract<std::uint32_t>(line_id_name(), *record_)
                                 : boost::log::value_ref<std::uint32_t>();
    if (line_id)
        prefix_ = (prefix_format_ % *line_id).str();
    else
        prefix_.assign(13, ' ');
    return prefix_;
}

indent_formatter<char>::indent_formatter()
{
    indentation_name();
}

multiline_message_formatter<char>::multiline_message_formatter()
{
    line_id_name();
    filtering_stream_.push(boost::ref(filter_));
}

multiline_message_formatter<char>::multiline_message_formatter(const multiline_message_formatter&)
    : multiline_message_formatter()
{
}

void multiline_message_formatter<char>::operator()(const record_view& record, formatting_stream& stream)
{
    const auto message = record[boost::log::expressions::smessage];
    write(record, message ? message.get_ptr() : nullptr, stream);
}

void multiline_message_formatter<char>::write(const record_view& record, const std::string* message,
                                              formatting_stream& stream)
{
    filter_.set_record(&record);
    if (!message)
        return;
    const std::string& text = *message;
    // A single line needs no prefix: write it straight through, with the same result.
    if (std::memchr(text.data(), '\n', text.size()) == nullptr &&
        std::memchr(text.data(), '\r', text.size()) == nullptr) {
        stream.stream().write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
    }
    stream.flush();
    filtering_stream_.push(stream.stream());
    // The chain is left without a device, also when writing throws, so the next record can push its own.
    try {
        filtering_stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
        filtering_stream_.flush();
        filter_.finish(stream.stream());
    } catch (...) {
        filtering_stream_.pop();
        throw;
    }
    filtering_stream_.pop();
}

boost::log::formatter build_default_formatter()
{
    return boost::log::formatter(default_line_formatter());
}

}}}} // namespace foundation::core::log::internal
