// Message-identifier exceptions: catalog texts in the global locale, and error identifiers.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "fl/except/error_id.hpp"
#include "fl/except/exception.hpp"
#include "zri18n/locale.hpp"
#include "zri18n/message_catalog.hpp"
#include "zrresource_core/msg_id.hpp"

namespace {

using fl::i18n::MessageCatalog;
using fl::i18n::ZrLocale;
using foundation::core::except::Exception;
using foundation::core::except::IException;
using foundation::core::except::IInternalException;
using foundation::core::except::IMsgIDException;
using foundation::core::except::InvalidErrorID;
using resource_core::BaseMsgID;

// A message-identifier exception as a client writes one (the library offers no Exception instance
// for this branch); it opens up get_error_id for the tests.
class CatalogError : public IMsgIDException {
public:
    explicit CatalogError(BaseMsgID id) : m_id(std::move(id)) {}
    // Supplies the identifier from which the base looks up the message text, including the
    // arguments to fill in.
    const BaseMsgID& GetMsgID() const override { return m_id; }
    const boost::exception_detail::clone_base* clone() const override { return new CatalogError(*this); }
    void rethrow() const override { throw *this; }

    using IMsgIDException::get_error_id;

private:
    BaseMsgID m_id;
};

// Saves the process-wide locale before each test and puts it back afterwards, so a test that
// switches languages cannot affect the ones that follow.
class GlobalLocale : public ::testing::Test {
protected:
    void SetUp() override { saved_ = ZrLocale::global(); }
    void TearDown() override { ZrLocale::set_global(saved_); }

private:
    ZrLocale saved_{""};
};

TEST_F(GlobalLocale, MessageTextFollowsTheGlobalLocaleButWhatIsCached)
{
    // Registered for the bare languages, while the test selects en_US and de_CH: the lookup has to
    // fall back from the region to the language.
    MessageCatalog::add_message("fl:test:except", "disk_full", ZrLocale("en"),
                                u"Disk {0} is full ({1,number,integer} bytes left)");
    MessageCatalog::add_message("fl:test:except", "disk_full", ZrLocale("de"),
                                u"Datentr\u00E4ger {0} ist voll ({1,number,integer} Bytes frei)");
    // The arguments are fixed here, "/var" for {0} and 12345 for {1}; the language is chosen only
    // when a text is requested.
    const CatalogError e(
        BaseMsgID("fl:test:except", "disk_full", {std::string("/var"), std::int64_t{12345}}));

    ZrLocale::set_global(ZrLocale("en_US"));
    EXPECT_EQ(e.GetUnicodeMessageTxt(), u"Disk /var is full (12,345 bytes left)");
    // This first call caches the English text for the rest of the object's life.
    EXPECT_STREQ(e.what(), "Disk /var is full (12,345 bytes left)");

    ZrLocale::set_global(ZrLocale("de_CH"));
    // Built anew for the current locale. The words come from the German entry, but the number
    // follows Swiss usage, with U+2019 between the thousands.
    EXPECT_EQ(e.ToUstring(), u"Datentr\u00E4ger /var ist voll (12\u2019345 Bytes frei)");
    EXPECT_EQ(e.GetMessageTxt(), "Datentr\xC3\xA4ger /var ist voll (12\xE2\x80\x99"
                                 "345 Bytes frei)");
    // Still English, because a pointer returned by what() must stay valid and unchanged after the
    // locale is switched.
    EXPECT_STREQ(e.what(), "Disk /var is full (12,345 bytes left)");
}

TEST_F(GlobalLocale, UnknownIdentifierPassesTheCatalogErrorOn)
{
    // This key is not registered, so the exception can be built but its text cannot.
    const CatalogError e(BaseMsgID("fl:test:except", "no_such_key"));
    try {
        // The lookup fails here with the catalog's own exception, which passes through unchanged
        // instead of being wrapped or replaced by an empty text.
        e.GetUnicodeMessageTxt();
        FAIL() << "no exception";
    } catch (const fl::i18n::unknown_message& error) {
        EXPECT_STREQ(error.what(), "no message \"no_such_key\" in component \"fl:test:except\"");
    }
    // what() falls back to the runtime's type name.
    EXPECT_STREQ(e.what(), typeid(CatalogError).name());
}

TEST(MsgIdException, SelfAssignmentKeepsTheInformation)
{
    MessageCatalog::add_message("fl:test:except", "self", ZrLocale(""), u"assigned to itself");
    CatalogError e(BaseMsgID("fl:test:except", "self"));
    ASSERT_STREQ(e.what(), "assigned to itself"); // e alone holds the error information
    // The alias avoids the compiler's self-assignment warning for both the copy and the move
    // below.
    CatalogError& alias = e;
    e                   = alias;
    EXPECT_STREQ(e.what(), "assigned to itself");
    e = std::move(alias);
    EXPECT_STREQ(e.what(), "assigned to itself");
}

TEST(ErrorId, AcceptedAndRejected)
{
    // The identifier held by e plays no part here; get_error_id judges its argument alone.
    const CatalogError e(BaseMsgID("c", "k"));
    for (const std::string id : {"a:b", "A1_:b_2:c", "z:Y9:x_y_z:w"}) {
        SCOPED_TRACE(id);
        // An accepted identifier comes back unchanged.
        EXPECT_EQ(e.get_error_id(id), id);
    }
    // Needed are at least two parts joined by single colons, each starting with an ASCII letter.
    // The newline row rules out a match that ignores a final line break, the rows with \xE9 and
    // \x80 rule out letters that depend on the locale, and the row with a zero shows that the
    // check does not stop there.
    const std::string rejected[] = {"",
                                    "a",
                                    ":a:b",
                                    "a:b:",
                                    "a::b",
                                    "a:1b",
                                    "_a:b",
                                    "a :b",
                                    "a:b\n",
                                    "a:b\xE9",
                                    std::string("a:b\0c", 5),
                                    "\x80:b",
                                    "a:_b"};
    for (const std::string& id : rejected) {
        // Prints the string in escaped form, so control characters and the embedded zero stay
        // readable in a failure report.
        SCOPED_TRACE(::testing::PrintToString(id));
        try {
            e.get_error_id(id);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidErrorID& error) {
            // The exception carries the rejected text, but what() is a C string and ends at the
            // first zero: "a:b\0c" reads as "a:b". Without a zero, find returns npos and substr
            // gives the whole text.
            EXPECT_EQ(std::string(error.what()), id.substr(0, id.find('\0')));
            EXPECT_NE(dynamic_cast<const IInternalException*>(&error), nullptr);
            EXPECT_NE(dynamic_cast<const std::runtime_error*>(&error), nullptr);
            // The family is reached from the caught type and must give the same text through its
            // own what().
            const auto* family = dynamic_cast<const IException*>(&error);
            ASSERT_NE(family, nullptr);
            EXPECT_EQ(std::string(family->what()), id.substr(0, id.find('\0')));
        }
    }
}

TEST(ErrorId, LegacyTwoPartRule)
{
    const CatalogError e(BaseMsgID("c", "k"));
    struct Case {
        const char* component;
        const char* expected;
    };
    // The special case applies only to the exact component "VELDAR:legacy_two_part", which loses
    // its second part before the key is added. One more letter at either end makes it an ordinary
    // component, joined whole: "fl:core" and "key" give "fl:core:key".
    const Case cases[] = {
        {"VELDAR:legacy_two_part", "VELDAR:key"},
        {"xVELDAR:legacy_two_part", "xVELDAR:legacy_two_part:key"},
        {"VELDAR:legacy_two_partx", "VELDAR:legacy_two_partx:key"},
        {"VELDAR", "VELDAR:key"},
        {"fl:core", "fl:core:key"},
        {"", ":key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.component);
        // This overload builds the identifier from component and key, whereas the one taking a
        // string checks a finished identifier.
        EXPECT_EQ(e.get_error_id(BaseMsgID(c.component, "key")), c.expected);
    }
}

} // namespace
