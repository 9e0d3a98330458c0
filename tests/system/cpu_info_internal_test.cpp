// Processor details over replaced system queries: counting, failures, fallback and logging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

#include "fl/except/anonymous_internal_exception.hpp"
#include "fl/log/testable_admin.hpp"
#include "fl/system/cpu_info_queries.hpp"

namespace {

namespace system = foundation::core::system;
namespace log    = foundation::core::log;
using system::CpuInfo;
using system::detail::cpu_info_access;
using system::detail::system_queries;
using system_failure =
    foundation::core::except::detail::AnonymousInternalException<boost::system::system_error>;

// A machine of 4 cores with 2 threads each, 3 processors available, 2400 MHz; each query can be
// made to fail with a given error.
struct fake_machine {
    static DWORD topology_error, affinity_error, power_error;
    static int topology_calls;

    static BOOL topology(LOGICAL_PROCESSOR_RELATIONSHIP, PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer,
                         DWORD* length) noexcept
    {
        ++topology_calls;
        if (topology_error != 0) {
            SetLastError(topology_error);
            return FALSE;
        }
        return zrpal_fixture(buffer, length);
    }
    static BOOL zrpal_fixture(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer, DWORD* length) noexcept
    {
        const DWORD size = sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX);
        if (buffer == nullptr || *length < 5 * size) {
            *length = 5 * size;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        for (int i = 0; i < 4; ++i) {
            buffer[i].Relationship = RelationProcessorCore;
            buffer[i].Size         = size;
        }
        buffer[4].Relationship                            = RelationGroup;
        buffer[4].Size                                    = size;
        buffer[4].Group.ActiveGroupCount                  = 1;
        buffer[4].Group.GroupInfo[0].ActiveProcessorCount = 8;
        *length                                           = 5 * size;
        return TRUE;
    }
    static BOOL affinity(HANDLE, PDWORD_PTR process, PDWORD_PTR machine) noexcept
    {
        if (affinity_error != 0) {
            SetLastError(affinity_error);
            return FALSE;
        }
        *process = 0x13;
        *machine = 0xFF;
        return TRUE;
    }
    static void info(LPSYSTEM_INFO info) noexcept
    {
        *info                      = SYSTEM_INFO{};
        info->dwNumberOfProcessors = 8;
    }
    static NTSTATUS power(POWER_INFORMATION_LEVEL, PVOID, ULONG, PVOID out, ULONG length) noexcept
    {
        if (power_error != 0 || length < 8 * sizeof(PROCESSOR_POWER_INFORMATION)) {
            SetLastError(power_error);
            return STATUS_UNSUCCESSFUL;
        }
        auto* records = static_cast<PROCESSOR_POWER_INFORMATION*>(out);
        for (ULONG i = 0; i < 8; ++i)
            records[i] = PROCESSOR_POWER_INFORMATION{i, 2400, 0, 2400, 0, 0};
        return STATUS_SUCCESS;
    }
    static constexpr system_queries queries{&topology, &affinity, &info, &power};
};
DWORD fake_machine::topology_error = 0;
DWORD fake_machine::affinity_error = 0;
DWORD fake_machine::power_error    = 0;
int fake_machine::topology_calls   = 0;

class CpuInfoRefresh : public ::testing::Test {
protected:
    CpuInfoRefresh()
    {
        fake_machine::topology_error = fake_machine::affinity_error = fake_machine::power_error = 0;
        admin->set_enable_specification("fl::log::diagnostic", "");
        admin->capture_output(captured);
    }
    ~CpuInfoRefresh() override
    {
        admin->release_output(captured);
        admin->set_enable_specification("fl::log::diagnostic", "");
    }
    void enable(const char* kinds)
    {
        admin->set_enable_specification("fl::log::diagnostic",
                                        std::string("foundation::core::system::CpuInfo=") + kinds);
    }
    std::string lines() const { return captured->str(); }

