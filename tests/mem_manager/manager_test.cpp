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
#include "fl/except/bad_alloc.hpp"
#include "fl/mem/aligned_heap.hpp"
#include "fl/mem/manager_impl.hpp"
#include "sanitizers.hpp"

namespace {

namespace mem = foundation::core::mem;
using feature = mem::manager::feature;

// Its presence in the environment marks a process as a child; the value is not looked at.
constexpr const char* child_switch = "ZRFL_MANAGER_CHILD";

bool in_child()
{
    return std::getenv(child_switch) != nullptr;
}

// The features as the child reports them: a '1' or '0' per feature, in order.
std::string feature_bits()
{
    std::string bits;
    // The enum keyword is needed because feature also has a member function called type, which
    // hides the enumeration's plain name.
    for (enum feature::type t : mem::manager::get_feature_types())
        bits += mem::manager::get_feature(t) ? '1' : '0';
    return bits;
}

// Child entry: the start-up report, written twice, the features and whether the variable is gone.
TEST(ManagerChild, Report)
{
    // Without this an ordinary run of all tests would get to the _Exit below, which ends the whole
    // program and not just this test.
    if (!in_child())
        GTEST_SKIP() << "run by the tests below";
    // The second stream takes the report two times in a row. It must equal the first text doubled,
    // which shows that writing the report neither uses it up nor changes it.
    std::ostringstream once, twice;
    mem::manager::write_startup_log(once);
    mem::manager::write_startup_log(twice);
    mem::manager::write_startup_log(twice);
    std::string out = once.str();
    out += "features=" + feature_bits() + "\n";
    out += twice.str() == once.str() + once.str() ? "twice=same\n" : "twice=different\n";
    // A child that was started without the variable prints "removed" as well, so the unset case
    // can share the expected text of the others.
    out += std::getenv("VELDAR_MEM_MGR") == nullptr ? "variable=removed\n" : "variable=present\n";
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    // _Exit runs no static destructors and no atexit functions, so none of them can add to the
    // text that the parent compares as a whole.
    std::_Exit(0);
}

// Keeps the compiler from eliding an allocation.
char* volatile kept = nullptr;

// Child entry: what a failed operator new throws once the manager is built.
TEST(ManagerChild, FailedNew)
{
    if (!in_child())
        GTEST_SKIP() << "run by the tests below";
    // Asked for its side effect: the first use builds the manager, and with it the new handler,
    // before the allocation below fails. The answer is not needed.
    mem::manager::get_feature(feature::new_handler);
    // 2^62 still fits a 64-bit ptrdiff_t, so the request gets as far as operator new and is not
    // refused as a bad array length, yet no address space can hold it. Volatile keeps the compiler
    // from knowing the size in advance.
    volatile std::size_t huge = std::size_t{1} << 62;
    // Stays "nothing" if the allocation returns, which matches no case of the parent.
    const char* thrown        = "nothing";
    // The library's own type is tried first, so that "std" is left for a bad_alloc of some other
    // type.
    try {
        kept = new char[huge];
        delete[] kept;
    } catch (const foundation::core::except::detail::bad_alloc_impl& e) {
        // A wrong text gets an answer of its own, so the parent's failure message tells it from a
        // wrong exception type.
        thrown = std::string(e.what()) == "bad allocation" ? "library" : "library, wrong text";
    } catch (const std::bad_alloc&) {
        thrown = "std";
    }
    std::fprintf(stderr, "thrown=%s\n", thrown);
    std::fflush(stderr);
    std::_Exit(0);
}

const char* const prefix = "MEMORY MANAGEMENT: ";

// Gives each text the prefix and a line end: lines({"pooling is DISABLED"}) is "MEMORY MANAGEMENT:
// pooling is DISABLED\n". The texts must be in the order in which the report writes them.
std::string lines(std::initializer_list<const char*> texts)
{
    std::string out;
    for (const char* text : texts)
        out += std::string(prefix) + text + "\n";
    return out;
}

// The dynamic loader reads LD_PRELOAD before main, so the library has to be named in the
// environment the child starts with; the child could not load it as its heap later.
std::vector<std::string> with_heap_library(std::vector<std::string> environment)
{
    environment.push_back(std::string("LD_PRELOAD=") + ZRTEV_PATH);
    return environment;
}

// One value of the variable with two expected results, because leak checking and observation work
// only with the memory-event library as the heap. Without it they are reported as not available
// and read as '0'.
struct report_case {
    const char* options; // null: unset
    std::string without_library, with_library;
    const char* features_without;
    const char* features_with;
};

// Features, in order: aligncheck callcounters calltiming integcheck leakcheck newhandler observation
// pooling leak_sanitizer.
const std::vector<report_case>& report_cases()
{
    // The first word picks the starting point. A word for a single feature starts from everything
    // off, so "leakcheck" alone loses pooling, while "release,leakcheck" keeps it. An unknown
    // first word, as in "bogus,leakcheck", leaves the defaults, pooling included. "debug" must
    // come first, but "profile" may follow it. The counters and the timing are not available even
    // with the library. In these cases pooling has a line only when it is off, and the other
    // features only when they were asked for.
    static const std::vector<report_case> cases = {
        {nullptr, "", "", "000000010", "000000010"},
        {"", "", "", "000000010", "000000010"},
        {"release", lines({"using options 'release'"}), lines({"using options 'release'"}), "000000010",
         "000000010"},
        {",default,", lines({"using options ',default,'"}), lines({"using options ',default,'"}), "000000010",
         "000000010"},
        {"off", lines({"using options 'off'", "pooling is DISABLED"}),
         lines({"using options 'off'", "pooling is DISABLED"}), "000000000", "000000000"},
        {"leakcheck",
         lines({"using options 'leakcheck'", "leak_checking is NOT AVAILABLE", "observation is NOT AVAILABLE",
                "pooling is DISABLED"}),
         lines({"using options 'leakcheck'", "leak_checking is ENABLED", "observation is ENABLED",
                "pooling is DISABLED"}),
         "000000000", "000010100"},
        {"release,leakcheck",
         lines({"using options 'release,leakcheck'", "leak_checking is NOT AVAILABLE",
                "observation is NOT AVAILABLE"}),
         lines({"using options 'release,leakcheck'", "leak_checking is ENABLED", "observation is ENABLED"}),
         "000000010", "000010110"},
        {"bogus,leakcheck",
         lines({"using options 'bogus,leakcheck'", "unrecognized option 'bogus'",
                "leak_checking is NOT AVAILABLE", "observation is NOT AVAILABLE"}),
         lines({"using options 'bogus,leakcheck'", "unrecognized option 'bogus'", "leak_checking is ENABLED",
                "observation is ENABLED"}),
         "000000010", "000010110"},
        {"leakcheck,debug",
         lines({"using options 'leakcheck,debug'", "option 'debug' must be listed first",
                "leak_checking is NOT AVAILABLE", "observation is NOT AVAILABLE", "pooling is DISABLED"}),
         lines({"using options 'leakcheck,debug'", "option 'debug' must be listed first",
                "leak_checking is ENABLED", "observation is ENABLED", "pooling is DISABLED"}),
         "000000000", "000010100"},
        {"debug",
         lines({"using options 'debug'", "alignment_checking is ENABLED", "integrity_checking is ENABLED",
                "leak_checking is NOT AVAILABLE", "new_handler is ENABLED", "observation is NOT AVAILABLE",
                "pooling is DISABLED"}),
         lines({"using options 'debug'", "alignment_checking is ENABLED", "integrity_checking is ENABLED",
                "leak_checking is ENABLED", "new_handler is ENABLED", "observation is ENABLED",
                "pooling is DISABLED"}),
         "100101000", "100111100"},
        {"fastdebug",
         lines({"using options 'fastdebug'", "alignment_checking is ENABLED", "new_handler is ENABLED",
                "observation is NOT AVAILABLE", "pooling is DISABLED"}),
         lines({"using options 'fastdebug'", "alignment_checking is ENABLED", "new_handler is ENABLED",
                "observation is ENABLED", "pooling is DISABLED"}),
         "100001000", "100001100"},
        {"debug,profile",
         lines({"using options 'debug,profile'", "alignment_checking is ENABLED",
                "call_counters is NOT AVAILABLE", "call_timing is NOT AVAILABLE",
                "integrity_checking is ENABLED", "leak_checking is NOT AVAILABLE", "new_handler is ENABLED",
                "observation is NOT AVAILABLE", "pooling is DISABLED"}),
         lines({"using options 'debug,profile'", "alignment_checking is ENABLED",
                "call_counters is NOT AVAILABLE", "call_timing is NOT AVAILABLE",
                "integrity_checking is ENABLED", "leak_checking is ENABLED", "new_handler is ENABLED",
                "observation is ENABLED", "pooling is DISABLED"}),
         "100101000", "100111100"},
        {"profile",
         lines({"using options 'profile'", "call_counters is NOT AVAILABLE", "call_timing is NOT AVAILABLE",
                "observation is NOT AVAILABLE", "pooling is DISABLED"}),
         lines({"using options 'profile'", "call_counters is NOT AVAILABLE", "call_timing is NOT AVAILABLE",
                "observation is ENABLED", "pooling is DISABLED"}),
         "000000000", "000000100"},
        // A blank after a comma belongs to the next word; two commas act as one.
        {"release, leakcheck",
         lines({"using options 'release, leakcheck'", "unrecognized option ' leakcheck'"}),
         lines({"using options 'release, leakcheck'", "unrecognized option ' leakcheck'"}), "000000010",
         "000000010"},
        {"debug,,noobservation",
         lines({"using options 'debug,,noobservation'", "alignment_checking is ENABLED",
                "integrity_checking is ENABLED", "new_handler is ENABLED", "pooling is DISABLED"}),
         lines({"using options 'debug,,noobservation'", "alignment_checking is ENABLED",
                "integrity_checking is ENABLED", "new_handler is ENABLED", "pooling is DISABLED"}),
         "100101000", "100101000"},
        {"Debug", lines({"using options 'Debug'", "unrecognized option 'Debug'"}),
         lines({"using options 'Debug'", "unrecognized option 'Debug'"}), "000000010", "000000010"},
        {"nopooling,leak_sanitizer,%1%",
         lines({"using options 'nopooling,leak_sanitizer,%1%'", "unrecognized option '%1%'",
                "pooling is DISABLED", "leak_sanitizer is ENABLED"}),
         lines({"using options 'nopooling,leak_sanitizer,%1%'", "unrecognized option '%1%'",
                "pooling is DISABLED", "leak_sanitizer is ENABLED"}),
         "000000001", "000000001"},
    };
    return cases;
}

// The last two lines are the same for every case: a repeatable report and a removed variable do
// not depend on the options.
std::string expected_child_text(const std::string& report, const char* features)
{
    return report + "features=" + features + "\ntwice=same\nvariable=removed\n";
}

std::vector<std::string> environment_of(const report_case& c)
{
    std::vector<std::string> environment = {std::string(child_switch) + "=1"};
    // Null adds no entry, while "" adds "VELDAR_MEM_MGR=", a variable that is set but empty. Both
    // have a case, and both must give an empty report.
    if (c.options != nullptr)
        environment.push_back(std::string("VELDAR_MEM_MGR=") + c.options);
    return environment;
}

TEST(Manager, ReportsTheOptionsAndTheFeaturesWithoutTheHeapLibrary)
{
    for (const report_case& c : report_cases()) {
        const zrfl_test::child_result r = zrfl_test::run_child("ManagerChild.Report", environment_of(c));
        // A null pointer must not be streamed as text, so the unset case gets a label for the
        // failure messages.
        const char* options             = c.options != nullptr ? c.options : "(unset)";
        // The exit code means something only if the child ended by itself. A child killed by a
        // signal ends the test here, and the remaining cases are not run.
        ASSERT_TRUE(r.exited) << options << ": signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.exit_code, 0) << options;
        EXPECT_EQ(r.err, expected_child_text(c.without_library, c.features_without)) << options;
    }
}

TEST(Manager, ReportsTheOptionsAndTheFeaturesWithTheHeapLibrary)
{
    if (zrfl_test::under_any_sanitizer)
        GTEST_SKIP() << "a sanitizer's heap cannot be replaced by the memory-event library";
    for (const report_case& c : report_cases()) {
        const zrfl_test::child_result r =
            zrfl_test::run_child("ManagerChild.Report", with_heap_library(environment_of(c)));
        const char* options = c.options != nullptr ? c.options : "(unset)";
        ASSERT_TRUE(r.exited) << options << ": signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.exit_code, 0) << options;
        // The whole error output is compared, so the preloaded library must not write anything of
        // its own there either.
        EXPECT_EQ(r.err, expected_child_text(c.with_library, c.features_with)) << options;
    }
}

TEST(Manager, ReportsAnAlignmentOtherThan32)
{
    // No options are given, so there is no "using options" line and the features are the defaults;
    // the alignment line appears all the same. The cases above, which do not set an alignment,
    // expect no such line.
    const zrfl_test::child_result r = zrfl_test::run_child(
        "ManagerChild.Report", {std::string(child_switch) + "=1", "ZR_ALIGNED_HEAP_ALIGNMENT=64"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.err, expected_child_text(lines({"aligned_heap alignment is 64 bytes"}), "000000010"));
}

std::vector<std::string> allowing_failed_allocations(std::vector<std::string> environment)
{
    // The sanitizers end the program on an impossible size unless told to answer null.
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* now = std::getenv(name);
        // An existing value is kept and the new setting goes after a colon, so the options of the
        // test run still hold in the child: "detect_leaks=0" becomes
        // "detect_leaks=0:allocator_may_return_null=1". Without a sanitizer nothing reads these
        // variables.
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
    // "debug" counts as a case with the handler because that mode switches new_handler on.
    // "release" and "off" leave it off, and the standard exception comes through.
    const Case cases[] = {
        {"newhandler", "library"}, {"debug", "library"}, {"release", "std"}, {"off", "std"}};
    for (const Case& c : cases) {
        const zrfl_test::child_result r =
            zrfl_test::run_child("ManagerChild.FailedNew",
                                 allowing_failed_allocations({std::string(child_switch) + "=1",
                                                              std::string("VELDAR_MEM_MGR=") + c.options}));
        ASSERT_TRUE(r.exited) << c.options << ": signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.err, std::string("thrown=") + c.thrown + "\n") << c.options;
    }
}

TEST(Manager, FeaturesOutsideTheEnumerationAreOutOfRange)
{
    // 9 is the first value past the enumeration. The two large ones lie on either side of the sign
    // bit, where an index taken as signed would turn negative and could slip past a check of the
    // upper bound alone.
    for (std::uint32_t value : {9u, 10u, 0x7fffffffu, 0xffffffffu})
        EXPECT_THROW(mem::manager::get_feature(static_cast<enum feature::type>(value)), std::out_of_range)
            << value;
    const std::vector<enum feature::type> types = mem::manager::get_feature_types();
    ASSERT_EQ(types.size(), 9u);
    for (std::uint32_t t = 0; t < types.size(); ++t) {
        // Each enumerator equals its place in the list, and the feature strings of this file rely
        // on that order.
        EXPECT_EQ(types[t], t);
        const feature& f = mem::manager::get_feature(types[t]);
        EXPECT_EQ(f.type(), types[t]);
        // Comparing addresses shows that a reference to a feature may be kept and does not point
        // to a copy made for one call.
        EXPECT_EQ(&f, &mem::manager::get_feature(types[t])) << "the same feature object every time";
    }
    EXPECT_EQ(mem::manager::get_feature(feature::leak_sanitizer).name(), "leak_sanitizer");
    EXPECT_NE(mem::aligned_heap::instance, nullptr);
}

TEST(Manager, ThreadNewHandlerIsPerThreadAndStartsUnset)
{
    mem::manager& m = mem::detail::manager_instance();
    // The test runs in a thread of its own, so the setting starts unset whatever other tests did,
    // and the main thread's setting is not touched. Each call returns the setting it replaces: the
    // first finds it off, the second on.
    std::thread([&] {
        EXPECT_FALSE(m.set_thread_new_handler(true));
        EXPECT_TRUE(m.set_thread_new_handler(true));
        // The outer thread has its handler on at this moment, so the false here shows that a new
        // thread does not inherit it. The true that follows shows that the inner thread did not
        // change the outer one's setting.
        std::thread([&] { EXPECT_FALSE(m.set_thread_new_handler(false)) << "a new thread has none"; }).join();
        EXPECT_TRUE(m.set_thread_new_handler(false));
        EXPECT_FALSE(m.set_thread_new_handler(false));
    }).join();
}

} // namespace
