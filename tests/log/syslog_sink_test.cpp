#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <string>

#include <boost/log/sinks/basic_sink_frontend.hpp>

#include "fl/log/logging_event_types.hpp"
#include "fl/log/syslog_sink.hpp"
#include "log_domains.hpp"
#include "log_records.hpp"

// The C library's syslog state, watched: the destination must leave the application's name,
// options and facility alone, so it never opens or closes the C library's log.
namespace {
std::atomic<int> openlog_calls{0};
std::atomic<int> closelog_calls{0};
} // namespace

extern "C" void openlog(const char* ident, int option, int facility)
{
    ++openlog_calls;
    using real_type = void (*)(const char*, int, int);
    if (const auto real = reinterpret_cast<real_type>(::dlsym(RTLD_NEXT, "openlog")))
        real(ident, option, facility);
}

extern "C" void closelog()
{
    ++closelog_calls;
    using real_type = void (*)();
    if (const auto real = reinterpret_cast<real_type>(::dlsym(RTLD_NEXT, "closelog")))
        real();
}

namespace {

namespace log = foundation::core::log;
using log::logging_event_types;
using zrpal::system_log_level;

TEST(SystemLog, EventKindsHaveTheirLevels)
{
    const struct {
        logging_event_types kind;
        system_log_level level;
    } table[] = {
        {logging_event_types::info, system_log_level::info},
        {logging_event_types::event, system_log_level::notice},
        {logging_event_types::warning, system_log_level::warning},
        {logging_event_types::error, system_log_level::error},
        {logging_event_types::critical, system_log_level::critical},
        {logging_event_types::fatal, system_log_level::alert},
        {logging_event_types::data, system_log_level::debug},
        {logging_event_types::parameter, system_log_level::debug},
        {logging_event_types::debug, system_log_level::debug},
        {logging_event_types::entry, system_log_level::debug},
        {logging_event_types::exit, system_log_level::debug},
        {logging_event_types::return_value, system_log_level::debug},
        {static_cast<logging_event_types>(0), system_log_level::debug},
        {static_cast<logging_event_types>(24), system_log_level::debug},
    };
    for (const auto& row : table)
        EXPECT_EQ(log::internal::system_log_level_of(row.kind), row.level) << static_cast<int>(row.kind);
}

// A system logger of the test's own.
class listening_socket {
public:
    explicit listening_socket(std::string path) : path_(std::move(path))
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~listening_socket() { ::close(fd_); }
    bool bound() const { return bound_; }
    std::string receive()
    {
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

private:
    std::string path_;
    int fd_     = -1;
    bool bound_ = false;
};

TEST(SystemLog, TheDestinationSendsEachRecordAtItsLevelAndLeavesTheProcessSettingsAlone)
{
    zrfl_test::temporary_folder folder;
    listening_socket logger(folder.file("log"));
    ASSERT_TRUE(logger.bound());
    const int opened = openlog_calls, closed = closelog_calls;
    {
        zrfl_test::record_maker records;
        log::internal::sink_descriptor sink = log::internal::make_native_syslog_sink(folder.file("log"));
        boost::log::attribute_set attributes;
        attributes.insert("Severity", zrfl_test::constant(logging_event_types::warning));
        sink.sink->consume(records.make(attributes, "careful %s%n"));
        sink.sink->consume(records.make(boost::log::attribute_set(), "no kind"));
        sink.sink->flush();
        sink.stop();
    }
    const std::string head = "[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [^ ]+\\[" +
                             std::to_string(::getpid()) + "\\]: ";
    const std::string warning = logger.receive();
    EXPECT_TRUE(std::regex_match(warning, std::regex("<12>" + head + "careful %s%n"))) << warning;
    const std::string info = logger.receive();
    EXPECT_TRUE(std::regex_match(info, std::regex("<14>" + head + "no kind"))) << info;
    EXPECT_EQ(openlog_calls - opened, 0);
    EXPECT_EQ(closelog_calls - closed, 0);
}

} // namespace
