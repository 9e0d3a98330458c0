// The system log as a destination.
#pragma once

#include "fl/log/sink_registration.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

// A sink writing each record to the system log through syslog(3) (facility user) with its event
// kind as the level: info, event (notice), warning, error, critical, fatal (alert); every other
// kind is debug. Records are queued and written by a feeding thread of the sink's own (SIGPIPE
// blocked), which the descriptor's stop callback ends. Allocates; throws what Boost.Log throws.
sink_descriptor make_native_syslog_sink();

}}}} // namespace foundation::core::log::internal
