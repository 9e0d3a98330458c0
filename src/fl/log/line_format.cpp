#include "fl/log/line_format.hpp"

#include <cstring>
#include <utility>

#include <boost/core/ref.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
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

// The default line. Attribute names and the time-stamp format are resolved once, at construction.
class default_line_formatter {
public:
    default_line_formatter()
        : time_stamp_("TimeStamp"), thread_id_("ThreadID"), channel_("Channel"), severity_("Severity"),
          format_time_(time_formatter_traits::parse("%Y-%b-%d %H:%M:%S.%f"))
    {
        line_id_name();
    }

    void operator()(const record_view& record, formatting_stream& stream)
    {
        const boost::log::attribute_value_set& values = record.attribute_values();
        if (const auto line_id = boost::log::extract<std::uint32_t>(line_id_name(), values)) {
            stream.width(8);
            stream.fill('0');
            stream << *line_id;
        }
        stream << ' ';
        if (const auto time_stamp = boost::log::extract<boost::posix_time::ptime>(time_stamp_, values))
            format_time_(stream, *time_stamp);
        stream << ' ';
        if (const auto thread = boost::log::extract<thread_id>(thread_id_, values))
            stream << *thread;
        stream << ' ';
        if (const auto channel = boost::log::extract<std::string>(channel_, values))
            stream << *channel;
        stream << ' ';
        if (const auto severity = boost::log::extract<logging_event_types>(severity_, values))
            stream.stream() << *severity;
        stream << ' ';
        indentation_(record, stream);
        message_(record, stream);
    }

private:
    attribute_name time_stamp_;
    attribute_name thread_id_;
    attribute_name channel_;
    attribute_name severity_;
    time_formatter_traits::formatter_function_type format_time_;
    indent_formatter<char> indentation_;
    multiline_message_formatter<char> message_;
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
    filter_.set_record(&record);
    const auto message = record[boost::log::expressions::smessage];
    if (!message)
        return;
    const std::string& text = message.get();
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
