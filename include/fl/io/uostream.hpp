// A UTF-16 output stream that shares ownership of its stream buffer.
#pragma once

#include <ostream>

#include <boost/shared_ptr.hpp>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace io {

// A std::basic_ostream<char16_t> imbued with fl::i18n::facet::get_global_std_locale(), so that it
// pads, ends lines and prints numbers. It writes into the buffer it holds a share of (rdbuf() is
// always that buffer); the buffer lives as long as any share of it. One thread at a time.
class FL_CORE_API uostream : public std::basic_ostream<char16_t> {
public:
    using buffer_ptr = boost::shared_ptr<std::basic_streambuf<char16_t>>;

    // Takes a share of `buffer` and writes into it; the stream starts bad when `buffer` is null.
    // Throws std::bad_alloc (the first stream of the process builds the locale).
    explicit uostream(const buffer_ptr& buffer);

    // Gives up the share of the buffer (destroying it when that was the last); flushes nothing.
    ~uostream() override;

    uostream(const uostream&)            = delete;
    uostream& operator=(const uostream&) = delete;

    // Exchanges state bits, flags, locale and tie with `other` as the standard stream's move
    // assignment does, then takes over `other`'s buffer, keeping the state bits it received; gives
    // up its own buffer. `other` is left without a buffer. Never throws.
    uostream& operator=(uostream&& other) noexcept;

    // A share of the held buffer (null when it holds none).
    buffer_ptr getbuf() const;

    // Holds and writes into `buffer` instead, giving up the old one; the state is reset (bad when
    // `buffer` is null). Nothing happens when `buffer` is the buffer it holds already.
    void setbuf(const buffer_ptr& buffer);

private:
    buffer_ptr buffer_;
};

}}} // namespace foundation::core::io
