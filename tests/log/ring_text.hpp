// What the ring-buffer tests share: reading a text dump, and a stream that refuses to be written.
#pragma once

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace zrfl_test {

// Each line of a ring's text dump shortened to its last word (the record's message), or "LOST"
// for the line of a lost slot.
inline std::vector<std::string> ring_messages(const std::string& text)
{
    std::vector<std::string> messages;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        messages.push_back(line == "**** EVENT LOST!! ****" ? "LOST" : line.substr(line.rfind(' ') + 1));
    return messages;
}

// A stream buffer that refuses every write by throwing std::runtime_error.
class throwing_buffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { throw std::runtime_error("refused"); }
    std::streamsize xsputn(const char*, std::streamsize) override { throw std::runtime_error("refused"); }
};

} // namespace zrfl_test
