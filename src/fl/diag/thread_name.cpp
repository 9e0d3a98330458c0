#include "fl/diag/thread_name.hpp"

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace diag {

namespace {

using get_description_function = HRESULT (*)(HANDLE, PWSTR*);
using set_description_function = HRESULT (*)(HANDLE, PCWSTR);

template <class F>
F system_function(const char* name) noexcept
{
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr)
        return nullptr;
    return zrpal::function_cast<F>(GetProcAddress(kernel, name));
}

} // namespace

bool getCurrentThreadName(char* buffer, std::size_t size) noexcept
{
    const auto get_description = system_function<get_description_function>("GetThreadDescription");
    PWSTR text                 = nullptr;
    const HRESULT result =
        get_description != nullptr ? get_description(GetCurrentThread(), &text) : E_NOTIMPL;
    if (FAILED(result))
        return false;
    std::size_t converted = 0;
    wcstombs_s(&converted, buffer, size, text, _TRUNCATE);
    LocalFree(text);
    return true;
}

void setCurrentThreadName(const std::string& name) noexcept
{
    try {
        std::u16string text(name.size() + 1, u'\0');
        std::size_t converted = 0;
        if (mbstowcs_s(&converted, &text[0], text.size(), name.c_str(), _TRUNCATE) == EILSEQ) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return;
        }
        text.resize(converted);
        if (const auto set_description = system_function<set_description_function>("SetThreadDescription"))
            set_description(GetCurrentThread(), text.c_str());
    } catch (...) {
        // Naming a thread is a courtesy: it never fails its caller.
    }
}

}}} // namespace foundation::core::diag