    boost::shared_ptr<log::detail::testable_admin> admin = log::detail::testable_admin::get();
    boost::shared_ptr<std::ostringstream> captured       = boost::make_shared<std::ostringstream>();
};

TEST_F(CpuInfoRefresh, RefreshCountsTheMachineAndLogsItsDetails)
{
    enable("info");
    CpuInfo info;
    EXPECT_FALSE(info.valid());
    fake_machine::topology_calls = 0;
    cpu_info_access::refresh(info, fake_machine::queries);
    EXPECT_EQ(fake_machine::topology_calls, 2) << "asked for the length, then filled";
    EXPECT_EQ(info.pCores(), 4u);
    EXPECT_EQ(info.lCores(), 8u);
    EXPECT_EQ(info.aCores(), 3u);
    EXPECT_TRUE(info.hyperthreaded());
    EXPECT_TRUE(info.frequencyAvailable());
    EXPECT_EQ(info.frequency(), 2400000000u);
    EXPECT_TRUE(info.valid());
    EXPECT_THAT(lines(),
                ::testing::EndsWith(" foundation::core::system::CpuInfo I  details.pCores=4 "
                                    "details.lCores=8 details.aCores=3 details.hyperthreaded=true "
                                    "details.frequencyAvailable=true details.frequency=2400000000\n"));

    enable("warning");
    captured->str("");
    cpu_info_access::refresh(info, fake_machine::queries);
    EXPECT_EQ(lines(), "") << "with the info kind disabled nothing is logged";
}

TEST_F(CpuInfoRefresh, AFailedQueryIsItsSystemErrorLoggedAndRethrown)
{
    enable("info,event");
    const struct {
        DWORD* error;
        const char* function;
    } cases[] = {
        {&fake_machine::topology_error, "foundation::core::system::windows::computeNumberOfCores"},
        {&fake_machine::affinity_error, "foundation::core::system::windows::computeAvailableCores"},
        // A clock source that exists but cannot be read fails the refresh too.
        {&fake_machine::power_error, "foundation::core::system::windows::getMaximumProcessorFrequencyImpl"},
    };
    for (const auto& c : cases) {
        CpuInfo info;
        cpu_info_access::refresh(info, fake_machine::queries);
        *c.error = ERROR_ACCESS_DENIED;
        captured->str("");
        try {
            cpu_info_access::refresh(info, fake_machine::queries);
            ADD_FAILURE() << c.function;
        } catch (const system_failure& e) {
            EXPECT_EQ(e.code().value(), static_cast<int>(ERROR_ACCESS_DENIED));
            EXPECT_THAT(e.what(), ::testing::StartsWith(std::string(c.function) + ": "));
        }
        EXPECT_FALSE(info.valid());
        EXPECT_EQ(info.lCores(), 8u) << "the previous values stay";
        EXPECT_THAT(lines(), ::testing::HasSubstr(" foundation::core::system::CpuInfo V Exception caught: "));
        EXPECT_THAT(lines(), ::testing::HasSubstr(c.function));
        *c.error = 0;
    }
}

TEST_F(CpuInfoRefresh, AFailedFrequencyQueryReportsItsErrorNeverSuccess)
{
    for (const DWORD error : {ERROR_NOT_SUPPORTED, ERROR_SUCCESS}) {
        fake_machine::power_error = error == ERROR_SUCCESS ? 0 : error;
        // A query that fails without setting an error at all.
        auto queries              = fake_machine::queries;
        queries.power_information = [](POWER_INFORMATION_LEVEL, PVOID, ULONG, PVOID,
                                       ULONG) noexcept -> NTSTATUS {
            if (fake_machine::power_error == 0)
                SetLastError(ERROR_SUCCESS);
            else
                SetLastError(fake_machine::power_error);
            return STATUS_UNSUCCESSFUL;
        };
        try {
            system::windows::getMaximumProcessorFrequencyImpl(queries);
            ADD_FAILURE();
        } catch (const system_failure& e) {
            EXPECT_NE(e.code().value(), 0) << "never code 0";
            EXPECT_THAT(e.what(),
                        ::testing::StartsWith(
                            "foundation::core::system::windows::getMaximumProcessorFrequencyImpl: "));
        }
        CpuInfo info;
        cpu_info_access::refresh(info, queries);
        EXPECT_TRUE(info.valid()) << "a machine without a clock source is no failed refresh";
        EXPECT_FALSE(info.frequencyAvailable());
        EXPECT_EQ(info.frequency(), 0u);
    }
}

TEST_F(CpuInfoRefresh, TheNonThrowingRefreshFallsBackAndLogsTwoLines)
{
    enable("event,error");
    CpuInfo info;
    fake_machine::topology_error = ERROR_INVALID_DATA;
    cpu_info_access::refresh(info, fake_machine::queries, std::nothrow);
    const std::uint64_t fallback = std::thread::hardware_concurrency();
    EXPECT_EQ(info.pCores(), fallback);
    EXPECT_EQ(info.lCores(), fallback);
    EXPECT_EQ(info.aCores(), fallback);
    EXPECT_FALSE(info.hyperthreaded());
    EXPECT_FALSE(info.frequencyAvailable());
    EXPECT_EQ(info.frequency(), 0u);
    EXPECT_FALSE(info.valid());
    EXPECT_THAT(lines(), ::testing::HasSubstr(" V Exception caught: "));
    EXPECT_THAT(lines(),
                ::testing::EndsWith(
                    " foundation::core::system::CpuInfo E CPU details invariants are broken; assuming "
                    "fallback values\n"));

    fake_machine::topology_error = 0;
    cpu_info_access::refresh(info, fake_machine::queries, std::nothrow);
    EXPECT_TRUE(info.valid());
    EXPECT_EQ(info.lCores(), 8u);
}

TEST_F(CpuInfoRefresh, ComparesTheCountsTheFrequencyAndTheFlagOnly)
{
    CpuInfo a, b;
    cpu_info_access::details(a) = {2400, 4, 8, 8, true, true, true};
    cpu_info_access::details(b) = {2400, 4, 8, 8, true, false, false};
    EXPECT_TRUE(a == b) << "frequencyAvailable and valid are not compared";
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a == a);
    const CpuInfo::Details changes[] = {{2401, 4, 8, 8, true, true, true},
                                        {2400, 5, 8, 8, true, true, true},
                                        {2400, 4, 9, 8, true, true, true},
                                        {2400, 4, 8, 7, true, true, true},
                                        {2400, 4, 8, 8, false, true, true}};
    for (const auto& d : changes) {
        cpu_info_access::details(b) = d;
        EXPECT_TRUE(a != b);
    }
}

TEST_F(CpuInfoRefresh, AvailableConcurrencyIsTheSmallerCountAndAtLeastOne)
{
    const struct {
        std::uint64_t a, l, p, logical, physical;
    } cases[] = {{4, 8, 4, 4, 4}, {16, 8, 4, 8, 4}, {2, 8, 4, 2, 2}, {0, 0, 0, 1, 1}, {3, 0, 0, 1, 1}};
    for (const auto& c : cases) {
        CpuInfo info;
        cpu_info_access::details(info) = {0, c.p, c.l, c.a, false, false, false};
        EXPECT_EQ(system::getAvailableConcurrency(info, true), c.logical);
        EXPECT_EQ(system::getAvailableConcurrency(info, false), c.physical);
    }
}

} // namespace
