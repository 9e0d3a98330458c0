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
    SetLastError(ERROR_ACCESS_DENIED);
    try {
        foundation::core::except::detail::throw_last_system_error(
            "foundation::core::mem::windows::get_physical_memory");
        FAIL() << "no exception";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code().value(), static_cast<int>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(&e.code().category(), &boost::system::system_category());
        const std::string expected = "foundation::core::mem::windows::get_physical_memory: " +
                                     boost::system::system_category().message(EACCES);
        EXPECT_EQ(std::string(e.what()), expected);
        const auto& family = dynamic_cast<const IInternalException&>(e);
        EXPECT_EQ(family.ToUstring(), std::u16string(expected.begin(), expected.end()));
        EXPECT_NE(dynamic_cast<const AnonymousInternalException<boost::system::system_error>*>(&e), nullptr);
    }
}

TEST(SystemError, ClonedAndRethrownKeepsItsType)
{
    const AnonymousInternalException<boost::system::system_error> original(boost::system::system_error(
        boost::system::error_code(ENOENT, boost::system::system_category()), "f"));
    boost::exception_ptr pointer;
    try {
        original.rethrow();
    } catch (...) {
        pointer = boost::current_exception();
    }
    try {
        boost::rethrow_exception(pointer);
    } catch (const AnonymousInternalException<boost::system::system_error>& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_STREQ(e.what(), original.what());
    }
}

TEST(InvalidErrorIdException, BuiltEmptyAndCaughtThroughEveryBase)
{
    const AnonymousInternalException<InvalidErrorID> e{InvalidErrorID("bad id")};
    EXPECT_EQ(boost::get_error_info<boost::throw_line>(e), nullptr);
    EXPECT_STREQ(e.what(), "bad id");
    EXPECT_STREQ(static_cast<const std::exception&>(e).what(), "bad id");
    EXPECT_STREQ(static_cast<const IException&>(e).what(), "bad id");
    EXPECT_EQ(e.ToUstring(), u"bad id");
}

TEST(ErrorIdGrammar, WholeTextOnly)
{
    using foundation::core::except::detail::is_error_id;
    EXPECT_TRUE(is_error_id("a:b"));
    EXPECT_TRUE(is_error_id("Ab9_:c"));
    EXPECT_FALSE(is_error_id("a:b "));
    EXPECT_FALSE(is_error_id(" a:b"));
    EXPECT_FALSE(is_error_id("a:b:"));
    EXPECT_FALSE(is_error_id(std::string("a\0:b", 4)));
}

} // namespace
