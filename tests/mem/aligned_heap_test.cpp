#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../support/sanitizers.hpp"
#include "aligned_heap_support.hpp"
#include "fl/test/terminate_handler.hpp"

namespace {

namespace mem  = foundation::core::mem;
namespace test = foundation::core::test;
using ::testing::HasSubstr;
using zrfl_test::all_backends;
using zrfl_test::backend;
using zrfl_test::header_of;
using zrfl_test::make_heap;
using zrfl_test::name_of;

// The runtime free, watched: the check word of one header as it was when its runtime block went back.
// Sanitizers own free themselves, so the watch exists only outside them.
std::atomic<const void*> watched_runtime_block{nullptr};
std::atomic<const mem::header*> watched_header{nullptr};
std::atomic<std::uint32_t> check_word_at_release{0};

} // namespace

// The overflow tests hand the runtime heap sizes near the whole address space: the sanitizers' heaps
// are to answer null, as glibc's does, not end the program.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options()
{
    return "allocator_may_return_null=1";
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void __libc_free(void* p);
extern "C" void free(void* p)
{
    if (p != nullptr && p == watched_runtime_block.load(std::memory_order_relaxed))
        check_word_at_release = watched_header.load()->check;
    __libc_free(p);
}
#endif

namespace {

// Whether `call` ends in the test-mode termination with exactly `message`.
template <class Call>
bool terminates_with(const std::string& message, Call call)
{
    const test::terminate_handler guard;
    try {
        call();
    } catch (...) {
        return test::terminate_handled(message);
    }
    return false;
}

// Runs `test` on a heap of each back-end (the mimalloc one where it is usable), one at a time.
template <class Test>
void for_each_backend(Test test)
{
    for (const backend kind : all_backends) {
        SCOPED_TRACE(name_of(kind));
        if (const auto heap = make_heap(kind))
            test(*heap);
    }
}

TEST(AlignedHeap, EveryBackEndServesAlignedUsableBlocks)
{
    for_each_backend([](mem::aligned_heap& heap) {
        const std::size_t alignment = heap.alignment();
        std::vector<unsigned char*> blocks;
        for (const std::size_t size : {1, 16, 17, 100, 1039, 4096, 300000}) {
            auto* const p = static_cast<unsigned char*>(heap.malloc(size));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << size;
            std::memset(p, 0xa5, size);
            heap.check(p);
            blocks.push_back(p);
        }
        auto* const zeroed = static_cast<unsigned char*>(heap.calloc(100, 3));
        ASSERT_NE(zeroed, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(zeroed) % alignment, 0u);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(zeroed[i], 0) << i;
        blocks.push_back(zeroed);
        // A block that grows keeps its bytes.
        auto* const grown = static_cast<unsigned char*>(heap.realloc(blocks[3], 5000));
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grown) % alignment, 0u);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(grown[i], 0xa5) << i;
        blocks[3] = grown;
        for (unsigned char* p : blocks)
            heap.free(p);
        // Null is no block, and harmless.
        heap.check(nullptr);
        heap.free(nullptr);
        void* const from_null = heap.realloc(nullptr, 40);
        ASSERT_NE(from_null, nullptr);
        heap.free(from_null);
    });
}

TEST(AlignedHeap, SizeZeroGivesABlockEveryBackEndTakesBack)
{
    for_each_backend([](mem::aligned_heap& heap) {
        // The checking back-end ends the process on a returned pointer it rejects.
        const test::terminate_handler guard;
        void* const from_malloc = heap.malloc(0);
        void* const from_calloc = heap.calloc(0, 8);
        void* const from_null   = heap.realloc(nullptr, 0);
        void* const block       = heap.malloc(64);
        void* const shrunk      = heap.realloc(block, 0);
        for (void* p : {from_malloc, from_calloc, from_null, shrunk}) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % heap.alignment(), 0u);
            heap.check(p);
        }
        void* const regrown = heap.realloc(from_malloc, 0);
        ASSERT_NE(regrown, nullptr);
        heap.check(regrown);
        for (void* p : {regrown, from_calloc, from_null, shrunk})
            heap.free(p);
    });
}

TEST(AlignedHeap, OverflowingSizesGiveNullAndLeaveTheBlock)
{
    for_each_backend([](mem::aligned_heap& heap) {
        const test::terminate_handler guard;
        for (const std::size_t size : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - 15, SIZE_MAX - 16, SIZE_MAX - 31,
                                       SIZE_MAX - 32, SIZE_MAX - 47})
            EXPECT_EQ(heap.malloc(size), nullptr) << size;
        const std::size_t half = std::size_t{1} << 63;
        EXPECT_EQ(heap.calloc(half, 2), nullptr);
        EXPECT_EQ(heap.calloc(std::size_t{1} << 33, std::size_t{1} << 31), nullptr);
        EXPECT_EQ(heap.calloc(SIZE_MAX, SIZE_MAX), nullptr);
        EXPECT_EQ(heap.calloc(1, SIZE_MAX - 20), nullptr);
        auto* const p = static_cast<char*>(heap.malloc(32));
        ASSERT_NE(p, nullptr);
        std::strcpy(p, "still here");
        EXPECT_EQ(heap.realloc(p, SIZE_MAX - 20), nullptr);
        heap.check(p);
        EXPECT_STREQ(p, "still here");
        heap.free(p);
    });
}

