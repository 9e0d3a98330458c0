/*
 * Names the calling thread and reads the name back into buffers supplied by the caller. Each test
 * body runs on a thread of its own, which is joined before the test goes on. Together the tests
 * settle how long names, small buffers and malformed UTF-8 are treated: long names stay whole, a
 * cut falls between characters, and refused text leaves the earlier name in place.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "fl/diag/thread_name.hpp"

namespace {

using foundation::core::diag::getCurrentThreadName;
using foundation::core::diag::setCurrentThreadName;

// Runs `body` on a fresh thread, so that names never leak between tests.
template <class Body>
void on_a_new_thread(Body body)
{
    // Joining before returning keeps whatever the body refers to alive. A failed ASSERT inside the
    // body leaves only the body, so the join still happens.
    std::thread(body).join();
}

TEST(ThreadName, NamesOfEveryLengthReadBackWhole)
{
    on_a_new_thread([] {
        // 15 and 16 lie on either side of the Linux kernel's limit for a thread name, 15 bytes and
        // a terminator.
        for (std::size_t length : {0u, 1u, 15u, 16u, 100u}) {
            SCOPED_TRACE(length);
            // The letter changes with the length, for example p for 15 and q for 16, so a name
            // left from the previous round cannot pass.
            const std::string name(length, 'a' + static_cast<char>(length % 26));
            setCurrentThreadName(name);
            char buffer[128];
            std::memset(buffer, 'X', sizeof buffer);
            ASSERT_TRUE(getCurrentThreadName(buffer, sizeof buffer));
            EXPECT_EQ(std::string(buffer), name);
        }
    });
}

TEST(ThreadName, AnUnnamedThreadReadsEmpty)
{
    on_a_new_thread([] {
        // The starting text shows that the empty name is really written and the buffer is not just
        // left alone.
        char buffer[16] = "untouched";
        ASSERT_TRUE(getCurrentThreadName(buffer, sizeof buffer));
        EXPECT_STREQ(buffer, "");
    });
}

TEST(ThreadName, SmallBuffersCutAfterWholeCharacters)
{
    on_a_new_thread([] {
        struct row {
            const char* name;
            std::size_t size;
            const char* read;
        };
        // The size includes the terminator: 8 leaves seven bytes for text and 1 leaves none. For
        // the euro signs, 6 leaves five bytes, so the first sign fits and two stray bytes of the
        // second are dropped.
        const row rows[] = {
            {"a-rather-long-thread-name", 8, "a-rathe"},
            {"a-rather-long-thread-name", 1, ""},
            {"caf\xc3\xa9-worker", 5, "caf"}, // the cut would fall inside the two-byte é
            {"caf\xc3\xa9-worker", 6, "caf\xc3\xa9"},
            {"\xe2\x82\xac\xe2\x82\xac", 6, "\xe2\x82\xac"}, // inside the second euro sign
        };
        for (const row& x : rows) {
            SCOPED_TRACE(x.size);
            setCurrentThreadName(x.name);
            char buffer[64];
            std::memset(buffer, 'X', sizeof buffer);
            // A shortened name still counts as success.
            ASSERT_TRUE(getCurrentThreadName(buffer, x.size));
            EXPECT_STREQ(buffer, x.read);
        }
    });
}

TEST(ThreadName, BadInputNeverFails)
{
    on_a_new_thread([] {
        setCurrentThreadName("valid");
        char buffer[32] = "untouched";
        // In order: a byte that UTF-8 never uses, a lead byte without its continuation, a two-byte
        // form of a slash, and an encoded surrogate.
        for (const char* bad : {"bad \xff utf-8", "\xc3", "overlong \xc0\xaf", "surrogate \xed\xa0\x80"}) {
            SCOPED_TRACE(bad);
            // Cleared in each round, or the value from the previous one could satisfy the check.
            errno = 0;
            setCurrentThreadName(bad);
            EXPECT_EQ(errno, EILSEQ);
            ASSERT_TRUE(getCurrentThreadName(buffer, sizeof buffer));
            EXPECT_STREQ(buffer, "valid") << "text that is not UTF-8 is refused";
        }
        // The explicit length of 13 carries the zero and the text after it into the string; the
        // name read back ends at the zero.
        setCurrentThreadName(std::string("embedded\0zero", 13));
        ASSERT_TRUE(getCurrentThreadName(buffer, sizeof buffer));
        EXPECT_STREQ(buffer, "embedded");
        EXPECT_TRUE(getCurrentThreadName(nullptr, 0));
        EXPECT_TRUE(getCurrentThreadName(nullptr, 16));
    });
}

TEST(ThreadName, NamesArePerThread)
{
    on_a_new_thread([] {
        setCurrentThreadName("outer");
        // Linux lets a new thread inherit its creator's kernel name, yet this one must read as
        // unnamed.
        on_a_new_thread([] {
            char buffer[16];
            ASSERT_TRUE(getCurrentThreadName(buffer, sizeof buffer));
            EXPECT_STREQ(buffer, "");
        });
        char buffer[16];
        ASSERT_TRUE(getCurrentThreadName(buffer, sizeof buffer));
        EXPECT_STREQ(buffer, "outer");
    });
}

} // namespace
