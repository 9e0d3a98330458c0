#include <gtest/gtest.h>

#include <dlfcn.h>

#include "zrpal/windows.hpp"

namespace {

struct interposer_case {
    const char* soname;
    const char* symbol;
    DWORD error; // ERROR_SUCCESS: the module's handle is expected
};

TEST(LoadInterposingModule, AcceptsAModuleOnlyWhereTheProcessBindsTheSymbolToIt)
{
    // The memory-event library loaded now, privately: its malloc serves no one.
    ASSERT_NE(dlopen(ZRTEV_PATH, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
    const interposer_case cases[] = {
        {"libc.so.6", "getpid", ERROR_SUCCESS},
        // This program's counting allocator (or a sanitizer's runtime) defines malloc ahead of it.
        {"libc.so.6", "malloc", ERROR_PROC_NOT_FOUND},
        {"libc.so.6", "zrpal_no_such_symbol", ERROR_PROC_NOT_FOUND},
        // Found through its dependencies, not defined by the module itself.
        {"libstdc++.so.6", "malloc", ERROR_PROC_NOT_FOUND},
        {"libzrtev.so.0", "malloc", ERROR_PROC_NOT_FOUND},
        {"libzrtev.so.0", "tev_init", ERROR_PROC_NOT_FOUND},
        {"libzrpal_not_loaded.so.0", "malloc", ERROR_MOD_NOT_FOUND},
        {nullptr, "malloc", ERROR_MOD_NOT_FOUND},
        {"libc.so.6", nullptr, ERROR_MOD_NOT_FOUND},
    };
    for (const interposer_case& c : cases) {
        SCOPED_TRACE(std::string(c.soname ? c.soname : "(null)") + " " + (c.symbol ? c.symbol : "(null)"));
        SetLastError(ERROR_SUCCESS);
        const HMODULE module = zrpal::load_interposing_module(c.soname, c.symbol);
        if (c.error == ERROR_SUCCESS) {
            ASSERT_NE(module, nullptr);
            EXPECT_EQ(module, GetModuleHandleA(c.soname));
            EXPECT_EQ(GetProcAddress(module, c.symbol), zrpal::to_farproc(dlsym(RTLD_DEFAULT, c.symbol)));
        } else {
            EXPECT_EQ(module, nullptr);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

} // namespace
