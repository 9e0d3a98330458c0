// spdlog as a user would set it up for the same records: a file logger, asynchronous (its thread
// pool, blocking when its queue is full) or synchronous (basic_file_sink_mt), with a pattern of
// the same fields as the library's default line.
#pragma once

#include <memory>
#include <string>

#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

namespace zrfl_log_bench {

// spdlog's default queue size.
constexpr std::size_t spdlog_default_queue = 8192;

inline void use_line_pattern(spdlog::logger& logger)
{
    logger.set_pattern("%Y-%b-%d %H:%M:%S.%f %t %n %L %v");
}

inline std::shared_ptr<spdlog::logger>
make_spdlog_async(const std::shared_ptr<spdlog::details::thread_pool>& pool, const std::string& path)
{
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
    auto logger =
        std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::block);
    use_line_pattern(*logger);
    return logger;
}

inline std::shared_ptr<spdlog::logger> make_spdlog_sync(const std::string& path)
{
    auto logger = std::make_shared<spdlog::logger>(
        "bench", std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true));
    use_line_pattern(*logger);
    return logger;
}

inline void log_spdlog(spdlog::logger& logger, int i)
{
    logger.info("record number {} of the benchmark", i);
}

} // namespace zrfl_log_bench