TEST(AlignedHeap, OneByteBlockHeader)
{
    for (const backend kind : {backend::aligned, backend::debug}) {
        for (const std::size_t alignment : {16, 32, 64, 4096, 32768}) {
            SCOPED_TRACE(std::string(name_of(kind)) + " at " + std::to_string(alignment));
            const auto heap = make_heap(kind, alignment);
            void* const p   = heap->malloc(1);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
            const mem::header& h = header_of(p);
            EXPECT_EQ(h.size, 16u);
            EXPECT_EQ(h.check, mem::header_live);
            EXPECT_EQ(h.alignment, alignment);
            EXPECT_GE(h.offset, 16u);
            EXPECT_LE(h.offset, alignment);
            EXPECT_EQ(h.offset % 16, 0u);
            // At 4096 and above the header lies on the page before the block: probed, and accepted.
            heap->check(p);
            heap->free(p);
        }
    }
}

TEST(AlignedHeap, ReallocKeepsASmallerBlockAndMarksAMovedOne)
{
    for (const backend kind : {backend::aligned, backend::debug}) {
        SCOPED_TRACE(name_of(kind));
        const auto heap = make_heap(kind);
        auto* const p   = static_cast<unsigned char*>(heap->malloc(40)); // 48 bytes
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 48; ++i)
            p[i] = static_cast<unsigned char>(i);
        const mem::header before = header_of(p);
        for (const std::size_t size : {1, 40, 48}) {
            EXPECT_EQ(heap->realloc(p, size), p) << size;
            EXPECT_EQ(std::memcmp(&header_of(p), &before, sizeof before), 0) << size;
        }
        watched_header        = &header_of(p);
        watched_runtime_block = p - before.offset;
        check_word_at_release = 0;
        auto* const q         = static_cast<unsigned char*>(heap->realloc(p, 49));
        watched_runtime_block = nullptr;
        ASSERT_NE(q, nullptr);
        ASSERT_NE(q, p);
        EXPECT_EQ(header_of(q).size, 64u);
        for (int i = 0; i < 48; ++i)
            ASSERT_EQ(q[i], i);
        if (!zrfl_test::under_any_sanitizer) {
            EXPECT_EQ(check_word_at_release.load(), mem::header_freed);
        }
        heap->free(q);
    }
}

TEST(AlignedHeap, ReleaseMarksTheHeaderBeforeGivingTheBlockBack)
{
    if (zrfl_test::under_any_sanitizer)
        GTEST_SKIP() << "the sanitizer owns free";
    const auto heap       = make_heap(backend::aligned);
    auto* const p         = static_cast<char*>(heap->malloc(10));
    watched_header        = &header_of(p);
    watched_runtime_block = p - header_of(p).offset;
    heap->free(p);
    watched_runtime_block = nullptr;
    EXPECT_EQ(check_word_at_release.load(), mem::header_freed);
}

TEST(AlignedHeap, ADamagedCheckWordPassesOnlyThePlainCheck)
{
    // Both back-ends serve the same blocks; only one heap lives at a time.
    auto plain                                   = make_heap(backend::aligned);
    auto* const p                                = static_cast<char*>(plain->malloc(10));
    const_cast<mem::header&>(header_of(p)).check = 0x12345678;
    plain->check(p);
    plain.reset();
    mem::debug_ops checking(32);
    EXPECT_TRUE(
        terminates_with(zrfl_test::passed_pointer_message("vector_check"), [&] { checking.check(p); }));
    const_cast<mem::header&>(header_of(p)).check = mem::header_live;
    checking.check(p);
    checking.free(p);
}

