// A file-size limit of the process, as a full disk would give it, for tests of writers.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace zrfl_test {

// While it lives, a write past `bytes` of a file writes what fits below the limit and fails with
// EFBIG (SIGXFSZ is ignored meanwhile). Applies to every file of the process, standard error too
// when it is a file.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        handler_         = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited   = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~file_size_limit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }
    file_size_limit(const file_size_limit&)            = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit saved_{};
    void (*handler_)(int) = nullptr;
};

} // namespace zrfl_test
