// Launching the child helper through the layer and collecting what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zrpal/windows.hpp"

namespace zrpal_test {

// One argument quoted so that the layer's splitting gives it back: always between quotes, a run of
// backslashes doubled before a quote (which gets one more) and at the end.
inline std::string quoted(const std::string& argument)
{
    std::string out         = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

inline std::string command_line(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& argument : arguments)
        line += quoted(argument) + " ";
    return line;
}

// Everything a pipe end gives until its writers are gone; closes it.
inline std::string read_all(HANDLE read_end)
{
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0)
        text.append(buffer, got);
    CloseHandle(read_end);
    return text;
}

// Puts `*listed` (when not empty) into a handle-list attribute in `*memory` and makes `*startup`
// and `*flags` name it. Both vectors must live until the launch.
inline void attach_handle_list(STARTUPINFOEXA* startup, std::vector<char>* memory,
                               std::vector<HANDLE>* listed, DWORD* flags)
{
    if (listed->empty())
        return;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    memory->resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory->data());
    EXPECT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
    EXPECT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, listed->data(),
                                          listed->size() * sizeof(HANDLE), nullptr, nullptr));
    startup->lpAttributeList = list;
    *flags |= EXTENDED_STARTUPINFO_PRESENT;
}

// A launch of the child helper with pipes on its standard output and error (and input, with
// `input_text`), the child's handle and what it wrote.
struct child_options {
    std::vector<std::string> arguments; // after the program name
    const char* environment = nullptr;  // a block, or null for the parent's environment
    const char* directory   = nullptr;
    BOOL inherit_handles    = FALSE;
    std::vector<HANDLE> handle_list; // passed as the handle-list attribute when not empty
    DWORD flags     = 0;
    bool pipe_input = false;
    std::string input_text;
    const char* program = ZRFL_CHILD_HELPER;
};

struct child_result {
    BOOL created = FALSE;
    DWORD error  = 0; // the last error when creation failed
    PROCESS_INFORMATION info{};
    std::string out;
    std::string err;
    DWORD exit_code = 0;
};

// Launches, feeds the input, reads both outputs to their end, waits and reads the exit code; closes
// the process handle.
inline child_result run_child(const child_options& options)
{
    child_result result;
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    HANDLE in_read = nullptr, in_write = nullptr;
    EXPECT_TRUE(CreatePipe(&out_read, &out_write, nullptr, 0));
    EXPECT_TRUE(CreatePipe(&err_read, &err_write, nullptr, 0));
    if (options.pipe_input) {
        EXPECT_TRUE(CreatePipe(&in_read, &in_write, nullptr, 0));
    }

    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb         = sizeof startup;
    startup.StartupInfo.dwFlags    = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput  = options.pipe_input ? in_read : GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = out_write;
    startup.StartupInfo.hStdError  = err_write;
    std::vector<char> list_memory;
    std::vector<HANDLE> listed = options.handle_list;
    DWORD flags                = options.flags;
    attach_handle_list(&startup, &list_memory, &listed, &flags);
    std::vector<std::string> arguments{options.program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::string line = command_line(arguments);
    result.created   = CreateProcessA(options.program, &line[0], nullptr, nullptr, options.inherit_handles,
                                      flags, const_cast<char*>(options.environment), options.directory,
                                      &startup.StartupInfo, &result.info);
    result.error     = result.created ? 0 : GetLastError();
    if (startup.lpAttributeList != nullptr)
        DeleteProcThreadAttributeList(startup.lpAttributeList);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (options.pipe_input) {
        CloseHandle(in_read);
        std::thread feeder([&] {
            WriteFile(in_write, options.input_text.data(), static_cast<DWORD>(options.input_text.size()),
                      nullptr, nullptr);
            CloseHandle(in_write);
        });
        std::thread error_reader([&] { result.err = read_all(err_read); });
        result.out = read_all(out_read);
        error_reader.join();
        feeder.join();
    } else {
        std::thread error_reader([&] { result.err = read_all(err_read); });
        result.out = read_all(out_read);
        error_reader.join();
    }
    if (result.created) {
        EXPECT_EQ(WaitForSingleObject(result.info.hProcess, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(GetExitCodeProcess(result.info.hProcess, &result.exit_code));
        EXPECT_TRUE(CloseHandle(result.info.hProcess));
    }
    return result;
}

// Splits texts that each end with a zero byte (the last may lack it).
inline std::vector<std::string> zero_separated(const std::string& text)
{
    std::vector<std::string> items;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        items.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break; // a last text without its zero byte
        start = end + 1;
    }
    return items;
}

// A process handle of a running child helper, for the tests of waits and ends.
inline PROCESS_INFORMATION start_child(const std::vector<std::string>& arguments)
{
    std::vector<std::string> all{ZRFL_CHILD_HELPER};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::string line = command_line(all);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcessA(ZRFL_CHILD_HELPER, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info))
        << GetLastError();
    return info;
}

} // namespace zrpal_test