// The full check rejects each damaged field, in the routines that check what goes in.
TEST(AlignedHeap, TheFullCheckRejectsEachDamagedField)
{
    struct row {
        const char* what;
        void (*damage)(mem::header&);
    };
    const row rows[] = {
        {"freed", [](mem::header& h) { h.check = mem::header_freed; }},
        {"size 0", [](mem::header& h) { h.size = 0; }},
        {"size not a multiple of 16", [](mem::header& h) { h.size = 24; }},
        {"another alignment", [](mem::header& h) { h.alignment = 64; }},
        {"illegal alignment", [](mem::header& h) { h.alignment = 48; }},
        {"offset 0", [](mem::header& h) { h.offset = 0; }},
        {"offset past the alignment", [](mem::header& h) { h.offset = 48; }},
        {"offset not a multiple of 16", [](mem::header& h) { h.offset = 24; }},
    };
    mem::debug_ops heap(32);
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        void* const p           = heap.malloc(20);
        auto& h                 = const_cast<mem::header&>(header_of(p));
        const mem::header saved = h;
        x.damage(h);
        EXPECT_TRUE(
            terminates_with(zrfl_test::passed_pointer_message("vector_check"), [&] { heap.check(p); }));
        EXPECT_TRUE(terminates_with(zrfl_test::passed_pointer_message("vector_free"), [&] { heap.free(p); }));
        EXPECT_TRUE(terminates_with(zrfl_test::passed_pointer_message("vector_realloc"),
                                    [&] { heap.realloc(p, 100); }));
        h = saved;
        heap.free(p);
    }
    // A block of 64 bytes at 64 is no block of a heap at 32, and a pointer inside a block none.
    void* const foreign = mem::aligned_malloc(64, 20);
    EXPECT_TRUE(
        terminates_with(zrfl_test::passed_pointer_message("vector_check"), [&] { heap.check(foreign); }));
    mem::aligned_release(foreign);
    char* const block = static_cast<char*>(heap.malloc(100));
    EXPECT_TRUE(
        terminates_with(zrfl_test::passed_pointer_message("vector_check"), [&] { heap.check(block + 8); }));
    EXPECT_TRUE(
        terminates_with(zrfl_test::passed_pointer_message("vector_check"), [&] { heap.check(block + 32); }));
    heap.free(block);
    // A pointer whose header would lie in the first page.
    EXPECT_TRUE(terminates_with(zrfl_test::passed_pointer_message("vector_check"),
                                [&] { heap.check(reinterpret_cast<void*>(std::uintptr_t{16})); }));
}

TEST(AlignedHeap, HeapsWithoutHeadersCheckTheAlignmentOnly)
{
    for (const backend kind : {backend::os, backend::dlmalloc}) {
        SCOPED_TRACE(name_of(kind));
        const auto heap = make_heap(kind);
        if (heap == nullptr)
            continue;
        auto* const p = static_cast<char*>(heap->malloc(64));
        EXPECT_TRUE(terminates_with(zrfl_test::misaligned_pointer_message(),
                                    [&] { heap->check(p + heap->alignment() / 2); }));
        heap->free(p);
    }
}

TEST(AlignedHeap, BlocksMoveBetweenThreads)
{
    for_each_backend([](mem::aligned_heap& heap) {
        constexpr int count = 2000;
        std::vector<void*> blocks(count);
        std::thread producer([&] {
            for (int i = 0; i < count; ++i)
                blocks[i] = heap.malloc(16 + static_cast<std::size_t>(i) % 1024);
        });
        producer.join();
        std::vector<std::thread> consumers;
        for (int t = 0; t < 4; ++t)
            consumers.emplace_back([&, t] {
                for (int i = t; i < count; i += 4) {
                    heap.check(blocks[i]);
                    heap.free(blocks[i]);
                }
            });
        for (std::thread& consumer : consumers)
            consumer.join();
    });
}

// The dump, exactly: a header that shares its block's page is shown field by field.
TEST(AlignedHeapDump, ShowsTheHeaderInThePointersPage)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* const memory     = std::aligned_alloc(page, 2 * page);
    char* const p          = static_cast<char*>(memory) + page + 64;
    auto* const h          = reinterpret_cast<mem::header*>(p - 16);
    *h                     = mem::header{48, mem::header_live, 32, 16};
    std::ostringstream dump;
    mem::write_bad_pointer_dump(dump, h, 32, p, 100, boost::format("bad '%1%'\n") % "vector_free");
    std::ostringstream expected;
    expected << "bad 'vector_free'\n\n"
             << "THIS DATA IS FOR DIAGNOSTIC PURPOSES ONLY\n"
             << "PID:               " << getpid() << "\n"
             << "NATIVE ALIGNMENT:  16 (0x10)\n"
             << "REQ ALIGNMENT:     32 (0x20)\n"
             << "ALIGNED POINTER:   " << static_cast<const void*>(p) << "\n"
             << "REQ SIZE:          100 (0x64)\n"
             << "HEADER ADDRESS:    " << static_cast<const void*>(h) << "\n"
             << "HEADER SIZE:       16 (0x10)\n"
             << "UNALIGNED POINTER: " << static_cast<const void*>(p - 16) << "\n"
             << "HEADER->SIZE:      48 (0x30)\n"
             << "HEADER->CHECK:     4277009102 (0xfeedface)\n"
             << "HEADER->ALIGNMENT: 32 (0x20)\n"
             << "HEADER->OFFSET:    16 (0x10)\n";
    EXPECT_EQ(dump.str(), expected.str());
    EXPECT_THAT(dump.str(), HasSubstr("ALIGNED POINTER:   0x"));
    std::free(memory);
}

