// The library's side of the logging benchmarks: a logger of channel "bench" and the default
// domain going to a file.
#pragma once

#include <cstdio>
#include <string>

#include "fl/log/diagnostic_logger.hpp"
#include "fl/log/testable_admin.hpp"
#include "log_bench_common.hpp"

namespace zrfl_log_bench {

namespace log = foundation::core::log;

inline void log_zrfl(log::diagnostic_logger& logger, int i)
{
    if (is_enabled(logger, log::logging_event_types::info))
        BOOST_LOG_SEV(logger, log::logging_event_types::info) << record_format_prefix << i << record_suffix;
}

// The process's administrator with "bench" enabled; the default domain goes to a file while a
// run lasts.
struct zrfl_setup {
    boost::shared_ptr<log::detail::testable_admin> admin = log::detail::testable_admin::get();
    log::diagnostic_logger logger{"bench"};
    std::string path = bench_file("zrfl");
    zrfl_setup() { admin->set_enable_specification("bench=info"); }
    void start() { admin->set_destination("file='" + path + "'"); }
    void stop()
    {
        admin->set_destination("");
        std::remove(path.c_str());
    }
};

inline zrfl_setup& zrfl()
{
    static zrfl_setup setup;
    return setup;
}

} // namespace zrfl_log_bench
