// Figures of the proc file system, read by a test itself to check what the library reports.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace zrfl_test {

// The resident and data pages of process `pid` in bytes, as its statm gives them; read without
// allocating, so that the reading does not move the figures.
struct statm_bytes {
    std::uint64_t resident = 0, data = 0;
};

inline statm_bytes read_statm(int pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", pid);
    char text[256] = {};
    const int fd   = ::open(path, O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    EXPECT_GT(::read(fd, text, sizeof text - 1), 0) << path;
    ::close(fd);
    unsigned long long n[6] = {};
    EXPECT_EQ(std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]),
              6);
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return {n[1] * page, n[5] * page};
}

// A line of /proc/meminfo in bytes.
inline std::uint64_t meminfo_bytes(const std::string& name)
{
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    std::uint64_t kib = 0;
    while (in >> key >> kib) {
        std::getline(in, unit);
        if (key == name + ":")
            return kib * 1024;
    }
    ADD_FAILURE() << name << " not in /proc/meminfo";
    return 0;
}

} // namespace zrfl_test
