// "Never allocates" of the calls on process handles and files, in their cold case: the first call
// in the process and the first call on a new thread. The children and the file are made first.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "../support/cold_calls.hpp"
#include "child_launch.hpp"
#include "zrpal/windows.hpp"

namespace {

struct prepared {
    PROCESS_INFORMATION ending{};
    PROCESS_INFORMATION running{};
    std::string file;
};

prepared prepare()
{
    prepared made;
    made.ending    = zrpal_test::start_child({"--sleep", "100000"});
    made.running   = zrpal_test::start_child({"--sleep", "100"});
    char pattern[] = "/tmp/zrpal-cold-XXXXXX";
    const int fd   = ::mkstemp(pattern);
    made.file      = pattern;
    ::close(fd);
    return made;
}

void use(const prepared& made)
{
    DWORD code = 0;
    (void)WaitForSingleObject(made.ending.hProcess, 0);
    (void)GetExitCodeProcess(made.ending.hProcess, &code);
    (void)TerminateProcess(made.ending.hProcess, 1);
    (void)WaitForSingleObject(made.ending.hProcess, INFINITE);
    (void)GetExitCodeProcess(made.ending.hProcess, &code);
    (void)TerminateProcess(made.ending.hProcess, 1); // refused: ended
    (void)CloseHandle(made.ending.hProcess);         // reaps
    (void)CloseHandle(made.running.hProcess);        // hands over to the reaper

    const HANDLE self = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(::getpid()));
    (void)CloseHandle(self);
    const HANDLE file = CreateFileA(made.file.c_str(), GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    (void)SetFilePointer(file, 10, nullptr, FILE_BEGIN);
    (void)SetEndOfFile(file);
    HANDLE duplicate = nullptr;
    (void)DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &duplicate, 0, FALSE,
                          DUPLICATE_SAME_ACCESS);
    (void)CloseHandle(duplicate);
    (void)CloseHandle(file);

    alignas(8) char memory[256];
    SIZE_T size       = sizeof memory;
    auto* list        = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory);
    HANDLE handles[1] = {GetStdHandle(STD_OUTPUT_HANDLE)};
    (void)InitializeProcThreadAttributeList(list, 1, 0, &size);
    (void)UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles,
                                    nullptr, nullptr);
    DeleteProcThreadAttributeList(list);
    ::unlink(made.file.c_str());
}

TEST(ProcessCalls, AllocateNothingOnANewThread)
{
    const prepared made = prepare();
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread([&] { use(made); }), 0);
}

TEST(ProcessCalls, AllocateNothingFirstInTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const prepared made = prepare();
            zrfl_test::exit_with_allocations_of([&] { use(made); });
        },
        ::testing::ExitedWithCode(0), "allocations=0");
}

} // namespace
