// Notifications: message lists with their texts from the catalog, printed to narrow and UTF-16
// streams; and the exception of an empty typed holder.
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/exception_ptr.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "../support/recording_buffer.hpp"
#include "fl/except/notification.hpp"
#include "fl/except/typed_msg_id_holder.hpp"
#include "fl/io/uostream.hpp"
#include "zri18n/convert.hpp"
#include "zri18n/locale.hpp"
#include "zri18n/message_catalog.hpp"
#include "zrresource_core/msg_id.hpp"

namespace {

using fl::i18n::MessageCatalog;
using fl::i18n::ZrLocale;
using foundation::core::except::Notification;
using foundation::core::except::TypedMsgIDHolder;
using foundation::core::io::uostream;
using resource_core::BaseMsgID;
using resource_core::GenericMsgIDHolder;
using Empty = resource_core::GenericMsgIDHolder::EmptyGenericMsgIDHolder;

// Drives Notification, a list of message holders, through building, indexing, copying, moving and
// printing. make_notification fills a list in the given order, and the NotificationText fixture
// supplies holders whose texts it has put in the catalog. A holder carries an identifier with its
// arguments; the text is looked up when getMessage or format runs, so it follows the global
// ZrLocale of that moment. That locale and the catalog belong to the whole process, which is why
// the fixture saves the locale and puts it back. The last test covers the separate exception of
// TypedMsgIDHolder.
Notification make_notification(std::initializer_list<GenericMsgIDHolder> holders)
{
    Notification n;
    for (const GenericMsgIDHolder& holder : holders)
        n.push_back(holder);
    return n;
}

class NotificationText : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before a test can call set_global, so that TearDown restores what was in force
        // earlier.
        saved_ = ZrLocale::global();
        MessageCatalog::add_message("fl:test:notify", "saved", ZrLocale("en"), u"Saved {0}");
        MessageCatalog::add_message("fl:test:notify", "saved", ZrLocale("de"), u"{0} gespeichert");
        MessageCatalog::add_message("fl:test:notify", "left", ZrLocale("en"),
                                    u"{0,number,integer} files left");
        MessageCatalog::add_message("fl:test:notify", "left", ZrLocale("de"),
                                    u"{0,number,integer} Dateien \u00FCbrig");
    }
    // GoogleTest also runs this after a failed assertion, so a test may change the global locale
    // and return early without affecting the next one.
    void TearDown() override { ZrLocale::set_global(saved_); }

    static GenericMsgIDHolder saved(const std::string& what)
    {
        return GenericMsgIDHolder(BaseMsgID("fl:test:notify", "saved", {what}));
    }
    // The count has to travel as an integer: the catalog refuses a string where the pattern asks
    // for a number.
    static GenericMsgIDHolder left(std::int64_t count)
    {
        return GenericMsgIDHolder(BaseMsgID("fl:test:notify", "left", {count}));
    }

private:
    ZrLocale saved_{""};
};

TEST(Notification, DefaultBuiltIsEmptyAndWritesNothing)
{
    const Notification n;
    EXPECT_EQ(n.size(), 0u);
    EXPECT_TRUE(n.empty());
    EXPECT_FALSE(static_cast<bool>(n));
    EXPECT_EQ(n.begin(), n.end());

    std::ostringstream narrow;
    n.format(narrow);
    EXPECT_EQ(narrow.str(), "");
    // The buffer keeps the units written and counts the syncs, so the checks can tell that an
    // empty list causes neither output nor a flush.
    const auto buffer = boost::make_shared<recording_buffer<char16_t>>();
    uostream wide(buffer);
    n.format(wide);
    EXPECT_TRUE(buffer->text.empty());
    EXPECT_EQ(buffer->syncs, 0);
}

TEST(Notification, ReadingOutOfRangeOrAnEmptyElementThrows)
{
    // Element 1 is an empty holder: it counts towards size(), though reading it throws.
    const Notification n = make_notification({GenericMsgIDHolder(BaseMsgID("c", "k")), GenericMsgIDHolder()});
    EXPECT_EQ(n.size(), 2u);
    EXPECT_TRUE(static_cast<bool>(n));
    EXPECT_EQ(n[0].key(), "k");

    // With two elements, 2 is the first index past the end and 100 lies far beyond it.
    for (const std::size_t i : {std::size_t{2}, std::size_t{100}}) {
        try {
            (void)n[i];
            ADD_FAILURE() << "no exception for index " << i;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
        }
        EXPECT_THROW(n.getMessage(i), std::out_of_range);
    }

    // Index 1 is in range, so this error concerns the content of the element and has another class
    // than the range error above.
    try {
        (void)n[1];
        ADD_FAILURE() << "no exception for the empty element";
    } catch (const Empty& e) {
        EXPECT_STREQ(e.what(), "GenericMsgIDHolder object is empty!\n");
    }
    EXPECT_THROW(n.getMessage(1), Empty);
    // Capturable by Boost's exception pointers, as the exact class.
    boost::exception_ptr captured;
    try {
        (void)n[1];
    } catch (const boost::exception_detail::clone_base&) {
        // Has to run inside the handler. Boost copies the exception through clone_base with its
        // dynamic type, so the rethrow below yields Empty again.
        captured = boost::current_exception();
    }
    // Fatal on failure, since rethrow_exception requires a pointer that holds an exception.
    ASSERT_TRUE(captured);
    EXPECT_THROW(boost::rethrow_exception(captured), Empty);
}

