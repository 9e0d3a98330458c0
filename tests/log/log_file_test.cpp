#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <system_error>

#include <boost/filesystem.hpp>
#include <boost/log/attributes/current_process_name.hpp>

#include "fl/log/log_file.hpp"
#include "fl/log/windows/admin_impl.hpp"
#include "log_domains.hpp"

namespace {

namespace log = foundation::core::log;
using log::internal::expand_log_file_pattern;
using zrfl_test::scoped_environment;

const char diagnostic[] = "fl::log::diagnostic";

std::string pid()
{
    return std::to_string(::getpid());
}

std::string program()
{
    return boost::log::aux::get_process_name();
}

TEST(log_file_names, placeholders_are_replaced_once_and_literally)
{
    const struct {
        const char* directory;
        boost::optional<std::string> name;
        std::string expected;
    } cases[] = {
        {"/var/tmp", boost::none, "/var/tmp/" + program() + "_dbg_" + pid() + ".log"},
        {"/var/tmp/", boost::none, "/var/tmp/" + program() + "_dbg_" + pid() + ".log"},
        {"/odd$$dir", boost::none, "/odd$$dir/" + program() + "_dbg_" + pid() + ".log"},
        {"", boost::none, program() + "_dbg_" + pid() + ".log"},
        {"/ignored", std::string("rel/$0-$$.log"), "rel/" + program() + "-" + pid() + ".log"},
        {"/ignored", std::string("a%N%Y$x$.log"), "a%N%Y$x$.log"},
        {"/ignored", std::string("$$$0"), pid() + program()},
        {"/ignored", std::string("$$$"), pid() + "$"},
        {"/ignored", std::string(""), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand_log_file_pattern(c.directory, c.name), c.expected) << c.directory;
}

TEST(log_file_names, every_u_of_a_name_gets_the_same_random_part)
{
    const std::string first  = expand_log_file_pattern("", std::string("x-$u-$u.log"));
    const std::string second = expand_log_file_pattern("", std::string("x-$u-$u.log"));
    const std::regex shape("x-([0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4})-\\1\\.log");
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
    EXPECT_TRUE(std::regex_match(second, shape)) << second;
    EXPECT_NE(first, second) << "each file gets a new random part";
}

class log_files : public ::testing::Test {
protected:
    ~log_files() override { admin->set_destination(diagnostic, ""); }

    const log::internal::sink_registration& file_registration()
    {
        return admin->find_domain(diagnostic)->registrations().back();
    }

    boost::shared_ptr<log::internal::windows::admin_impl> admin =
        log::internal::windows::make_administrator_without_environment();
    zrfl_test::temporary_folder folder;
};

TEST_F(log_files, the_default_file_goes_to_the_log_directory_or_the_temporary_directory)
{
    const std::string name = program() + "_dbg_" + pid() + ".log";
    {
        scoped_environment directory("VELDAR_LOG_DIR", folder.path().c_str());
        EXPECT_EQ(admin->resolve_log_file_path(boost::none), folder.file(name));
        EXPECT_EQ(admin->resolve_log_file_path(std::string("given.log")), "given.log");
    }
    {
        scoped_environment empty("VELDAR_LOG_DIR", "");
        EXPECT_EQ(admin->resolve_log_file_path(boost::none), name) << "an empty value counts as set";
    }
    scoped_environment unset("VELDAR_LOG_DIR", nullptr);
    EXPECT_EQ(admin->resolve_log_file_path(boost::none),
              (boost::filesystem::temp_directory_path() / name).generic_string());
}

TEST_F(log_files, a_file_in_a_missing_directory_is_reported_once_and_fails_its_registration)
{
    scoped_environment directory("VELDAR_LOG_DIR", folder.file("missing").c_str());
    ::testing::internal::CaptureStderr();
    admin->set_destination(diagnostic, "file");
    zrfl_test::log_to_domain(diagnostic, "lost");
    admin->flush();
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(file_registration().failed());
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
    EXPECT_THAT(reported, ::testing::StartsWith("foundation::core::log: cannot open the log file " +
                                                folder.file("missing") + "/"));
    EXPECT_FALSE(boost::filesystem::exists(folder.file("missing")));
}

TEST_F(log_files, a_file_is_private_and_a_planted_link_is_never_followed)
{
    const std::string victim = folder.file("victim");
    const std::string link   = folder.file("planted.log");
    {
        std::ofstream(victim) << "keep";
    }
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ::testing::internal::CaptureStderr();
    admin->set_destination(diagnostic, "file=" + link);
    admin->flush();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(file_registration().failed());
    EXPECT_EQ(zrfl_test::read_file(victim), "keep");

    const std::string path = folder.file("own.log");
    admin->set_destination(diagnostic, "file=" + path);
    zrfl_test::log_to_domain(diagnostic, "x");
    admin->flush();
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_FALSE(file_registration().failed());
}

TEST(log_file_backend, a_failed_write_reopens_the_file_for_appending)
{
    zrfl_test::temporary_folder folder;
    const std::string path = folder.file("b.log");
    {
        std::ofstream(path) << "old\n";
    }
    log::internal::log_file_backend backend(path);
    const boost::log::record_view no_record;
    backend.consume(no_record, "first");
    EXPECT_EQ(zrfl_test::read_file(path), "first\n") << "the first open truncates";

    // A file-size limit at the current size makes the next write fail.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited           = saved;
    limited.rlim_cur         = 6;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT_THROW(backend.consume(no_record, "lost"), std::system_error);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, saved_handler);

    backend.consume(no_record, "second");
    EXPECT_EQ(zrfl_test::read_file(path), "first\nsecond\n") << "reopened for appending, not truncated";

    log::internal::log_file_backend full("/dev/full");
    EXPECT_THROW(full.consume(no_record, "lost"), std::system_error);
    EXPECT_THROW(full.consume(no_record, "lost again"), std::system_error) << "every record tries again";
}

} // namespace
