#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "../support/counting_allocator.hpp"
#include "../support/module_fixture.hpp"
#include "../support/sanitizers.hpp"
#include "zrpal/windows.hpp"

namespace {

int function_of_the_executable()
{
    return 42;
}

std::string executable_path()
{
    char buffer[PATH_MAX] = {};
    return std::string(buffer,
                       static_cast<std::size_t>(readlink("/proc/self/exe", buffer, sizeof buffer - 1)));
}

const void* loader_base_of(const void* address)
{
    Dl_info info{};
    EXPECT_NE(dladdr(address, &info), 0);
    return info.dli_fbase;
}

TEST(GetModuleHandleA, FindsTheExecutableLoadedModulesAndTheSystemModule)
{
    const HMODULE executable = GetModuleHandleA(nullptr);
    EXPECT_EQ(executable, loader_base_of(reinterpret_cast<const void*>(&function_of_the_executable)));
    EXPECT_EQ(GetModuleHandleA(executable_path().c_str()), executable);
    const HMODULE libc = GetModuleHandleA("libc.so.6");
    EXPECT_EQ(libc, loader_base_of(reinterpret_cast<const void*>(&getpid)));
    EXPECT_NE(GetModuleHandleA("KERNEL32.DLL"), nullptr);

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetModuleHandleA("no-such-module.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(GetModuleFileNameA, NamesModulesAndCutsToTheBuffer)
{
    const std::string path = executable_path();
    char buffer[PATH_MAX];
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), path.size());
    EXPECT_EQ(std::string(buffer), path);
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), buffer, sizeof buffer), path.size());

    struct row {
        DWORD size;
        DWORD result;
        DWORD error;
    };
    const auto length = static_cast<DWORD>(path.size());
    const row rows[]  = {
         {length + 1, length, ERROR_SUCCESS}, {length, length, ERROR_INSUFFICIENT_BUFFER},
         {5, 5, ERROR_INSUFFICIENT_BUFFER},   {1, 1, ERROR_INSUFFICIENT_BUFFER},
         {0, 0, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.size);
        std::memset(buffer, 'X', sizeof buffer);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, x.size), x.result);
        EXPECT_EQ(GetLastError(), x.error);
        if (x.size > 0) {
            EXPECT_EQ(std::string(buffer), path.substr(0, x.size - 1));
        }
    }

    // Only a module's base address is a module handle: an address inside one, or heap memory, is not.
    const std::string heap(64, 'h');
    for (const void* not_a_module :
         {static_cast<const void*>(heap.data()),
          static_cast<const void*>(static_cast<const char*>(GetModuleHandleA(nullptr)) + 16)}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(
            GetModuleFileNameA(static_cast<HMODULE>(const_cast<void*>(not_a_module)), buffer, sizeof buffer),
            0u);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
}

TEST(GetModuleHandleExA, FindsTheModuleOfAnAddressAndValidatesFlags)
{
    HMODULE module = reinterpret_cast<HMODULE>(1);
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(&getpid), &module));
    EXPECT_EQ(module, GetModuleHandleA("libc.so.6"));

    const std::string heap(64, 'h');
    struct row {
        DWORD flags;
        const void* address;
        bool null_result;
        DWORD error;
    };
    const row rows[] = {
        {GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, heap.data(), false, ERROR_MOD_NOT_FOUND},
        {GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, nullptr, false, ERROR_MOD_NOT_FOUND},
        {GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN |
             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
         reinterpret_cast<const void*>(&getpid), false, ERROR_INVALID_PARAMETER},
        {GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<const void*>(&getpid), true,
         ERROR_INVALID_PARAMETER},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(&x - rows);
        HMODULE found = reinterpret_cast<HMODULE>(1);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(
            GetModuleHandleExA(x.flags, static_cast<LPCSTR>(x.address), x.null_result ? nullptr : &found));
        EXPECT_EQ(GetLastError(), x.error);
        if (!x.null_result && x.error == ERROR_MOD_NOT_FOUND) {
            EXPECT_EQ(found, nullptr);
        }
    }
}

TEST(GetModuleHandleExA, HoldsAReferenceUntilFreeLibrary)
{
    const std::string path = ZRFL_FIXTURE_MISSING;
    HMODULE module         = nullptr;
    {
        zrfl_test::module_fixture fixture(path);
        ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                       static_cast<LPCSTR>(fixture.code_address()), &module));
        char name[PATH_MAX];
        ASSERT_NE(GetModuleFileNameA(module, name, sizeof name), 0u);
        EXPECT_EQ(std::string(name), path);
    }
    EXPECT_TRUE(zrfl_test::is_loaded(path)) << "unloaded while a handle held a reference";
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(zrfl_test::is_loaded(path)) << "FreeLibrary left a reference behind";

    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(GetModuleHandleA(nullptr))) << "the executable holds no references";
}

