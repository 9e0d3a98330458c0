// A UTF-16 stream buffer that copies everything written to it to several buffers.
#pragma once

#include <streambuf>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace io {

// A buffer that passes every write and every pubsync() to each of `targets` (a copy of the vector
// is kept), in order, each target tried even after another has failed. A write succeeds when every
// target took all of it, pubsync() when every target's succeeded; with no targets everything
// succeeds. It keeps no buffer of its own and passes on what a target throws; one thread at a time.
// Allocates; throws std::invalid_argument when a target is null, or std::bad_alloc.
FL_CORE_API boost::shared_ptr<std::basic_streambuf<char16_t>>
make_ustreambuf_aggregator(const std::vector<boost::shared_ptr<std::basic_streambuf<char16_t>>>& targets);

}}} // namespace foundation::core::io
