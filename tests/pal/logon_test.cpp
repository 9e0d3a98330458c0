// LogonUserA against private PAM stacks, and the logon token.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "pam_fixture.hpp"
#include "zrpal/base/handle_table.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/pipe/pipe.hpp"
#include "zrpal/security/logon.hpp"

namespace {

class Logon : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "logons need root";
    }
};

// The last error of a logon, or ERROR_SUCCESS with the token closed.
DWORD logon(const char* user, const char* domain, const char* password)
{
    HANDLE token = nullptr;
    if (!LogonUserA(user, domain, password, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token))
        return GetLastError();
    EXPECT_NE(token, nullptr);
    EXPECT_TRUE(CloseHandle(token));
    return ERROR_SUCCESS;
}

TEST_F(Logon, ChecksThePasswordThroughPam)
{
    const auto pam = zrfl_test::pam_fixture::accepting("right horse");
    struct {
        const char* user;
        const char* domain;
        const char* password;
        DWORD expected;
    } const cases[] = {
        {"nobody", ".", "right horse", ERROR_SUCCESS},
        {"nobody", nullptr, "right horse", ERROR_SUCCESS},
        {"nobody", "", "right horse", ERROR_SUCCESS},
        {"nobody", ".", "wrong horse", ERROR_LOGON_FAILURE},
        {"nobody", ".", "", ERROR_LOGON_FAILURE},
        {"nobody", ".", "right horse and more", ERROR_LOGON_FAILURE},
        // PAM lets the password pass, but there is no such account.
        {"zrfl-no-such-user", ".", "right horse", ERROR_LOGON_FAILURE},
        // Another domain is asked about as user@domain, which names no local account.
        {"nobody", "ELSEWHERE", "right horse", ERROR_LOGON_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + (c.domain ? c.domain : "(null)") + " / " + c.password);
        EXPECT_EQ(logon(c.user, c.domain, c.password), c.expected);
    }
}

TEST_F(Logon, MapsPamResultsToLogonErrors)
{
    struct {
        const char* stack;
        DWORD expected;
    } const cases[] = {
        {"auth required pam_permit.so\naccount required pam_permit.so\n", ERROR_SUCCESS},
        {"auth required pam_deny.so\naccount required pam_permit.so\n", ERROR_LOGON_FAILURE},
        {"auth required pam_debug.so auth=user_unknown\naccount required pam_permit.so\n",
         ERROR_LOGON_FAILURE},
        {"auth required pam_debug.so auth=maxtries\naccount required pam_permit.so\n", ERROR_LOGON_FAILURE},
        {"auth required pam_permit.so\naccount required pam_debug.so acct=new_authtok_reqd\n",
         ERROR_PASSWORD_EXPIRED},
        {"auth required pam_permit.so\naccount required pam_debug.so acct=acct_expired\n",
         ERROR_ACCOUNT_DISABLED},
        {"auth required pam_permit.so\naccount required pam_debug.so acct=perm_denied\n",
         ERROR_ACCESS_DENIED},
        {"auth required pam_debug.so auth=authinfo_unavail\naccount required pam_permit.so\n",
         ERROR_ACCESS_DENIED},
        // The account check is asked after a successful authentication, never instead of it.
        {"auth required pam_deny.so\naccount required pam_debug.so acct=acct_expired\n", ERROR_LOGON_FAILURE},
        // A module that is not there fails the logon.
        {"auth required pam_zrfl_missing.so\naccount required pam_permit.so\n", ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stack);
        const auto pam = zrfl_test::pam_fixture::with_stack(c.stack);
        EXPECT_EQ(logon("nobody", ".", "anything"), c.expected);
    }
}

