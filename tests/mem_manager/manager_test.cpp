// The memory manager as a process builds it from VELDAR_MEM_MGR: each case runs in a child of its
// own (this program again, with the environment of the case), with and without the memory-event
// library preloaded as the process's heap.
#include "fl/mem/manager.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "child_process.hpp"
#include "failing_heap.hpp"
#include "fl/except/bad_alloc.hpp"
#include "fl/mem/aligned_heap.hpp"
#include "fl/mem/manager_impl.hpp"
#include "sanitizers.hpp"

namespace {

namespace mem = foundation::core::mem;
using feature = mem::manager::feature;

using zrfl_test::in_child;

// The features as the child reports them: a '1' or '0' per feature, in order.
std::string feature_bits()
{
    std::string bits;
    for (enum feature::type t : mem::manager::get_feature_types())
        bits += mem::manager::get_feature(t) ? '1' : '0';
    return bits;
}

// Child entry: the start-up report, written twice, the features and whether the variable is gone.
TEST(ManagerChild, Report)
{
    if (!in_child())
        GTEST_SKIP() << "run by the tests below";
    std::ostringstream once, twice;
    mem::manager::write_startup_log(once);
    mem::manager::write_startup_log(twice);
    mem::manager::write_startup_log(twice);
    std::string out = once.str();
    out += "features=" + feature_bits() + "\n";
    out += twice.str() == once.str() + once.str() ? "twice=same\n" : "twice=different\n";
    out += std::getenv("VELDAR_MEM_MGR") == nullptr ? "variable=removed\n" : "variable=present\n";
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(0);
}

// Child entry: what a failed operator new throws once the manager is built.
TEST(ManagerChild, FailedNew)
{
    if (!in_child())
        GTEST_SKIP() << "run by the tests below";
    mem::manager::get_feature(feature::new_handler);
    volatile std::size_t huge = std::size_t{1} << 62;
    const char* thrown        = "nothing";
    try {
        // The scalar form, which this program's operator new serves (a sanitizer serves the others).
        zrfl_test::kept_block = static_cast<char*>(::operator new(huge));
        ::operator delete(zrfl_test::kept_block);
    } catch (const foundation::core::except::detail::bad_alloc_impl& e) {
        thrown = std::string(e.what()) == "bad allocation" ? "library" : "library, wrong text";
    } catch (const std::bad_alloc&) {
        thrown = "std";
    }
    std::fprintf(stderr, "thrown=%s\n", thrown);
    std::fflush(stderr);
    std::_Exit(0);
}

const char* const prefix = "MEMORY MANAGEMENT: ";

// A report line whose status depends on the memory-event library: "ENABLED" with it, "NOT AVAILABLE"
// without it, where the line says "@".
struct report_case {
    const char* options; // null: unset
    std::vector<const char*> report;
    const char* features_without;
    const char* features_with;
};

// Features, in order: aligncheck callcounters calltiming integcheck leakcheck newhandler observation
// pooling leak_sanitizer.
const std::vector<report_case>& report_cases()
{
    static const std::vector<report_case> cases = {
        {nullptr, {}, "000000010", "000000010"},
        {"", {}, "000000010", "000000010"},
        {"release", {"using options 'release'"}, "000000010", "000000010"},
        {",default,", {"using options ',default,'"}, "000000010", "000000010"},
        {"off", {"using options 'off'", "pooling is DISABLED"}, "000000000", "000000000"},
        {"leakcheck",
         {"using options 'leakcheck'", "leak_checking is @", "observation is @", "pooling is DISABLED"},
         "000000000",
         "000010100"},
        {"release,leakcheck",
         {"using options 'release,leakcheck'", "leak_checking is @", "observation is @"},
         "000000010",
         "000010110"},
        // An unknown word uses up the first place.
        {"bogus,leakcheck",
         {"using options 'bogus,leakcheck'", "unrecognized option 'bogus'", "leak_checking is @",
          "observation is @"},
         "000000010",
         "000010110"},
        {"leakcheck,debug",
         {"using options 'leakcheck,debug'", "option 'debug' must be listed first", "leak_checking is @",
          "observation is @", "pooling is DISABLED"},
         "000000000",
         "000010100"},
        {"debug",
         {"using options 'debug'", "alignment_checking is ENABLED", "integrity_checking is ENABLED",
          "leak_checking is @", "new_handler is ENABLED", "observation is @", "pooling is DISABLED"},
         "100101000",
         "100111100"},
        {"fastdebug",
         {"using options 'fastdebug'", "alignment_checking is ENABLED", "new_handler is ENABLED",
          "observation is @", "pooling is DISABLED"},
         "100001000",
         "100001100"},
        // "profile" is an option, not a mode.
        {"debug,profile",
         {"using options 'debug,profile'", "alignment_checking is ENABLED", "call_counters is NOT AVAILABLE",
          "call_timing is NOT AVAILABLE", "integrity_checking is ENABLED", "leak_checking is @",
          "new_handler is ENABLED", "observation is @", "pooling is DISABLED"},
         "100101000",
         "100111100"},
        {"profile",
         {"using options 'profile'", "call_counters is NOT AVAILABLE", "call_timing is NOT AVAILABLE",
          "observation is @", "pooling is DISABLED"},
         "000000000",
         "000000100"},
        // A blank after a comma belongs to the next word; two commas act as one.
        {"release, leakcheck",
         {"using options 'release, leakcheck'", "unrecognized option ' leakcheck'"},
         "000000010",
         "000000010"},
        {"debug,,noobservation",
         {"using options 'debug,,noobservation'", "alignment_checking is ENABLED",
          "integrity_checking is ENABLED", "new_handler is ENABLED", "pooling is DISABLED"},
         "100101000",
         "100101000"},
        {"Debug", {"using options 'Debug'", "unrecognized option 'Debug'"}, "000000010", "000000010"},
        {"nopooling,leak_sanitizer,%1%",
         {"using options 'nopooling,leak_sanitizer,%1%'", "unrecognized option '%1%'", "pooling is DISABLED",
          "leak_sanitizer is ENABLED"},
         "000000001",
         "000000001"},
    };
    return cases;
}

std::string expected_child_text(const std::vector<const char*>& report, bool with_library,
                                const char* features)
{
    std::string out;
    for (std::string line : report) {
        const std::string::size_type at = line.find('@');
        if (at != std::string::npos)
            line.replace(at, 1, with_library ? "ENABLED" : "NOT AVAILABLE");
        out += prefix + line + "\n";
    }
    return out + "features=" + features + "\ntwice=same\nvariable=removed\n";
}

void expect_reports(bool with_library)
{
    for (const report_case& c : report_cases()) {
        std::vector<std::string> environment = {zrfl_test::child_entry()};
        if (c.options != nullptr)
            environment.push_back(std::string("VELDAR_MEM_MGR=") + c.options);
        if (with_library)
            environment.push_back(std::string("LD_PRELOAD=") + ZRTEV_PATH);
        const zrfl_test::child_result r = zrfl_test::run_child("ManagerChild.Report", environment);
        const char* options             = c.options != nullptr ? c.options : "(unset)";
        ASSERT_TRUE(r.exited) << options << ": signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.exit_code, 0) << options;
        EXPECT_EQ(r.err, expected_child_text(c.report, with_library,
                                             with_library ? c.features_with : c.features_without))
            << options;
    }
}

TEST(Manager, ReportsTheOptionsAndTheFeaturesWithoutTheHeapLibrary)
{
    expect_reports(false);
}

TEST(Manager, ReportsTheOptionsAndTheFeaturesWithTheHeapLibrary)
{
    if (zrfl_test::under_any_sanitizer)
        GTEST_SKIP() << "a sanitizer's heap cannot be replaced by the memory-event library";
    expect_reports(true);
}

TEST(Manager, ReportsAnAlignmentOtherThan32)
{
    const zrfl_test::child_result r = zrfl_test::run_child(
        "ManagerChild.Report", {zrfl_test::child_entry(), "ZR_ALIGNED_HEAP_ALIGNMENT=64"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.err, expected_child_text({"aligned_heap alignment is 64 bytes"}, false, "000000010"));
}

std::vector<std::string> allowing_failed_allocations(std::vector<std::string> environment)
{
    // The sanitizers end the program on an impossible size unless told to answer null.
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* now = std::getenv(name);
        environment.push_back(std::string(name) + "=" +
                              (now != nullptr ? std::string(now) + ":" : std::string()) +
                              "allocator_may_return_null=1");
    }
    return environment;
}

TEST(Manager, FailedNewThrowsTheLibrarysOutOfMemoryExceptionWithTheNewHandlerOption)
{
    struct Case {
        const char* options;
        const char* thrown;
    };
    const Case cases[] = {
        {"newhandler", "library"}, {"debug", "library"}, {"release", "std"}, {"off", "std"}};
    for (const Case& c : cases) {
        const zrfl_test::child_result r =
            zrfl_test::run_child("ManagerChild.FailedNew",
                                 allowing_failed_allocations(
                                     {zrfl_test::child_entry(), std::string("VELDAR_MEM_MGR=") + c.options}));
        ASSERT_TRUE(r.exited) << c.options << ": signal " << r.signal << "\n" << r.err;
        // A sanitizer warns of the failed allocation first.
        const std::string::size_type result = r.err.rfind("thrown=");
        ASSERT_NE(result, std::string::npos) << c.options << "\n" << r.err;
        EXPECT_EQ(r.err.substr(result), std::string("thrown=") + c.thrown + "\n") << c.options;
    }
}

TEST(Manager, FeaturesOutsideTheEnumerationAreOutOfRange)
{
    for (std::uint32_t value : {9u, 10u, 0x7fffffffu, 0xffffffffu})
        EXPECT_THROW(mem::manager::get_feature(static_cast<enum feature::type>(value)), std::out_of_range)
            << value;
    const std::vector<enum feature::type> types = mem::manager::get_feature_types();
    ASSERT_EQ(types.size(), 9u);
    for (std::uint32_t t = 0; t < types.size(); ++t) {
        EXPECT_EQ(types[t], t);
        const feature& f = mem::manager::get_feature(types[t]);
        EXPECT_EQ(f.type(), types[t]);
        EXPECT_EQ(&f, &mem::manager::get_feature(types[t])) << "the same feature object every time";
    }
    EXPECT_EQ(mem::manager::get_feature(feature::leak_sanitizer).name(), "leak_sanitizer");
    EXPECT_NE(mem::aligned_heap::instance, nullptr);
}

TEST(Manager, ThreadNewHandlerIsPerThreadAndStartsUnset)
{
    mem::manager& m = mem::detail::manager_instance();
    std::thread([&] {
        EXPECT_FALSE(m.set_thread_new_handler(true));
        EXPECT_TRUE(m.set_thread_new_handler(true));
        std::thread([&] { EXPECT_FALSE(m.set_thread_new_handler(false)) << "a new thread has none"; }).join();
        EXPECT_TRUE(m.set_thread_new_handler(false));
        EXPECT_FALSE(m.set_thread_new_handler(false));
    }).join();
}

} // namespace
