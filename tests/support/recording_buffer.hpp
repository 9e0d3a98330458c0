// A stream buffer that records what reaches it, takes at most `limit` units in all, and counts
// and answers pubsync() calls: the target of the buffers under test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <streambuf>
#include <string>

template <class C>
class recording_buffer : public std::basic_streambuf<C> {
public:
    using int_type    = typename std::basic_streambuf<C>::int_type;
    using traits_type = typename std::basic_streambuf<C>::traits_type;

    std::basic_string<C> text;
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    int syncs         = 0;
    int sync_result   = 0;

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        if (text.size() >= limit)
            return traits_type::eof();
        text.push_back(traits_type::to_char_type(c));
        return c;
    }

    std::streamsize xsputn(const C* s, std::streamsize n) override
    {
        const std::size_t room = limit - std::min(limit, text.size());
        const std::size_t take = std::min(room, static_cast<std::size_t>(n));
        text.append(s, take);
        return static_cast<std::streamsize>(take);
    }

    int sync() override
    {
        ++syncs;
        return sync_result;
    }
};

// Calls the protected overflow() of any buffer.
template <class C>
struct overflow_access : std::basic_streambuf<C> {
    static typename std::basic_streambuf<C>::int_type call(std::basic_streambuf<C>& buffer,
                                                           typename std::basic_streambuf<C>::int_type c)
    {
        return (buffer.*&overflow_access::overflow)(c);
    }
};