TEST_F(Logon, AMissingServiceFallsBackToOther)
{
    // Neither the service nor "other": refused. In a child, since libpam leaks what it allocated
    // when it finds no configuration at all; first, since a threadsafe death test runs the body
    // again up to here.
    EXPECT_EXIT(
        {
            DWORD error = ERROR_SUCCESS;
            {
                const auto empty = zrfl_test::pam_fixture::with_stack("");
                ::unlink((empty.directory() + "/" + zrpal::logon_service_name).c_str());
                error = logon("nobody", ".", "anything");
            }
            std::_Exit(error == ERROR_ACCESS_DENIED ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    auto pam = zrfl_test::pam_fixture::with_stack("");
    ::unlink((pam.directory() + "/" + zrpal::logon_service_name).c_str());
    pam.write_service("other", "auth required pam_deny.so\naccount required pam_permit.so\n");
    EXPECT_EQ(logon("nobody", ".", "anything"), ERROR_LOGON_FAILURE);
    pam.write_service("other", "auth required pam_permit.so\naccount required pam_permit.so\n");
    EXPECT_EQ(logon("nobody", ".", "anything"), ERROR_SUCCESS);
}

// The descriptors open now that a child would inherit (FD_CLOEXEC clear).
std::set<int> inheritable_descriptors()
{
    std::set<int> found;
    DIR* listing = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != ::dirfd(listing) && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
            found.insert(fd);
    }
    ::closedir(listing);
    return found;
}

// PAM, its modules and the user database open files, logs and sockets; none of them may stay open
// for a child to inherit.
TEST_F(Logon, LeavesNoDescriptorAChildWouldInherit)
{
    const std::set<int> before = inheritable_descriptors();
    HANDLE token               = nullptr;
    {
        const auto pam = zrfl_test::pam_fixture::accepting("pw");
        EXPECT_TRUE(
            LogonUserA("nobody", ".", "pw", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
        EXPECT_EQ(logon("nobody", ".", "wrong"), ERROR_LOGON_FAILURE);
        EXPECT_EQ(logon("zrfl-no-such-user", ".", "pw"), ERROR_LOGON_FAILURE);
    }
    {
        const auto pam = zrfl_test::pam_fixture::with_stack(
            "auth required pam_zrfl_missing.so\naccount required pam_permit.so\n");
        EXPECT_EQ(logon("nobody", ".", "pw"), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(inheritable_descriptors(), before); // the token among them
    CloseHandle(token);
}

TEST_F(Logon, RefusesBadArguments)
{
    const auto pam = zrfl_test::pam_fixture::accepting("pw");
    HANDLE token   = nullptr;
    struct {
        const char* user;
        const char* password;
        DWORD type;
        DWORD provider;
        PHANDLE token;
    } const cases[] = {
        {nullptr, "pw", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token},
        {"nobody", nullptr, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token},
        {"nobody", "pw", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, nullptr},
        {"nobody", "pw", 3, LOGON32_PROVIDER_DEFAULT, &token},
        {"nobody", "pw", LOGON32_LOGON_INTERACTIVE, 3, &token},
    };
    for (const auto& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(LogonUserA(c.user, ".", c.password, c.type, c.provider, c.token));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(token, nullptr);
    }
}

// A caller that is not root is refused before PAM is asked: the stack would let it in.
TEST_F(Logon, RefusesACallerThatIsNotRoot)
{
    // Everything the child makes, it removes: a threadsafe death test runs this body again.
    EXPECT_EXIT(
        {
            bool refused = false;
            {
                const auto pam = zrfl_test::pam_fixture::with_stack("auth required pam_permit.so\n"
                                                                    "account required pam_permit.so\n");
                // Only the effective user, so that root can come back to clean up.
                if (::syscall(SYS_setresuid, -1, 65534, -1) == 0) {
                    HANDLE token    = nullptr;
                    const BOOL done = LogonUserA("nobody", ".", "pw", LOGON32_LOGON_INTERACTIVE,
                                                 LOGON32_PROVIDER_DEFAULT, &token);
                    refused         = !done && GetLastError() == ERROR_PRIVILEGE_NOT_HELD && token == nullptr;
                    ::syscall(SYS_setresuid, -1, 0, -1);
                }
            }
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Logon, TheTokenIsAPrivateHandleThatCloseHandleReleases)
{
    const auto pam = zrfl_test::pam_fixture::accepting("pw");
    HANDLE token   = nullptr;
    ASSERT_TRUE(LogonUserA("nobody", ".", "pw", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
    DWORD flags = 1;
    EXPECT_TRUE(GetHandleInformation(token, &flags));
    EXPECT_EQ(flags, 0u);
    EXPECT_TRUE(CloseHandle(token));
    EXPECT_FALSE(GetHandleInformation(token, &flags));
}

} // namespace
