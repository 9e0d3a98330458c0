// Message identifiers and their owning holder.
#include <string>

#include <gtest/gtest.h>

#include "zrresource_core/msg_id.hpp"

namespace {

using resource_core::BaseMsgID;
using resource_core::GenericMsgIDHolder;

TEST(GenericMsgIDHolder, CopiesOwnTheirIdentifier)
{
    GenericMsgIDHolder holder(
        BaseMsgID("fl:core", "key", {std::int64_t{1}, std::string("a"), std::u16string(u"b")}));
    // The copy has to hold an identifier object of its own: its address differs from the source's,
    // and its component, key and arguments must still read back after the source is emptied below.
    const GenericMsgIDHolder copy(holder);
    ASSERT_FALSE(copy.empty());
    EXPECT_NE(copy.get(), holder.get());
    holder = GenericMsgIDHolder();
    EXPECT_EQ(copy.id().component(), "fl:core");
    EXPECT_EQ(copy.id().key(), "key");
    ASSERT_EQ(copy.id().args().size(), 3u);
    EXPECT_EQ(std::get<std::u16string>(copy.id().args()[2]), u"b");

    // The assignment refills the holder from the copy and yields a reference to it, so std::move
    // makes the holder itself the source. The move must leave it empty while the key arrives in
    // the new object.
    GenericMsgIDHolder moved(std::move(holder = copy));
    EXPECT_TRUE(holder.empty());
    EXPECT_EQ(moved.id().key(), "key");
}

TEST(GenericMsgIDHolder, EmptyHolderThrowsOnRead)
{
    const GenericMsgIDHolder empty;
    EXPECT_EQ(empty.get(), nullptr);
    try {
        // FAIL() is reached if id() returns, so a read that quietly succeeds fails the test as
        // well.
        empty.id();
        FAIL() << "no exception";
    } catch (const GenericMsgIDHolder::EmptyGenericMsgIDHolder& e) {
        EXPECT_STREQ(e.what(), "GenericMsgIDHolder object is empty!\n");
    }
    const GenericMsgIDHolder copy(empty);
    EXPECT_TRUE(copy.empty());
}

} // namespace
