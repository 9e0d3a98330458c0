// Converting stream buffers: what is written to an adaptor is converted as it passes and written
// on to the adaptor's target at once (the adaptor keeps no buffer of its own).
//
// An adaptor converts with a streaming converter of the internationalisation library: a
// multi-unit sequence cut between two writes, also by a flush (pubsync) between them, is kept and
// completed by the next write; ill-formed input becomes a substitution character (U+FFFD in
// UTF-16, the encoding's own otherwise). A write reports failure (sputn gives 0, sputc gives
// end-of-file) when the target takes less than it is given, although the part it took stays
// written. pubsync() synchronises the target and returns its result. A write of more than about a
// hundred units allocates a scratch area; a write may throw std::bad_alloc or what the target
// throws (a stream on top catches it and sets badbit). An adaptor is used by one thread at a time.
//
// Every factory allocates, throws std::invalid_argument for a null target (or converter) and
// std::invalid_argument naming the encoding when the internationalisation library knows no such
// encoding (any name ICU knows; the empty name is the process's default encoding).
#pragma once

#include <streambuf>
#include <string>

#include <boost/shared_ptr.hpp>

#include "fl/export.hpp"

namespace fl { namespace i18n {
template <class To, class From>
class stream_converter;
}} // namespace fl::i18n

namespace foundation { namespace core { namespace io {

// Narrow text in `encoding` written to the result arrives in `target` as UTF-16.
FL_CORE_API boost::shared_ptr<std::basic_streambuf<char>>
make_streambuf_adaptor(const boost::shared_ptr<std::basic_streambuf<char16_t>>& target,
                       const std::string& encoding);

// UTF-16 written to the result arrives in `target` as narrow text in `encoding`.
FL_CORE_API boost::shared_ptr<std::basic_streambuf<char16_t>>
make_ustreambuf_adaptor(const boost::shared_ptr<std::basic_streambuf<char>>& target,
                        const std::string& encoding);

// UTF-8 written to the result arrives in `target` as narrow text in `encoding`.
FL_CORE_API boost::shared_ptr<std::basic_streambuf<char>>
make_utf8streambuf_adaptor(const boost::shared_ptr<std::basic_streambuf<char>>& target,
                           const std::string& encoding);

namespace test_helper {

// As make_streambuf_adaptor, converting with `converter` (which the adaptor shares).
FL_CORE_API boost::shared_ptr<std::basic_streambuf<char>>
make_streambuf_adaptor(const boost::shared_ptr<std::basic_streambuf<char16_t>>& target,
                       boost::shared_ptr<fl::i18n::stream_converter<char16_t, char>> converter);

} // namespace test_helper

}}} // namespace foundation::core::io
