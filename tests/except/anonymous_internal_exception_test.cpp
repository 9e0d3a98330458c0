// The library's internal exceptions around standard errors: failed system calls and rejected
// error identifiers, and the error-identifier grammar itself.
#include <cerrno>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "fl/except/anonymous_internal_exception.hpp"
#include "fl/except/error_id_grammar.hpp"
#include "fl/except/system_error.hpp"
#include "zrpal/windows.hpp"

namespace {

using foundation::core::except::IException;
using foundation::core::except::IInternalException;
using foundation::core::except::InvalidErrorID;
using foundation::core::except::detail::AnonymousInternalException;

TEST(SystemError, CarriesCodeCategoryAndTheFunctionsName)
{
    // The thrower takes its code from the last-error value, so this has to come directly before
    // the call.
    SetLastError(ERROR_ACCESS_DENIED);
    try {
        foundation::core::except::detail::throw_last_system_error(
            "foundation::core::mem::windows::get_physical_memory");
        FAIL() << "no exception";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code().value(), static_cast<int>(ERROR_ACCESS_DENIED));
        // Compares addresses: the error must refer to the layer's one category object, not to
        // another with similar texts.
        EXPECT_EQ(&e.code().category(), &foundation::core::except::detail::layer_category());
        // Equality with an errc value goes through the category's mapping to portable conditions,
        // so callers can test for permission_denied without knowing the layer's codes.
        EXPECT_EQ(e.code(), boost::system::errc::permission_denied);
        // The text is the function name, a colon and a space, then the category's message, which
        // for this code equals the system's text for EACCES.
        const std::string expected = "foundation::core::mem::windows::get_physical_memory: " +
                                     boost::system::system_category().message(EACCES);
        EXPECT_EQ(std::string(e.what()), expected);
        const auto& family = dynamic_cast<const IInternalException&>(e);
        // Copying char by char into UTF-16 is enough here because the expected text is taken to be
        // ASCII.
        EXPECT_EQ(family.ToUstring(), std::u16string(expected.begin(), expected.end()));
        // One thrown object serves both kinds of handler: its dynamic type joins the Boost error
        // with the library's family.
        EXPECT_NE(dynamic_cast<const AnonymousInternalException<boost::system::system_error>*>(&e), nullptr);
    }
}

// The layer's codes read as what failed, also where the system's text for the same number would say
// something else; the other codes keep the system's text.
TEST(SystemError, TheLayersCodesSayWhatFailed)
{
    const auto& category = foundation::core::except::detail::layer_category();
    const struct {
        DWORD code;
        const char* text;
    } table[] = {
        {ERROR_PROC_NOT_FOUND, "Procedure not found in the module"},
        {ERROR_MOD_NOT_FOUND, "Module not found"},
        {ERROR_INSUFFICIENT_BUFFER, "Buffer too small for the result"},
        {ERROR_HANDLE_EOF, "End of file"},
        {ERROR_BROKEN_PIPE, "Broken pipe"},
        {ERROR_FILE_NOT_FOUND, "No such file or directory"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(category.message(static_cast<int>(row.code)), row.text);
        char buffer[64];
        // The overload with a buffer may return a pointer to other storage, so the test reads the
        // returned pointer and not the buffer.
        EXPECT_STREQ(category.message(static_cast<int>(row.code), buffer, sizeof buffer), row.text);
        SetLastError(row.code);
        try {
            foundation::core::except::detail::throw_last_system_error("f");
        } catch (const boost::system::system_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("f: ") + row.text);
        }
    }
}

TEST(SystemError, ClonedAndRethrownKeepsItsType)
{
    const AnonymousInternalException<boost::system::system_error> original(boost::system::system_error(
        boost::system::error_code(ENOENT, boost::system::system_category()), "f"));
    boost::exception_ptr pointer;
    try {
        // Throws a copy of the object with its full type. boost::current_exception then clones it
        // through clone_base, which keeps that type in the pointer.
        original.rethrow();
    } catch (...) {
        pointer = boost::current_exception();
    }
    try {
        // The handler below names the exact wrapper type, so an object sliced to plain
        // system_error would escape the test.
        boost::rethrow_exception(pointer);
    } catch (const AnonymousInternalException<boost::system::system_error>& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_STREQ(e.what(), original.what());
    }
}

TEST(InvalidErrorIdException, BuiltEmptyAndCaughtThroughEveryBase)
{
    // Constructed directly, without a throw macro, so no throw location is attached and the lookup
    // below gives null.
    const AnonymousInternalException<InvalidErrorID> e{InvalidErrorID("bad id")};
    EXPECT_EQ(boost::get_error_info<boost::throw_line>(e), nullptr);
    EXPECT_STREQ(e.what(), "bad id");
    // More than one base declares what(), and a call through either has to reach the same text.
    EXPECT_STREQ(static_cast<const std::exception&>(e).what(), "bad id");
    EXPECT_STREQ(static_cast<const IException&>(e).what(), "bad id");
    EXPECT_EQ(e.ToUstring(), u"bad id");
}

TEST(ErrorIdGrammar, WholeTextOnly)
{
    using foundation::core::except::detail::is_error_id;
    EXPECT_TRUE(is_error_id("a:b"));
    // A part may mix letters, digits and underscores after its first letter.
    EXPECT_TRUE(is_error_id("Ab9_:c"));
    EXPECT_FALSE(is_error_id("a:b "));
    EXPECT_FALSE(is_error_id(" a:b"));
    EXPECT_FALSE(is_error_id("a:b:"));
    // The length of 4 keeps the zero and what follows. Without it the string would end after a and
    // be refused merely for having one part.
    EXPECT_FALSE(is_error_id(std::string("a\0:b", 4)));
}

} // namespace
