/*
 * A UTF-16 output stream that shares ownership of its buffer; buffer_ and the pointer in the base
 * stream must name the same object.
 */
#include "fl/io/uostream.hpp"

#include <utility>

#include "zri18n/facet.hpp"

namespace foundation { namespace core { namespace io {

uostream::uostream(const buffer_ptr& buffer) : std::basic_ostream<char16_t>(nullptr), buffer_(buffer)
{
    rdbuf(buffer_.get());
    imbue(fl::i18n::facet::get_global_std_locale());
}

uostream::~uostream() = default;

uostream& uostream::operator=(uostream&& other) noexcept
{
    std::basic_ostream<char16_t>::operator=(std::move(other));
    // The base assignment leaves both buffer pointers alone, so they are switched here; the old
    // buffer is released last, when this stream no longer points to it.
    buffer_ptr taken = std::move(other.buffer_);
    other.set_rdbuf(nullptr);
    buffer_.swap(taken);
    set_rdbuf(buffer_.get());
    return *this;
}

uostream::buffer_ptr uostream::getbuf() const
{
    return buffer_;
}

void uostream::setbuf(const buffer_ptr& buffer)
{
    if (buffer.get() == buffer_.get())
        return;
    buffer_ = buffer;
    rdbuf(buffer_.get());
}

}}} // namespace foundation::core::io
