/*
 * Runs the symbol calls of the platform layer on the test binary itself, on fixture modules loaded
 * for one test, and on addresses that lie in no module. A lookup needs an open session, of which
 * the process has one at a time, so most tests open it through a guard object whose destructor
 * closes it again. They then pass SymFromAddr a buffer whose header is already filled in, and
 * compare the name, start address and displacement it writes there. Where the reason of a failure
 * matters, the last error is reset just before the call. The session, the options and the hold on
 * the layer outlast a single call, so each test has to leave them as it found them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/module_fixture.hpp"
#include "zrpal/windows.hpp"

namespace {

// Static, so only the full symbol table names it.
__attribute__((noinline)) int symbols_test_static_function(int x)
{
    // The compiled body must be longer than three bytes, since a test looks up start + 3 and
    // expects it to fall inside.
    return x * 7 + 1;
}

// SYMBOL_INFO ends in a name array that runs on past the struct, so the header and `room` further
// bytes share one zeroed allocation.
struct symbol_buffer {
    explicit symbol_buffer(ULONG room) : storage(new unsigned char[sizeof(SYMBOL_INFO) + room]())
    {
        // The size of the header alone, not of the whole allocation; SymFromAddr refuses a wrong
        // value with ERROR_INVALID_PARAMETER.
        info().SizeOfStruct = sizeof(SYMBOL_INFO);
        // The terminator counts towards this length: a room of 8 yields at most seven characters
        // of name.
        info().MaxNameLen   = room;
    }
    // An array of unsigned char from new is aligned for an object such as SYMBOL_INFO, which is
    // what allows the cast.
    SYMBOL_INFO& info() { return *reinterpret_cast<SYMBOL_INFO*>(storage.get()); }
    std::unique_ptr<unsigned char[]> storage;
};

// A symbol session for the length of a test.
struct session {
    // ASSERT macros cannot be used in a constructor or destructor, so a failed start is recorded
    // and the test runs on.
    session() { EXPECT_TRUE(SymInitialize(GetCurrentProcess(), nullptr, TRUE)); }
    // Runs on an early return from a failed ASSERT too; a session left open would make the next
    // SymInitialize fail with ERROR_ALREADY_EXISTS.
    ~session() { EXPECT_TRUE(SymCleanup(GetCurrentProcess())); }
};

DWORD64 address_of(const void* p)
{
    return reinterpret_cast<DWORD64>(p);
}

TEST(SymInitialize, OneSessionAtATime)
{
    const HANDLE process = GetCurrentProcess();
    ASSERT_TRUE(SymInitialize(process, nullptr, TRUE));
    // Cleared so that the code read below must come from the refused call and not from an earlier
    // one.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SymInitialize(process, nullptr, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(SymCleanup(process));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SymCleanup(process));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    SetLastError(ERROR_SUCCESS);
    // No session is open at this point, so the refusal comes from the handle and not from a
    // session already there.
    EXPECT_FALSE(SymInitialize(GetCurrentThread(), nullptr, TRUE)) << "another process";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(SymSetOptions, SetsAndReturnsTheOptions)
{
    const DWORD before = SymGetOptions();
    // Expects the default options, so it relies on earlier tests in the process having restored
    // whatever they changed.
    EXPECT_EQ(before & (SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS), SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
    // The return value is the new set of options, not the one it replaces.
    EXPECT_EQ(SymSetOptions(before | SYMOPT_DEBUG), before | SYMOPT_DEBUG);
    EXPECT_EQ(SymGetOptions(), before | SYMOPT_DEBUG);
    // The options are not tied to a session; without this the debug option would stay on for the
    // tests that follow.
    SymSetOptions(before);
}

TEST(SymFromAddr, NamesStaticFunctionsWithTheirDisplacement)
{
    const session open;
    symbol_buffer symbol(200);
    // Starts at a value the lookup must not give, so a displacement that was never written shows
    // up.
    DWORD64 displacement = 99;
    const auto start     = address_of(reinterpret_cast<const void*>(&symbols_test_static_function));
    // An address inside the function yields the function's start in Address and the distance from
    // it, here 3, as the displacement.
    ASSERT_TRUE(SymFromAddr(GetCurrentProcess(), start + 3, &displacement, &symbol.info()));
    EXPECT_STREQ(symbol.info().Name, "(anonymous namespace)::symbols_test_static_function(int)");
    EXPECT_EQ(symbol.info().NameLen, std::strlen(symbol.info().Name));
    EXPECT_EQ(displacement, 3u);
    EXPECT_EQ(symbol.info().Address, start);
    EXPECT_EQ(symbol.info().Tag, SymTagFunction);
    EXPECT_GT(symbol.info().Size, 3u);
    EXPECT_EQ(symbol.info().ModBase, address_of(GetModuleHandleA(nullptr)));

    // The displacement is optional: null is accepted. The same buffer serves again, as a lookup
    // overwrites the earlier answer.
    ASSERT_TRUE(SymFromAddr(GetCurrentProcess(), address_of(reinterpret_cast<const void*>(&getpid)), nullptr,
                            &symbol.info()));
    EXPECT_STREQ(symbol.info().Name, "getpid") << "dynamic symbols carry no version";
}

TEST(SymFromAddr, NamesTheAddressJustPastAFunctionAfterItsFunction)
{
    // Where a function ends with a call that never returns, the return address lies just past it.
    const session open;
    symbol_buffer symbol(200);
    const auto start = address_of(reinterpret_cast<const void*>(&symbols_test_static_function));
    ASSERT_TRUE(SymFromAddr(GetCurrentProcess(), start, nullptr, &symbol.info()));
    // Taken before the next lookup overwrites the buffer. For a function at 0x1000 with Size 0x10
    // this is 0x1010: that address still answers with the function and displacement 0x10, while
    // 0x1011 must not.
    const DWORD64 past_end = start + symbol.info().Size;
    DWORD64 displacement   = 0;
    ASSERT_TRUE(SymFromAddr(GetCurrentProcess(), past_end, &displacement, &symbol.info()));
    // With no padding between them, the next function begins at this very address and rightly
    // wins, which leaves nothing to check here.
    if (symbol.info().Address == past_end)
        GTEST_SKIP() << "another function starts right after it";
    EXPECT_STREQ(symbol.info().Name, "(anonymous namespace)::symbols_test_static_function(int)");
    EXPECT_EQ(displacement, past_end - start);
    // The lookup may fail or find another symbol; only an answer with this function's start is
    // wrong. Address is read just after a success, because after a failure it could still hold the
    // previous answer.
    EXPECT_FALSE(SymFromAddr(GetCurrentProcess(), past_end + 1, nullptr, &symbol.info()) &&
                 symbol.info().Address == start)
        << "only the first address past the end belongs to the function";
}

TEST(SymFromAddr, CutsLongNamesAndUndecoratesOnlyWhenAsked)
{
    const session open;
    const auto address = address_of(reinterpret_cast<const void*>(&symbols_test_static_function));
    // Eight bytes of room hold seven characters and the terminator. NameLen then gives the length
    // of the cut name, 7, and not that of the full one.
    symbol_buffer small(8);
    ASSERT_TRUE(SymFromAddr(GetCurrentProcess(), address, nullptr, &small.info()));
    EXPECT_STREQ(small.info().Name, "(anonym");
    EXPECT_EQ(small.info().NameLen, 7u);

    const DWORD options = SymGetOptions();
    // The option is read at lookup time, so clearing it changes the answers of a session that is
    // already open.
    SymSetOptions(options & ~SYMOPT_UNDNAME);
    symbol_buffer decorated(200);
    // EXPECT and not ASSERT, so that a failure still reaches the line that restores the options.
    EXPECT_TRUE(SymFromAddr(GetCurrentProcess(), address, nullptr, &decorated.info()));
    SymSetOptions(options);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix of a mangled name.
    EXPECT_EQ(std::string(decorated.info().Name).rfind("_Z", 0), 0u) << decorated.info().Name;
}

TEST(SymFromAddr, ReportsWhyALookupFailed)
{
    // Too long to be kept inside the string object, so data() points to the heap, which belongs to
    // no module.
    const std::string heap(64, 'h');
    symbol_buffer symbol(64);
    symbol_buffer wrong_size(64);
    wrong_size.info().SizeOfStruct = 64;
    struct row {
        const char* what;
        bool in_session;
        DWORD64 address;
        SYMBOL_INFO* info;
        DWORD error;
    };
    // Each row has one thing wrong and the rest valid, so the expected error can have only that
    // cause. The row without a session, for instance, has a good address and a good buffer.
    const row rows[] = {
        {"no session", false, address_of(reinterpret_cast<const void*>(&symbols_test_static_function)),
         &symbol.info(), ERROR_INVALID_HANDLE},
        {"heap", true, address_of(heap.data()), &symbol.info(), ERROR_MOD_NOT_FOUND},
        {"null", true, 0, &symbol.info(), ERROR_MOD_NOT_FOUND},
        {"no buffer", true, address_of(reinterpret_cast<const void*>(&symbols_test_static_function)), nullptr,
         ERROR_INVALID_PARAMETER},
        {"wrong size", true, address_of(reinterpret_cast<const void*>(&symbols_test_static_function)),
         &wrong_size.info(), ERROR_INVALID_PARAMETER},
    };
    // The session is opened row by row, as the first row must run without one. The checks after it
    // are EXPECTs, so a failing row still reaches SymCleanup and the next SymInitialize can
    // succeed.
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        if (x.in_session) {
            ASSERT_TRUE(SymInitialize(GetCurrentProcess(), nullptr, TRUE));
        }
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(SymFromAddr(GetCurrentProcess(), x.address, nullptr, x.info));
        EXPECT_EQ(GetLastError(), x.error);
        if (x.in_session)
            SymCleanup(GetCurrentProcess());
    }
}

TEST(SymFromAddr, SeesModulesLoadedSinceTheLastSessionAndForgetsUnloadedOnes)
{
    {
        const session warm; // the cache is built before the module comes
    }
    symbol_buffer symbol(200);
    DWORD64 static_address = 0;
    {
        // Declared before the session and so destroyed after it: the session ends while the module
        // is still loaded, and the module goes between two sessions.
        zrfl_test::module_fixture fixture(ZRFL_FIXTURE_MISSING);
        static_address = address_of(fixture.static_function_address());
        const session open;
        ASSERT_TRUE(SymFromAddr(GetCurrentProcess(), static_address, nullptr, &symbol.info()));
        EXPECT_STREQ(symbol.info().Name, "(anonymous namespace)::fixture_static_helper(int)");
    }
    const session open;
    SetLastError(ERROR_SUCCESS);
    // The address was named a moment ago, so an answer from what the previous session had cached
    // would show up here as a success.
    EXPECT_FALSE(SymFromAddr(GetCurrentProcess(), static_address, nullptr, &symbol.info()));
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// The module list comes up to date at a session's first lookup: a module loaded after the session
// began and before it looked anything up is named, one unloaded in that time is forgotten.
TEST(SymFromAddr, TheFirstLookupOfASessionSeesTheModulesLoadedSinceItBegan)
{
    {
        const session warm;
    }
    symbol_buffer symbol(200);
    DWORD64 static_address = 0;
    {
        // The reverse of the test above: the session is open before the module is loaded, and the
        // lookup below is its first.
        const session open;
        zrfl_test::module_fixture fixture(ZRFL_FIXTURE_MISSING);
        static_address = address_of(fixture.static_function_address());
        ASSERT_TRUE(SymFromAddr(GetCurrentProcess(), static_address, nullptr, &symbol.info()));
        EXPECT_STREQ(symbol.info().Name, "(anonymous namespace)::fixture_static_helper(int)");
    }
    // The module comes and goes inside this session with no lookup in between, so the first one
    // must already find the address in no module.
    const session open;
    {
        zrfl_test::module_fixture fixture(ZRFL_FIXTURE_MISSING);
        static_address = address_of(fixture.static_function_address());
    }
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SymFromAddr(GetCurrentProcess(), static_address, nullptr, &symbol.info()));
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// What a lookup at `code + delta` answers, with the symbol's address relative to `code`.
std::string lookup_at(std::intptr_t code, std::intptr_t delta)
{
    symbol_buffer symbol(300);
    DWORD64 displacement = 0;
    // A failure becomes text as well, such as "error 126" for ERROR_MOD_NOT_FOUND, so that
    // failures are compared in the same way as names.
    if (!SymFromAddr(GetCurrentProcess(), static_cast<DWORD64>(code + delta), &displacement, &symbol.info()))
        return "error " + std::to_string(GetLastError());
    // Each load may place the module elsewhere, so only offsets compare across loads: a symbol at
    // `code` looked up with delta 5 gives "name at 0 +5". The signed cast lets a symbol below
    // `code` come out negative.
    return std::string(symbol.info().Name) + " at " +
           std::to_string(static_cast<std::intptr_t>(symbol.info().Address) - code) + " +" +
           std::to_string(displacement);
}

TEST(SymFromAddr, AModulesFirstLookupsAndLaterOnesAgree)
{
    // A module's first lookups search its table as read; later ones search it sorted. Every address
    // around the fixture's functions is looked up both ways, in fresh loads of the module.
    constexpr std::intptr_t from = -1536, to = 1536, step = 5;
    constexpr std::intptr_t first_lookups = 8; // fewer than a module has before its table is sorted
    std::vector<std::string> early;
    // Steps of 5 from -1536 up to 1536 make 615 addresses. At 8 a load, 40 bytes apart, that takes
    // 77 loads, the last one with 7 addresses.
    for (std::intptr_t start = from; start < to; start += first_lookups * step) {
        // Loaded anew in each pass, so the module's count of lookups starts over and stays below
        // the point where its table is sorted.
        zrfl_test::module_fixture fixture(ZRFL_FIXTURE_DOTTED);
        const auto code = reinterpret_cast<std::intptr_t>(fixture.code_address());
        const session open;
        for (std::intptr_t delta = start; delta < std::min(to, start + first_lookups * step); delta += step)
            early.push_back(lookup_at(code, delta));
    }
    zrfl_test::module_fixture fixture(ZRFL_FIXTURE_DOTTED);
    const auto code = reinterpret_cast<std::intptr_t>(fixture.code_address());
    const session open;
    std::vector<std::string> later;
    // The first round takes the module past the point of sorting. Only the second is kept, so that
    // its first addresses too are answered from the sorted table.
    for (int round = 0; round < 2; ++round) {
        later.clear();
        for (std::intptr_t delta = from; delta < to; delta += step)
            later.push_back(lookup_at(code, delta));
    }
    ASSERT_EQ(early.size(), later.size());
    std::size_t named = 0;
    for (std::size_t i = 0; i < early.size(); ++i) {
        EXPECT_EQ(early[i], later[i]) << "at " << from + static_cast<std::intptr_t>(i) * step;
        // Adds one for each answer that does not begin with "error".
        named += early[i].rfind("error", 0) != 0;
    }
    // Two lists of identical errors would also agree, so more than half of the answers must be
    // names: at least 308 of 615.
    EXPECT_GT(named, early.size() / 2);
}

TEST(SymFromAddr, AModuleWhoseFileIsGoneHasNoSymbols)
{
    // Its file is read on the first lookup in it: by then it may have been removed.
    const std::string copy = ::testing::TempDir() + "zrfl_symbols_gone_" + std::to_string(::getpid()) + ".so";
    // A copy is used because the test deletes the file, and other tests load the original. The
    // quotes keep paths with spaces whole.
    ASSERT_EQ(std::system(("cp '" + std::string(ZRFL_FIXTURE_MISSING) + "' '" + copy + "'").c_str()), 0);
    zrfl_test::module_fixture fixture(copy);
    // Removing the file takes away only its name; the loaded module stays mapped, so its code
    // address remains valid for the lookup.
    ASSERT_EQ(std::remove(copy.c_str()), 0);
    const session open;
    symbol_buffer symbol(200);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(
        SymFromAddr(GetCurrentProcess(), address_of(fixture.code_address()), nullptr, &symbol.info()));
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(SymGetModuleBase64, AndFunctionTables)
{
    const auto code = address_of(reinterpret_cast<const void*>(&symbols_test_static_function));
    // No session is open in this test: module bases and function tables are found without one.
    EXPECT_EQ(SymGetModuleBase64(GetCurrentProcess(), code), address_of(GetModuleHandleA(nullptr)));
    EXPECT_NE(SymFunctionTableAccess64(GetCurrentProcess(), code), nullptr);
    const std::string heap(64, 'h');
    EXPECT_EQ(SymGetModuleBase64(GetCurrentProcess(), address_of(heap.data())), 0u);
    EXPECT_EQ(SymFunctionTableAccess64(GetCurrentProcess(), address_of(heap.data())), nullptr);
}

TEST(TryHoldSymbolLayer, HoldsForOneThreadAndNeverWaitsForItself)
{
    const DWORD64 address = reinterpret_cast<DWORD64>(&symbols_test_static_function);
    ASSERT_TRUE(zrpal::try_hold_symbol_layer(1000));
    // Within the hold the thread's own calls pass; a second hold on it fails at once.
    EXPECT_FALSE(zrpal::try_hold_symbol_layer(1000));
    {
        // Opening, looking up and closing all happen under the hold. If they tried to lock the
        // layer again, the thread would wait for itself.
        const session open;
        symbol_buffer buffer(64);
        EXPECT_TRUE(SymFromAddr(GetCurrentProcess(), address, nullptr, &buffer.info()));
        EXPECT_NE(SymGetModuleBase64(GetCurrentProcess(), address), 0u);
    }
    char path[256] = {};
    EXPECT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);

    // Another thread waits for the hold within its time-out, and gets it once the hold ends.
    bool other_held = true;
    // Joined while this thread still has the hold, so the attempt has to run into its time-out; a
    // wait without end would hang the join.
    std::thread([&] { other_held = zrpal::try_hold_symbol_layer(20); }).join();
    EXPECT_FALSE(other_held);
    zrpal::release_symbol_layer();
    // A hold belongs to its thread, so this one must release it before ending, or the calls below
    // would find the layer taken.
    std::thread([&] {
        other_held = zrpal::try_hold_symbol_layer(1000);
        if (other_held)
            zrpal::release_symbol_layer();
    }).join();
    EXPECT_TRUE(other_held);

    // After the hold, calls lock as before.
    const session open;
    symbol_buffer buffer(64);
    EXPECT_TRUE(SymFromAddr(GetCurrentProcess(), address, nullptr, &buffer.info()));
}

// Inside the layer is what a signal handler on the thread would see: a hold, or a lock of the
// layer's mutexes taken or waited for. Other threads are never inside for this one.
TEST(SymbolLayerEnteredByThisThread, OnlyWithinTheThreadsOwnHold)
{
    EXPECT_FALSE(zrpal::symbol_layer_entered_by_this_thread());
    ASSERT_TRUE(zrpal::try_hold_symbol_layer(1000));
    EXPECT_TRUE(zrpal::symbol_layer_entered_by_this_thread());
    // Starts as true, so that the false expected below must have been written by the other thread.
    bool other_inside = true;
    std::thread([&] { other_inside = zrpal::symbol_layer_entered_by_this_thread(); }).join();
    EXPECT_FALSE(other_inside);
    zrpal::release_symbol_layer();
    EXPECT_FALSE(zrpal::symbol_layer_entered_by_this_thread());
    {
        const session open;
        symbol_buffer buffer(64);
        EXPECT_TRUE(SymFromAddr(GetCurrentProcess(), reinterpret_cast<DWORD64>(&symbols_test_static_function),
                                nullptr, &buffer.info()));
    }
    EXPECT_FALSE(zrpal::symbol_layer_entered_by_this_thread()); // left after each call
}

TEST(UnDecorateSymbolName, UndecoratesSymbolsAndTypeNames)
{
    // `size` is what the call is told, not the size of the real buffer. `result` counts the
    // characters written without the terminator: size 8 leaves "std::ou" and 7, size 1 leaves room
    // for the terminator alone and 0.
    struct row {
        const char* name;
        DWORD size;
        DWORD result;
        const char* text;
    };
    const row rows[] = {
        {"St12out_of_range", 64, 17, "std::out_of_range"},
        {"_ZN3foo3barEv", 64, 10, "foo::bar()"},
        {"i", 64, 3, "int"},
        {"N9namespace5InnerE", 64, 16, "namespace::Inner"},
        {"St12out_of_range", 8, 7, "std::ou"},
        {"St12out_of_range", 1, 0, ""},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.name);
        // Not initialised, so the row with size 1 passes only if the terminator is really written.
        char buffer[64];
        EXPECT_EQ(UnDecorateSymbolName(x.name, buffer, x.size, UNDNAME_COMPLETE), x.result);
        EXPECT_STREQ(buffer, x.text);
    }
    char buffer[16] = "untouched";
    for (const char* bad : {"not a decorated name", "_Z", ""}) {
        // A result of 0 also occurs for a valid name cut to nothing, so the last error is what
        // marks a name as refused.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(UnDecorateSymbolName(bad, buffer, sizeof buffer, UNDNAME_COMPLETE), 0u) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // A null name, a null buffer and a size of zero each give 0 and write nothing through the null
    // pointer.
    EXPECT_EQ(UnDecorateSymbolName(nullptr, buffer, sizeof buffer, 0), 0u);
    EXPECT_EQ(UnDecorateSymbolName("i", nullptr, 4, 0), 0u);
    EXPECT_EQ(UnDecorateSymbolName("i", buffer, 0, 0), 0u);
}

} // namespace