TEST(Notification, CopiesOwnTheirIdentifiersAndMovesEmptyTheSource)
{
    // Held by pointer so that the original can be destroyed while its copy lives on.
    auto source = std::make_unique<Notification>(make_notification(
        {GenericMsgIDHolder(BaseMsgID("comp", "key", {std::int64_t{7}, std::u16string(u"\u00E9")})),
         GenericMsgIDHolder()}));
    const Notification copy(*source);
    EXPECT_NE(&copy[0], &(*source)[0]);
    source.reset();
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0].component(), "comp");
    EXPECT_EQ(copy[0].key(), "key");
    EXPECT_EQ(copy[0].args(),
              (std::vector<resource_core::MsgArg>{std::int64_t{7}, std::u16string(u"\u00E9")}));
    // Reached through an iterator because copy[1] would throw Empty.
    EXPECT_TRUE((copy.begin() + 1)->empty());

    Notification from = make_notification({GenericMsgIDHolder(BaseMsgID("c", "k"))});
    const Notification moved(std::move(from));
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_EQ(from.size(), 0u);
}

TEST_F(NotificationText, PrintsCatalogTextsInTheGlobalLocaleToBothStreamKinds)
{
    // Built once, outside the loop: the same object must give English and then German texts, so no
    // text may be fixed when the list is filled.
    const Notification n = make_notification({saved("a.txt"), left(1234)});
    struct Case {
        const char* locale;
        std::u16string first;
        std::u16string second;
    };
    const Case cases[] = {
        {"en_US", u"Saved a.txt", u"1,234 files left"},
        {"de_DE", u"a.txt gespeichert", u"1.234 Dateien \u00FCbrig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        ZrLocale::set_global(ZrLocale(c.locale));
        EXPECT_EQ(n.getMessage(0), c.first);
        EXPECT_EQ(n.getMessage(1), c.second);

        // The width applies to the first text only: formatted output resets it.
        std::ostringstream narrow;
        narrow << std::setfill('.') << std::setw(20);
        n.format(narrow);
        // The padding is computed from UTF-16 units, which equal the bytes written only while the
        // first text is ASCII. "Saved a.txt" has 11 characters and gets 9 dots; "a.txt
        // gespeichert" has 17 and gets 3.
        EXPECT_EQ(narrow.str(), std::string(20 - c.first.size(), '.') + fl::i18n::to_string(c.first) + "\n" +
                                    fl::i18n::to_string(c.second) + "\n");

        const auto buffer = boost::make_shared<recording_buffer<char16_t>>();
        uostream wide(buffer);
        n.format(wide);
        EXPECT_TRUE(wide.good());
        EXPECT_EQ(buffer->text, c.first + u"\n" + c.second + u"\n");
        // One sync for each of the two messages, not one for the whole list.
        EXPECT_EQ(buffer->syncs, 2);
    }
}

TEST_F(NotificationText, FormatStopsAtTheFirstEmptyElement)
{
    ZrLocale::set_global(ZrLocale("en"));
    // The empty holder sits between two good ones, to show that the text before it stays written
    // and the one after it is not reached.
    const Notification n = make_notification({saved("x"), GenericMsgIDHolder(), left(1)});

    std::ostringstream narrow;
    EXPECT_THROW(n.format(narrow), Empty);
    EXPECT_EQ(narrow.str(), "Saved x\n");

    const auto buffer = boost::make_shared<recording_buffer<char16_t>>();
    uostream wide(buffer);
    EXPECT_THROW(n.format(wide), Empty);
    EXPECT_EQ(buffer->text, u"Saved x\n");
}

TEST(TypedMsgIDHolder, EmptyHolderExceptionHasItsText)
{
    const TypedMsgIDHolder::EmptyTypedMsgIDHolder e;
    EXPECT_STREQ(e.what(), "TypedMsgIDHolder object is empty!\n");
    TypedMsgIDHolder::EmptyTypedMsgIDHolder copy(e);
    copy = e;
    try {
        // Throwing copies the object once more, so the text has to survive construction,
        // assignment and the throw.
        throw copy;
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "TypedMsgIDHolder object is empty!\n");
    }
}

} // namespace