TEST(AlignedHeapDump, LeavesAHeaderOutsideThePointersPageUnread)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* const memory     = std::aligned_alloc(page, 2 * page);
    char* const start      = static_cast<char*>(memory) + page;
    struct row {
        const char* what;
        const void* pointer;
        const mem::header* h;
        std::size_t size;
    };
    const row rows[] = {
        {"first byte of a page", start, reinterpret_cast<const mem::header*>(start - 16), 0},
        {"not a multiple of 16", start + 8, reinterpret_cast<const mem::header*>(start - 8), 0},
        {"header in the first page", reinterpret_cast<const void*>(std::uintptr_t{32}),
         reinterpret_cast<const mem::header*>(std::uintptr_t{16}), 7},
        {"no header (modulo check)", start + 16, nullptr, 0},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        std::ostringstream dump;
        mem::write_bad_pointer_dump(dump, x.h, 64, x.pointer, x.size, boost::format("m"));
        std::ostringstream tail;
        tail << "ALIGNED POINTER:   " << x.pointer << "\n"
             << "REQ SIZE:          " << x.size << " (0x" << std::hex << x.size << ")\n"
             << "HEADER ADDRESS:    " << static_cast<const void*>(x.h) << "\n"
             << "HEADER SIZE:       16 (0x10)\n"
             << "HEADER DATA:       INACCESSIBLE\n";
        EXPECT_THAT(dump.str(), ::testing::EndsWith(tail.str()));
        EXPECT_THAT(dump.str(), ::testing::StartsWith("m\nTHIS DATA IS FOR DIAGNOSTIC PURPOSES ONLY\n"));
    }
    std::free(memory);
}

// In test mode the check ends with the message alone, the dump having gone to the first terminate.
TEST(AlignedHeapDump, TestModeEndsWithTheMessageAlone)
{
    mem::debug_ops heap(32);
    int on_the_stack[8] = {};
    EXPECT_TRUE(
        terminates_with(zrfl_test::passed_pointer_message("vector_free"), [&] { heap.free(on_the_stack); }));
}

class AlignedHeapDeath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Child: a bad pointer checked outside test mode, the termination report on standard error.
void check_a_bad_pointer()
{
    ::setenv("ZR_DISABLE_TERMINATE_DIALOG", "1", 1);
    mem::debug_ops heap(32);
    void* const p                                = heap.malloc(30);
    const_cast<mem::header&>(header_of(p)).check = 7;
    heap.free(p);
}

TEST_F(AlignedHeapDeath, ABadPointerEndsTheProcessWithTheDump)
{
    EXPECT_EXIT(check_a_bad_pointer(), ::testing::KilledBySignal(SIGABRT),
                AllOf(HasSubstr(" at fl/mem/alignment line 362:\n" +
                                zrfl_test::passed_pointer_message("vector_free") +
                                "\nTHIS DATA IS FOR DIAGNOSTIC PURPOSES ONLY\nPID:               "),
                      HasSubstr("HEADER->SIZE:      32 (0x20)\nHEADER->CHECK:     7 (0x7)\n")));
}

// Child: each check of a pointer at the start of a page whose previous page is not mapped, in test
// mode; writes what each reported.
void check_pointers_after_an_unmapped_page()
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* const pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED || munmap(pages, page) != 0)
        std::_Exit(2);
    void* const wild = static_cast<char*>(pages) + page;
    std::string result;
    const auto reported = [&](const char* routine, auto call) {
        result += routine;
        result +=
            terminates_with(zrfl_test::passed_pointer_message(routine), call) ? " reported\n" : " passed\n";
    };
    {
        mem::aligned_ops plain(32);
        reported("vector_check", [&] { plain.check(wild); });
    }
    {
        mem::debug_ops checking(32);
        reported("vector_check", [&] { checking.check(wild); });
        reported("vector_free", [&] { checking.free(wild); });
        reported("vector_realloc", [&] { checking.realloc(wild, 8); });
    }
    std::fputs(result.c_str(), stderr);
    std::exit(0);
}

TEST_F(AlignedHeapDeath, AWildPointerIsReportedNotFollowed)
{
    EXPECT_EXIT(check_pointers_after_an_unmapped_page(), ::testing::ExitedWithCode(0),
                ::testing::Eq("vector_check reported\nvector_check reported\nvector_free reported\n"
                              "vector_realloc reported\n"));
}

} // namespace
