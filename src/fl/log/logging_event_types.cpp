/*
 * Writes a one-character tag for an event kind to a stream, such as W for a warning or > for an
 * entry, and returns the stream for chaining.
 */
#include "fl/log/logging_event_types.hpp"

#include <ostream>

namespace foundation { namespace core { namespace log {

std::ostream& operator<<(std::ostream& stream, logging_event_types kind)
{
    char letter = 0;
    switch (kind) {
    case logging_event_types::data:
        letter = 'D';
        break;
    case logging_event_types::parameter:
        letter = 'P';
        break;
    // D and E already stand for data and error, so the tags are not all first letters.
    case logging_event_types::debug:
        letter = 'G';
        break;
    case logging_event_types::info:
        letter = 'I';
        break;
    case logging_event_types::event:
        letter = 'V';
        break;
    case logging_event_types::entry:
        letter = '>';
        break;
    case logging_event_types::exit:
        letter = '<';
        break;
    case logging_event_types::return_value:
        letter = 'R';
        break;
    case logging_event_types::warning:
        letter = 'W';
        break;
    case logging_event_types::error:
        letter = 'E';
        break;
    case logging_event_types::critical:
        letter = 'C';
        break;
    case logging_event_types::fatal:
        letter = 'F';
        break;
    }
    // A value outside the listed enumerators, such as one made by a cast, leaves letter at 0;
    // without this test a NUL character would reach the stream.
    if (letter != 0)
        stream << letter;
    return stream;
}

}}} // namespace foundation::core::log
