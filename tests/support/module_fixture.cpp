// A small shared library for the module and symbol tests, built in several variants: with or
// without a relative-path text exported under its base name, and under different file names.
#define ZRFL_FIXTURE_EXPORT __attribute__((visibility("default")))

namespace {

// A function that only the module's full symbol table names.
__attribute__((noinline, used)) int fixture_static_helper(int x)
{
    return x * 3 + 1;
}

// An exception type that only this module defines.
struct fixture_error {
    int code;
};

} // namespace

extern "C" {

#ifdef ZRFL_FIXTURE_RELATIVE_PATH
ZRFL_FIXTURE_EXPORT const char* ZRFL_FIXTURE_RELATIVE_PATH = "fixtures/relative/module";
#endif

ZRFL_FIXTURE_EXPORT const void* zrfl_fixture_code_address()
{
    return reinterpret_cast<const void*>(&zrfl_fixture_code_address);
}

ZRFL_FIXTURE_EXPORT const void* zrfl_fixture_static_address()
{
    return reinterpret_cast<const void*>(&fixture_static_helper);
}

ZRFL_FIXTURE_EXPORT void zrfl_fixture_throw()
{
    throw fixture_error{1};
}

} // extern "C"