TEST(GetModuleHandleExA, TellsAModuleFromTheOneUnloadedBeforeItAtTheSameBase)
{
    // The loader often puts the second fixture where the first was, with its record at the same
    // address: the list must not take one for the other.
    for (int round = 0; round < 20; ++round) {
        std::uintptr_t first_base = 0;
        {
            const zrfl_test::module_fixture first(ZRFL_FIXTURE_SET);
            HMODULE module = nullptr;
            ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                           static_cast<LPCSTR>(first.code_address()), &module));
            first_base          = reinterpret_cast<std::uintptr_t>(module);
            char name[PATH_MAX] = {};
            EXPECT_NE(GetModuleFileNameA(module, name, sizeof name), 0u);
            EXPECT_EQ(std::string(name), first.path()) << "round " << round;
        }
        const zrfl_test::module_fixture second(ZRFL_FIXTURE_MISSING);
        HMODULE module = nullptr;
        ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                       static_cast<LPCSTR>(second.code_address()), &module))
            << "round " << round
            << (reinterpret_cast<std::uintptr_t>(module) == first_base ? ", same base" : "");
        char name[PATH_MAX] = {};
        EXPECT_NE(GetModuleFileNameA(module, name, sizeof name), 0u);
        EXPECT_EQ(std::string(name), second.path()) << "round " << round;
        EXPECT_TRUE(FreeLibrary(module));
    }
}

TEST(GetModuleHandleExA, UnchangedRefcountTakesNoReference)
{
    const std::string path = ZRFL_FIXTURE_MISSING;
    {
        zrfl_test::module_fixture fixture(path);
        HMODULE module = nullptr;
        ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                       static_cast<LPCSTR>(fixture.code_address()), &module));
    }
    EXPECT_FALSE(zrfl_test::is_loaded(path));
}

TEST(GetProcAddress, FindsOnlyTheModulesOwnExports)
{
    const HMODULE libc = GetModuleHandleA("libc.so.6");
    void* libc_handle  = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(libc_handle, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(libc, "getpid")), dlsym(libc_handle, "getpid"));
    dlclose(libc_handle);

    zrfl_test::module_fixture fixture(ZRFL_FIXTURE_SET);
    HMODULE module = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCSTR>(fixture.code_address()), &module));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "libzrfl_fixture_set_relative_path")),
              fixture.relative_path_variable("libzrfl_fixture_set_relative_path"));

    const HMODULE system = GetModuleHandleA("kernel32.dll");
    EXPECT_EQ(GetProcAddress(system, "GetThreadDescription"), zrpal::to_farproc(&GetThreadDescription));
    EXPECT_EQ(GetProcAddress(system, "SetThreadDescription"), zrpal::to_farproc(&SetThreadDescription));

    struct row {
        HMODULE module;
        const char* name;
        DWORD error;
    };
    const std::string heap(64, 'h');
    const row rows[] = {
        {GetModuleHandleA(nullptr), "getpid", ERROR_PROC_NOT_FOUND}, // resolves into libc, not here
        {module, "getpid", ERROR_PROC_NOT_FOUND},
        {module, "LIBZRFL_FIXTURE_SET_RELATIVE_PATH", ERROR_PROC_NOT_FOUND}, // names are case-sensitive
        {module, "no_such_symbol", ERROR_PROC_NOT_FOUND},
        {module, nullptr, ERROR_PROC_NOT_FOUND},
        {module, reinterpret_cast<const char*>(7), ERROR_PROC_NOT_FOUND}, // an ordinal
        {static_cast<HMODULE>(const_cast<char*>(heap.data())), "getpid", ERROR_MOD_NOT_FOUND},
        {nullptr, "getpid", ERROR_MOD_NOT_FOUND},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(&x - rows);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetProcAddress(x.module, x.name), nullptr);
        EXPECT_EQ(GetLastError(), x.error);
    }
}

// A signal handler may look exports up: a module's own table answers, without the dynamic loader,
// whose calls allocate (and deadlock a handler that interrupted malloc).
TEST(GetProcAddress, AnswersFromTheModulesOwnTableWithoutAllocating)
{
    zrfl_test::module_fixture fixture(ZRFL_FIXTURE_SET); // a fresh load: nothing remembered yet
    HMODULE module = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCSTR>(fixture.code_address()), &module));
    const HMODULE executable = GetModuleHandleA(nullptr);
    const zrfl_test::counting_allocations counted;
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "libzrfl_fixture_set_relative_path")),
              fixture.relative_path_variable("libzrfl_fixture_set_relative_path"));
    EXPECT_EQ(reinterpret_cast<const void*>(GetProcAddress(module, "zrfl_fixture_code_address")),
              dlsym(fixture.handle(), "zrfl_fixture_code_address"));
    EXPECT_EQ(GetProcAddress(module, "zrfl_fixture_no_such_export"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "getpid"), nullptr); // needed from libc, not defined here
    EXPECT_EQ(GetProcAddress(executable, "zrfl_no_export_of_the_executable"), nullptr);
    if (!zrfl_test::under_any_sanitizer) { // the sanitizers' malloc is not counted
        EXPECT_EQ(counted.allocations(), 0);
    }
}

} // namespace
