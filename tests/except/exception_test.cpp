// The exception family: texts of both branches, the narrow-text cache and its fallbacks.
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception_ptr.hpp>
#include <exception>
#include <gtest/gtest.h>

#include "fl/except/exception.hpp"

namespace {

using foundation::core::except::Exception;
using foundation::core::except::IException;
using foundation::core::except::IInternalException;
using foundation::core::except::IUserException;

// A client's internal exception, made concrete as the library's own are.
class InternalError : public Exception<IInternalException, std::exception> {
public:
    // Leaves the exception without a source text, so it reads as "Unknown exception".
    InternalError() = default;
    explicit InternalError(const std::exception& e) : Exception(e) {}
    const boost::exception_detail::clone_base* clone() const override { return new InternalError(*this); }
    void rethrow() const override { throw *this; }
};

// A client's user exception: only its message, clone and rethrow are needed.
class UserError : public Exception<IUserException, std::exception> {
public:
    explicit UserError(std::u16string message) : m_message(std::move(message)) {}
    // The base still receives the standard error, but the message decides the text, as the table
    // below shows with "ignored".
    UserError(std::u16string message, const std::exception& e) : Exception(e), m_message(std::move(message))
    {
    }
    // For the user branch this is the source of both texts: ToUstring gives it as it is, and
    // what() gives it in UTF-8.
    std::u16string GetUnicodeMessageTxt() const override { return m_message; }
    const boost::exception_detail::clone_base* clone() const override { return new UserError(*this); }
    void rethrow() const override { throw *this; }

private:
    std::u16string m_message;
};

// An internal exception whose default text cannot be built.
class Unprintable : public IInternalException {
public:
    const boost::exception_detail::clone_base* clone() const override { return new Unprintable(*this); }
    void rethrow() const override { throw *this; }

private:
    // ToUstring lets this exception through to its caller, whereas what() must not throw and has
    // to fall back.
    std::u16string ToUstringImpl() const override { throw std::runtime_error("no text"); }
};

// An internal exception with the family's default text: its readable type name.
class NamedOnly : public IInternalException {
public:
    const boost::exception_detail::clone_base* clone() const override { return new NamedOnly(*this); }
    void rethrow() const override { throw *this; }
};

TEST(ExceptionText, TableOfTexts)
{
    struct Case {
        const char* name;
        // Only a reference, so the exceptions are named objects declared before the table; a
        // temporary would be gone by the time the loop runs.
        const IException& exception;
        std::u16string ustring;
        std::string narrow;
    };
    const InternalError default_built;
    const InternalError from_runtime_error{std::runtime_error("abc")};
    const InternalError from_plain_exception{std::exception()};
    // With a signed char, byte 0xE9 is -23 and widens to 0xFFE9. The narrow text keeps the
    // original byte.
    const InternalError with_high_byte{std::runtime_error("caf\xE9")};
    // The last character is a surrogate pair in UTF-16 and has to come out as one four-byte
    // sequence, not as two three-byte ones.
    const UserError user(u"caf\u00E9 \U0001F600");
    const UserError user_with_std_text(u"message", std::runtime_error("ignored"));
    const NamedOnly named;
    const Case cases[] = {
        {"default-built", default_built, u"Unknown exception", "Unknown exception"},
        {"from a runtime error", from_runtime_error, u"abc", "abc"},
        {"from a plain std::exception", from_plain_exception, u"Unknown exception", "Unknown exception"},
        {"byte 0xE9 sign-extended", with_high_byte, std::u16string(u"caf") + char16_t(0xFFE9), "caf\xE9"},
        {"user text in UTF-8", user, u"caf\u00E9 \U0001F600", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"user text wins over the standard text", user_with_std_text, u"message", "message"},
        {"default text: the demangled type name", named, u"(anonymous namespace)::NamedOnly",
         "(anonymous namespace)::NamedOnly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.exception.ToUstring(), c.ustring);
        EXPECT_EQ(std::string(c.exception.what()), c.narrow);
    }
}

TEST(ExceptionText, SameTextThroughEitherBase)
{
    try {
        throw InternalError(std::runtime_error("abc"));
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "abc");
        const auto* family = dynamic_cast<const IException*>(&e);
        ASSERT_NE(family, nullptr);
        // Compares the addresses: both bases hand out the same stored text.
        EXPECT_EQ(family->what(), e.what());
    }
    try {
        throw UserError(u"x\u00E9");
    } catch (const IUserException& e) {
        EXPECT_EQ(e.GetMessageTxt(), "x\xC3\xA9");
        EXPECT_STREQ(dynamic_cast<const std::exception&>(e).what(), "x\xC3\xA9");
    }
}

TEST(ExceptionText, UserTextConversionsReplaceIllFormedInput)
{
    // A surrogate without its partner has no UTF-8 form. It becomes U+FFFD, the bytes EF BF BD,
    // while the letters on both sides survive.
    const UserError lone_surrogate(std::u16string(u"a") + char16_t(0xD800) + u"b");
    // The literal is split because a b directly after \xBD would be read as a further hex digit.
    EXPECT_STREQ(lone_surrogate.what(), "a\xEF\xBF\xBD"
                                        "b");
}

// User texts of every length around the four units narrowed at a time, ASCII throughout or with
// one unit beyond it at the front, in a later group of four or in the tail: each is the UTF-8 of
// its text.
TEST(ExceptionText, UserTextsOfEveryLengthNarrowToUtf8)
{
    // Eleven letters make two groups of four and a tail of three, so the lengths from 0 to 11 meet
    // each tail size with and without a full group before it.
    const std::string ascii = "abcdefghijk";
    for (std::size_t length = 0; length <= ascii.size(); ++length) {
        const std::string narrow = ascii.substr(0, length);
        EXPECT_STREQ(UserError(std::u16string(narrow.begin(), narrow.end())).what(), narrow.c_str());
    }
    // The odd unit stands at index 0, 4, 8 and 9: the front, the start of the second group, and
    // twice in the tail. U+0080 is the smallest that needs two bytes, and U+0100 has a low byte of
    // zero, so looking at low bytes alone would miss it.
    const struct {
        std::u16string text;
        const char* utf8;
    } cases[] = {
        {u"\u0080bcdefgh", "\xC2\x80"
                           "bcdefgh"},
        {u"abcd\u0141fgh", "abcd\xC5\x81"
                           "fgh"},
        {u"abcdefgh\u0100", "abcdefgh\xC4\x80"},
        {u"abcdefghi\u7FFF", "abcdefghi\xE7\xBF\xBF"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(UserError(c.text).what(), c.utf8);
}

TEST(ExceptionCache, SharedByCopiesMadeAfterErrorInformationExists)
{
    const InternalError original{std::runtime_error("abc")};
    // The first call builds the text and attaches it to the exception as error information; later
    // calls return that same storage.
    const char* first = original.what();
    EXPECT_EQ(original.what(), first);
    const InternalError later_copy(original);
    EXPECT_EQ(later_copy.what(), first);

    // A copy made before any error information existed has a cache of its own.
    const InternalError fresh{std::runtime_error("def")};
    // At this point there is nothing attached to share, so each object builds its own text later
    // and the two pointers differ.
    const InternalError early_copy(fresh);
    const char* own = early_copy.what();
    EXPECT_STREQ(own, "def");
    EXPECT_NE(fresh.what(), own);
    EXPECT_STREQ(fresh.what(), "def");
}

TEST(ExceptionCache, AppearsInDiagnosticInformation)
{
    const InternalError e{std::runtime_error("listed text")};
    // The call is what creates the entry; before it the diagnostic output has no cached text to
    // list.
    e.what();
    const std::string info = boost::diagnostic_information(e);
    EXPECT_NE(info.find("narrow_str_tag"), std::string::npos) << info;
    EXPECT_NE(info.find("] = listed text"), std::string::npos) << info;
}

TEST(ExceptionCache, FailingTextFallsBackToTheRuntimeTypeNameAndIsNotCached)
{
    const Unprintable e;
    EXPECT_THROW(e.ToUstring(), std::runtime_error);
    // The type name has static storage, so it needs neither memory nor a successful conversion.
    EXPECT_STREQ(e.what(), typeid(Unprintable).name());
    EXPECT_EQ(boost::diagnostic_information(e).find("narrow_str_tag"), std::string::npos);
}

TEST(ExceptionCache, FirstWhatOnTwoThreadsAtOnce)
{
    // std::rethrow_exception throws the one stored object again: every thread sees the same one.
    for (int round = 0; round < 50; ++round) {
        std::exception_ptr pointer;
        try {
            // A new exception in each round, with no what() before the threads start, so each
            // round has a first call to compete for.
            throw InternalError(std::runtime_error("shared"));
        } catch (...) {
            pointer = std::current_exception();
        }
        const char* seen[4] = {};
        std::vector<std::thread> threads;
        // Each thread writes an element of its own, so the array needs no lock, and the joins
        // order those writes before the reads.
        for (auto& slot : seen) {
            threads.emplace_back([&pointer, &slot] {
                try {
                    std::rethrow_exception(pointer);
                } catch (const IException& e) {
                    // The pointer outlives the handler. It stays valid because the stored
                    // exception, and the text with it, lives until the round ends.
                    slot = e.what();
                }
            });
        }
        for (auto& t : threads)
            t.join();
        for (const char* text : seen)
            EXPECT_EQ(text, seen[0]);
        EXPECT_STREQ(seen[0], "shared");
    }
}

TEST(ExceptionCache, WhatOnCopiesThatShareTheirInformationOnTwoThreads)
{
    const InternalError original{std::runtime_error("shared")};
    original.what(); // from here on copies share the error information
    const InternalError copies[] = {original, original};
    const char* seen[2]          = {};
    // The threads use different objects here, but both objects refer to the same error
    // information, so the shared part has to withstand concurrent reads.
    std::thread first([&] { seen[0] = copies[0].what(); });
    std::thread second([&] { seen[1] = copies[1].what(); });
    first.join();
    second.join();
    // The address of the original's text proves that neither copy built another one.
    EXPECT_EQ(seen[0], original.what());
    EXPECT_EQ(seen[1], original.what());
}

// A user exception whose message cannot be built until `ready` is set.
class LateMessage : public Exception<IUserException, std::exception> {
public:
    // Keeps a reference, so a later change of the flag is seen, and the flag must outlive the
    // exception and its copies.
    explicit LateMessage(const bool& ready) : m_ready(ready) {}
    std::u16string GetUnicodeMessageTxt() const override
    {
        if (!m_ready)
            throw std::runtime_error("not yet");
        return u"ready now";
    }
    const boost::exception_detail::clone_base* clone() const override { return new LateMessage(*this); }
    void rethrow() const override { throw *this; }

private:
    const bool& m_ready;
};

TEST(ExceptionCache, AFallbackIsNotKeptByTheObject)
{
    bool ready = false;
    const LateMessage e(ready);
    // The message throws on this call, so the caller gets the type name; had that been stored, the
    // next call could not return the real text.
    EXPECT_STREQ(e.what(), typeid(LateMessage).name());
    ready = true;
    EXPECT_STREQ(e.what(), "ready now");
    // Two calls with the same address show that the real text, once built, is cached.
    EXPECT_EQ(e.what(), e.what());
}

TEST(ExceptionCopy, AssignmentSharesTheSourcesInformationAndText)
{
    InternalError target{std::runtime_error("old")};
    // Gives the target a cached text of its own, which the assignment has to replace; otherwise
    // what() would go on returning "old".
    target.what();
    const InternalError source{std::runtime_error("new")};
    const char* text = source.what();
    target           = source;
    EXPECT_EQ(target.what(), text);
    // The cast changes nothing at run time and only avoids the compiler's self-assignment warning.
    target = static_cast<const InternalError&>(target);
    EXPECT_STREQ(target.what(), "new");
}

// Assigns `e` to itself, by copy and by move, while it alone holds its error information.
template <class E>
void assign_to_itself(E& e, const char* text)
{
    // This first call creates the information with e as its single holder. A copy made earlier by
    // the caller would not share it, but one made later would hide a premature release.
    ASSERT_STREQ(e.what(), text);
    E& alias = e;
    e        = alias;
    EXPECT_STREQ(e.what(), text);
    // A self-move must not empty the object, as a move that clears its source after taking over
    // would do.
    e = std::move(alias);
    EXPECT_STREQ(e.what(), text);
}

TEST(ExceptionCopy, SelfAssignmentKeepsTheInformation)
{
    InternalError internal{std::runtime_error("internal")};
    assign_to_itself(internal, "internal");
    // The user branch is checked as well, since its class adds a string member to what is
    // assigned.
    UserError user(u"user");
    assign_to_itself(user, "user");
}

TEST(ExceptionCopy, RethrownThroughBoostExceptionPointer)
{
    boost::exception_ptr pointer;
    try {
        throw InternalError(std::runtime_error("carried"));
    } catch (...) {
        // Stores a clone, so the text must survive the end of the handler even though what() has
        // not been called yet.
        pointer = boost::current_exception();
    }
    try {
        boost::rethrow_exception(pointer);
    } catch (const IInternalException& e) {
        EXPECT_STREQ(e.what(), "carried");
    }
}

} // namespace
