// module_fixture: one variant of the fixture shared library (support/module_fixture.cpp), loaded
// privately for the life of the object. The variants' paths come from the build as
// ZRFL_FIXTURE_SET (exports "libzrfl_fixture_set_relative_path"), ZRFL_FIXTURE_MISSING (exports no
// text) and ZRFL_FIXTURE_DOTTED ("libzrfl_fixture_dotted.part.so", exports
// "libzrfl_fixture_dotted_relative_path").
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace zrfl_test {

class module_fixture {
public:
    explicit module_fixture(const std::string& path)
        : path_(path), handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        EXPECT_NE(handle_, nullptr) << dlerror();
    }
    ~module_fixture()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    module_fixture(const module_fixture&)            = delete;
    module_fixture& operator=(const module_fixture&) = delete;

    const std::string& path() const { return path_; }
    void* handle() const { return handle_; }
    // An address inside the module's code.
    const void* code_address() const { return call("zrfl_fixture_code_address"); }
    // The address of a static (local) function of the module.
    const void* static_function_address() const { return call("zrfl_fixture_static_address"); }
    // Throws an exception of a type that only the module defines.
    void throw_own_exception() const
    {
        auto f = reinterpret_cast<void (*)()>(dlsym(handle_, "zrfl_fixture_throw"));
        ASSERT_NE(f, nullptr);
        f();
    }
    // The exported relative-path variable, or null.
    const char** relative_path_variable(const char* name) const
    {
        return static_cast<const char**>(dlsym(handle_, name));
    }

private:
    const void* call(const char* name) const
    {
        using function = const void* (*)();
        auto f         = reinterpret_cast<function>(dlsym(handle_, name));
        return f != nullptr ? f() : nullptr;
    }

    std::string path_;
    void* handle_;
};

// Whether the module at `path` is loaded.
inline bool is_loaded(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace zrfl_test
