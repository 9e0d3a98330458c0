// The settings of the logging machinery that come from the environment, read once when the
// process's administrator is configured:
//   ZR_DIAGNOSTIC_EXIT_WAIT_MS     how long (milliseconds, default 5000) flush(), a destination
//                                  change and the exit-time shut-down wait for a sink's feeding
//                                  thread to write what was queued; past it, the records left
//                                  are counted on standard error and the sink is abandoned.
//   ZR_DIAGNOSTIC_QUEUE_LIMIT      the bytes of records (estimated, default 64 MiB) a sink's
//                                  queue holds before a logging thread waits for the feeding
//                                  thread to make room; nothing is ever dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace foundation { namespace core { namespace log { namespace internal {

// The current settings. Lock-free, never throw, never allocate.
std::chrono::milliseconds exit_wait_time() noexcept;
std::uint64_t queue_limit_bytes() noexcept;

// For tests and for configuration.
void set_exit_wait_time(std::chrono::milliseconds wait) noexcept;
void set_queue_limit_bytes(std::uint64_t limit) noexcept;

// An unsigned decimal number (an optional '+', then digits only, at most 2^64-1); false for
// anything else, a sign '-' included. Never throws.
bool parse_unsigned_setting(const char* text, std::uint64_t& value) noexcept;

// Reads both variables; a malformed value is reported as one line on standard error and the
// setting keeps its default. Allocates; never throws.
void read_logging_settings() noexcept;

// Writes `line` and a line feed to standard error through the platform layer. Never throws.
void report_on_standard_error(const std::string& line) noexcept;

}}}} // namespace foundation::core::log::internal
