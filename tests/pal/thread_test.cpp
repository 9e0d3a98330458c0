/*
 * Checks the pseudo handles, the thread id and above all the thread descriptions of the platform
 * layer. A description is kept in full for each thread, while the kernel gets a shortened UTF-8
 * form, so two helpers read the two back separately. Tests that set a description do so on a
 * thread of their own, which leaves the test runner's thread unnamed and makes the thread's end
 * part of what is tested.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "zrpal/windows.hpp"

namespace {

std::u16string description_of_this_thread()
{
    PWSTR text = nullptr;
    EXPECT_EQ(GetThreadDescription(GetCurrentThread(), &text), S_OK);
    // A null result becomes a text of its own, so that it cannot pass for an empty description.
    std::u16string result = text != nullptr ? std::u16string(text) : u"<null>";
    // The text is a copy owned by the caller, and is released only after `result` has taken its
    // contents.
    LocalFree(text);
    return result;
}

std::string kernel_name_of_this_thread()
{
    char name[32] = {};
    // Linux keeps at most 15 bytes and a terminator, so the buffer has room to spare.
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(CurrentProcessAndThread, PseudoHandlesAndKernelThreadId)
{
    EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(-1));
    EXPECT_EQ(GetCurrentThread(), reinterpret_cast<HANDLE>(-2));
    EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(syscall(SYS_gettid)));
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, GetCurrentThreadId());
}

TEST(ThreadDescription, KeepsTheWholeTextAndGivesTheKernelWholeCharacters)
{
    struct row {
        std::u16string text;
        std::string kernel_name;
    };
    // The kernel name holds 15 bytes and never part of a character. Thirteen letters and a
    // two-byte é fill it exactly; after fourteen letters the é would need byte 16 and is dropped
    // whole. Four emoji of four bytes each need 16, so three remain, 12 bytes.
    const row rows[] = {
        {u"", ""},
        {u"worker", "worker"},
        {u"fifteen-bytes-x", "fifteen-bytes-x"},
        {u"sixteen-bytes-xy", "sixteen-bytes-x"},
        {std::u16string(100, u'n'), std::string(15, 'n')},
        {u"abcdefghijklm\u00e9z", "abcdefghijklm\xc3\xa9"}, // é ends at byte 15
        {u"abcdefghijklmn\u00e9z", "abcdefghijklmn"},       // é would straddle byte 15
        {u"\U0001F600\U0001F600\U0001F600\U0001F600", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
    };
    std::thread([&] {
        for (const row& x : rows) {
            SCOPED_TRACE(x.kernel_name);
            ASSERT_EQ(SetThreadDescription(GetCurrentThread(), x.text.c_str()), S_OK);
            EXPECT_EQ(description_of_this_thread(), x.text);
            EXPECT_EQ(kernel_name_of_this_thread(), x.kernel_name);
        }
    }).join();
}

TEST(ThreadDescription, AnUnnamedThreadReadsEmptyAndNamesAreKeptPerThread)
{
    std::thread([] {
        EXPECT_EQ(description_of_this_thread(), u"");
        ASSERT_EQ(SetThreadDescription(GetCurrentThread(), u"first"), S_OK);
        // On Linux a new thread inherits the kernel name of its creator; the description must not
        // follow it and reads empty.
        std::thread([] { EXPECT_EQ(description_of_this_thread(), u""); }).join();
        EXPECT_EQ(description_of_this_thread(), u"first");
        ASSERT_EQ(SetThreadDescription(GetCurrentThread(), nullptr), S_OK);
        EXPECT_EQ(description_of_this_thread(), u"");
    }).join();
}

TEST(ThreadDescription, RejectsOtherHandlesAndNullResults)
{
    // Starts as a non-null value, to show that a failed call sets the result to null.
    PWSTR text = reinterpret_cast<PWSTR>(1);
    EXPECT_EQ(GetThreadDescription(GetCurrentProcess(), &text), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(GetThreadDescription(GetCurrentThread(), nullptr), E_INVALIDARG);
    EXPECT_EQ(SetThreadDescription(nullptr, u"x"), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(FAILED(E_NOTIMPL));
    EXPECT_TRUE(SUCCEEDED(S_OK));
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

} // namespace

namespace {

TEST(ThreadDescription, CopiesOutliveOtherReadsAndAreReleasedOnAnyThread)
{
    std::thread([] {
        for (std::size_t length : {std::size_t{10}, std::size_t{255}, std::size_t{300}}) {
            SCOPED_TRACE(length);
            const std::u16string name(length, u'n');
            ASSERT_EQ(SetThreadDescription(GetCurrentThread(), name.c_str()), S_OK);
            // More copies alive at once than the layer keeps without allocating.
            PWSTR copies[12] = {};
            for (PWSTR& copy : copies)
                ASSERT_EQ(GetThreadDescription(GetCurrentThread(), &copy), S_OK);
            // Compared only once all twelve exist, so a copy that shared its storage with a later
            // one would be noticed.
            for (PWSTR copy : copies)
                EXPECT_EQ(std::u16string(copy), name);
            std::thread([&] {
                for (PWSTR copy : copies)
                    LocalFree(copy);
            }).join();
        }
        EXPECT_EQ(description_of_this_thread(), std::u16string(300, u'n'));
    }).join();
}

} // namespace

namespace {

// Reads the description, then sets it, when the thread ends.
struct names_at_thread_exit {
    std::u16string* seen = nullptr;
    const char16_t* set  = nullptr;
    // Reads before it sets, so `seen` holds what the previous destructor left. A null member
    // switches its half off.
    ~names_at_thread_exit()
    {
        if (seen != nullptr)
            *seen = description_of_this_thread();
        if (set != nullptr) {
            EXPECT_EQ(SetThreadDescription(GetCurrentThread(), set), S_OK);
        }
    }
};

TEST(ThreadDescription, WorksFromThreadExitDestructors)
{
    // Longer than any text kept inside a string object, so that a read of released storage is a
    // read of freed memory.
    const std::u16string name = u"a description set before the thread ends";
    std::u16string seen_by_earlier, seen_by_later, seen_by_key;
    static pthread_key_t key;
    ASSERT_EQ(pthread_key_create(&key,
                                 [](void* seen) {
                                     *static_cast<std::u16string*>(seen) = description_of_this_thread();
                                     SetThreadDescription(GetCurrentThread(), u"set by a key destructor");
                                 }),
              0);
    std::thread([&] {
        // Built before the layer first holds a description, destroyed after it would have been.
        thread_local names_at_thread_exit earlier;
        earlier.seen = &seen_by_earlier;
        earlier.set  = u"set by the last C++ destructor";
        ASSERT_EQ(SetThreadDescription(GetCurrentThread(), name.c_str()), S_OK);
        // Thread-local objects are destroyed in reverse order of construction, so `later` goes
        // first: it reads `name` and sets its own text, which `earlier` then reads before setting
        // the last one.
        thread_local names_at_thread_exit later;
        later.seen = &seen_by_later;
        later.set  = u"set by a thread-exit destructor";
        // A key's destructor runs only for a non-null value; this one is also where it stores what
        // it read.
        pthread_setspecific(key, &seen_by_key);
    }).join();
    pthread_key_delete(key);
    EXPECT_EQ(seen_by_later, name);
    EXPECT_EQ(seen_by_earlier, u"set by a thread-exit destructor");
    EXPECT_TRUE(seen_by_key == u"" || seen_by_key == u"set by the last C++ destructor")
        << "another key's destructor reads the description or an empty one";
}

TEST(ThreadDescription, TextThatIsNotUtf16IsRefusedAndKeepsTheOldDescription)
{
    std::thread([] {
        ASSERT_EQ(SetThreadDescription(GetCurrentThread(), u"kept"), S_OK);
        // A high surrogate must be followed by a low one, and here a plain letter follows. The
        // second text has a low surrogate with none before it.
        const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
        const char16_t lone_low[]  = {0xDC00, 0};
        for (const char16_t* text : {lone_high, lone_low}) {
            EXPECT_EQ(SetThreadDescription(GetCurrentThread(), text),
                      HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
            EXPECT_EQ(description_of_this_thread(), u"kept");
            // The refusal must leave both forms alone, not just the full description.
            EXPECT_EQ(kernel_name_of_this_thread(), "kept");
        }
    }).join();
}

} // namespace
