#include <cstddef>
#include <type_traits>

#include "zrpal/windows.hpp"

namespace {

// Widths and signedness of the Windows x64 data model, which the library's structures and
// arithmetic are written against.
template <class T, std::size_t Size, bool Signed>
constexpr bool has_layout = sizeof(T) == Size&& std::is_signed_v<T> == Signed;

static_assert(has_layout<BOOL, 4, true>);
static_assert(has_layout<BYTE, 1, false>);
static_assert(has_layout<WORD, 2, false>);
static_assert(has_layout<DWORD, 4, false>);
static_assert(has_layout<LONG, 4, true>);
static_assert(has_layout<ULONG, 4, false>);
static_assert(has_layout<LONG64, 8, true>);
static_assert(has_layout<DWORD64, 8, false>);
static_assert(has_layout<ULONG64, 8, false>);
static_assert(has_layout<LONG_PTR, 8, true>);
static_assert(has_layout<ULONG_PTR, 8, false>);
static_assert(has_layout<DWORD_PTR, 8, false>);
static_assert(has_layout<SIZE_T, 8, false>);
static_assert(sizeof(WCHAR) == 2 && std::is_same_v<WCHAR, char16_t>);
static_assert(sizeof(HANDLE) == 8 && sizeof(LPVOID) == 8);

} // namespace
