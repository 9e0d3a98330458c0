/*
 * Turns platform-layer error codes into Boost error codes with readable messages, and throws them.
 * A message comes from a table of own texts first and from the generic errno category otherwise.
 * Both throwing functions build their code with layer_error, which ties it to the one category
 * object defined here; they differ in where the number comes from and in the exception type
 * thrown.
 */
#include "fl/except/system_error.hpp"

#include <cstring>
#include <string>

#include <boost/system/system_error.hpp>

#include "fl/except/anonymous_internal_exception.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace except { namespace detail {

namespace {

// The layer's codes whose errno equivalents the system describes as something else.
const char* own_message(int code) noexcept
{
    // Error codes carry an int, while the constants are compared as DWORD, hence the cast. Null
    // means there is no own text, and both message overloads then fall back.
    switch (static_cast<DWORD>(code)) {
    case ERROR_PROC_NOT_FOUND:
        return "Procedure not found in the module";
    case ERROR_MOD_NOT_FOUND:
        return "Module not found";
    case ERROR_INSUFFICIENT_BUFFER:
        return "Buffer too small for the result";
    case ERROR_INVALID_DATA:
        return "Invalid data";
    case ERROR_NOT_A_PRIVATE_FILE:
        return "Not a private file (a regular file of this user with one link)";
    case ERROR_HANDLE_EOF:
        return "End of file";
    case ERROR_IO_PENDING:
        return "Overlapped operation in progress";
    case ERROR_POSSIBLE_DEADLOCK:
        return "Lock held by the calling thread";
    case ERROR_LOGON_FAILURE:
        return "The user name or password is incorrect";
    case ERROR_PASSWORD_EXPIRED:
        return "The password of this account has expired";
    case ERROR_ACCOUNT_DISABLED:
        return "This account is disabled";
    default:
        return nullptr;
    }
}

// Boost's categories are never destroyed through a base pointer; their destructor is not virtual.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class layer_error_category final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "zrpal"; }

    std::string message(int code) const override
    {
        if (const char* text = own_message(code))
            return text;
        char buffer[128];
        return message(code, buffer, sizeof buffer);
    }

    // The result may point into `buffer`, so the caller must keep it alive while using the text.
    const char* message(int code, char* buffer, std::size_t size) const noexcept override
    {
        if (const char* text = own_message(code))
            return text;
        // The system's own text for every other code; never the message of a failed lookup.
        return boost::system::generic_category().message(code, buffer, size);
    }

    boost::system::error_condition default_error_condition(int code) const noexcept override
    {
        // The number is kept and only the category changes: code 2 becomes generic condition 2,
        // which equals errc::no_such_file_or_directory.
        return boost::system::error_condition(code, boost::system::generic_category());
    }
};
#pragma GCC diagnostic pop

// Constant-initialised: usable from any static initialiser or destructor.
const layer_error_category the_layer_category;

} // namespace

const boost::system::error_category& layer_category() noexcept
{
    return the_layer_category;
}

void throw_layer_error(unsigned int code, const char* what)
{
    throw boost::system::system_error(layer_error(code), what);
}

void throw_last_system_error(const char* function)
{
    // GetLastError() is read before the exception and its text are built, since calls made while
    // building them could overwrite the value.
    throw AnonymousInternalException<boost::system::system_error>(
        boost::system::system_error(layer_error(GetLastError()), function));
}

}}}} // namespace foundation::core::except::detail
