// The message catalog: lookups with locale fallback and arguments, files and their errors.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "zri18n/message_catalog.hpp"

namespace {

using fl::i18n::catalog_error;
using fl::i18n::MessageCatalog;
using fl::i18n::unknown_message;
using fl::i18n::ZrLocale;
using resource_core::BaseMsgID;

// Exercises MessageCatalog, a store of message patterns for the whole process, filled by
// add_message, load and load_file and read by get_message. A lookup goes from the requested locale
// to nearer parents and last to the root, then formats the pattern with the arguments of the
// identifier. What one test stores stays there for the next, so tests use their own component
// names or keys. Further tests check that formats kept between lookups never go stale, also across
// threads, and that a file with an error changes nothing.
std::u16string message(const std::string& component, const std::string& key, const char* locale,
                       std::vector<resource_core::MsgArg> args = {})
{
    return MessageCatalog::get_message(BaseMsgID(component, key, std::move(args)), ZrLocale(locale));
}

// Returns the text of the catalog error, or "(loaded)" on success, in which case the messages stay
// in the catalog. The name "test.cat" is what the expected errors begin with.
std::string error_of(const std::string& text)
{
    std::istringstream in(text);
    try {
        MessageCatalog::load(in, "test.cat");
    } catch (const catalog_error& e) {
        return e.what();
    }
    return "(loaded)";
}

TEST(MessageCatalog, LocaleFallbackAndArguments)
{
    // Blanks around key and text and the carriage return are dropped. The doubled backslash puts
    // the two characters \n into the file, which the loader turns into a line break.
    std::istringstream in("# greetings\n"
                          "[cat:greet]\n"
                          "hello = Hello, {0}!\n"
                          "count = {0,number,integer} files\n"
                          "\n"
                          "[cat:greet de]\n"
                          "  hello=Hallo, {0}!  \r\n"
                          "[cat:greet de_AT]\n"
                          "hello = Servus, {0}!\\nZeile zwei\n");
    MessageCatalog::load(in, "inline");
    EXPECT_EQ(message("cat:greet", "hello", "en", {std::string("Ann")}), u"Hello, Ann!");
    // There is no de_CH section, so the de text answers; de_AT below has its own and does not fall
    // back.
    EXPECT_EQ(message("cat:greet", "hello", "de_CH", {std::u16string(u"J\u00F6rg")}), u"Hallo, J\u00F6rg!");
    EXPECT_EQ(message("cat:greet", "hello", "de_AT", {std::string("Sepp")}), u"Servus, Sepp!\nZeile zwei");
    // Narrow arguments are UTF-8: ASCII, other characters, ill-formed bytes, nothing.
    EXPECT_EQ(message("cat:greet", "hello", "de", {std::string("J\xC3\xB6rg")}), u"Hallo, J\u00F6rg!");
    EXPECT_EQ(message("cat:greet", "hello", "en", {std::string("a\xFFz")}), u"Hello, a\uFFFDz!");
    EXPECT_EQ(message("cat:greet", "hello", "en", {std::string()}), u"Hello, !");
    // The pattern comes from the root section, as de has no "count", yet the number is still
    // grouped for de, the locale asked for.
    EXPECT_EQ(message("cat:greet", "count", "de", {std::int64_t{1234567}}), u"1.234.567 files");
    EXPECT_EQ(message("cat:greet", "count", "en", {std::int64_t{-5}}), u"-5 files");
    // An argument that is not a number where the pattern wants one.
    EXPECT_THROW(message("cat:greet", "count", "en", {std::string("x")}), catalog_error);
}

// Narrow arguments of every length around the four bytes widened at a time, ASCII throughout or
// with UTF-8 beyond ASCII at the front, in a later group of four or in the tail.
TEST(MessageCatalog, NarrowArgumentsOfEveryLengthAreReadAsUtf8)
{
    MessageCatalog::add_message("cat:narrow", "k", ZrLocale(""), u"[{0}]");
    const std::string ascii = "abcdefghijk";
    // Lengths 0 to 11 cover no group, one and two full groups of four, each with tails of 0 to 3
    // bytes.
    for (std::size_t length = 0; length <= ascii.size(); ++length) {
        const std::string narrow = ascii.substr(0, length);
        EXPECT_EQ(message("cat:narrow", "k", "en", {narrow}),
                  u"[" + std::u16string(narrow.begin(), narrow.end()) + u"]");
    }
    // The character beyond ASCII lies in bytes 0 and 1, then in bytes 4 and 5 of the second group,
    // then in bytes 8 to 10, the tail.
    const struct {
        const char* narrow;
        const char16_t* text;
    } cases[] = {
        {"\xC3\xA9"
         "bcdefgh",
         u"[\u00E9bcdefgh]"},
        {"abcd\xC5\x81"
         "fgh",
         u"[abcd\u0141fgh]"},
        {"abcdefgh\xE7\xBF\xBF", u"[abcdefgh\u7FFF]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message("cat:narrow", "k", "en", {std::string(c.narrow)}), c.text) << c.narrow;
}

TEST(MessageCatalog, KeptFormatsFollowTheLocaleOfEachLookup)
{
    // One root message formatted for several locales in turn, also after it is replaced: a format
    // kept from an earlier lookup must never speak for another locale or an older pattern.
    MessageCatalog::add_message("fl:test:kept", "count", ZrLocale(""), u"{0,number,integer} items, {1}");
    // Locales come back after others have been used: en_US and de_DE recur, so a format kept under
    // the message alone would show the wrong separator.
    const struct {
        const char* locale;
        const char16_t* text;
    } lookups[] = {
        {"en_US", u"12,345 items, x"},      {"de_DE", u"12.345 items, x"},      {"en_US", u"12,345 items, x"},
        {"fr_FR", u"12\u202F345 items, x"}, {"de_CH", u"12\u2019345 items, x"}, {"de_DE", u"12.345 items, x"},
        {"ja", u"12,345 items, x"},         {"en_US", u"12,345 items, x"},
    };
    // The second round runs when each of these locales has already been looked up once.
    for (int round = 0; round < 2; ++round)
        for (const auto& lookup : lookups)
            EXPECT_EQ(
                message("fl:test:kept", "count", lookup.locale, {std::int64_t{12345}, std::string("x")}),
                lookup.text)
                << lookup.locale;
    // The new pattern also swaps the arguments, so a format left over from the old one cannot pass
    // by chance.
    MessageCatalog::add_message("fl:test:kept", "count", ZrLocale(""), u"{1}: {0,number,integer}");
    EXPECT_EQ(message("fl:test:kept", "count", "de_DE", {std::int64_t{12345}, std::string("x")}),
              u"x: 12.345");
    // Replacing through a file has to drop kept formats just as add_message does.
    std::istringstream replaced("[fl:test:kept]\ncount = {1} / {0,number,integer}\n");
    MessageCatalog::load(replaced, "replaced.cat");
    EXPECT_EQ(message("fl:test:kept", "count", "en_US", {std::int64_t{12345}, std::string("x")}),
              u"x / 12,345");
}

TEST(MessageCatalog, ConcurrentLookupsOfOneMessageInManyLocales)
{
    MessageCatalog::add_message("fl:test:kept", "threads", ZrLocale(""), u"{0}: {1,number,integer}");
    const char* locales[]           = {"en_US", "de_DE", "fr_FR", "it_IT", "es_ES", "ja", "de_CH", "pt_BR"};
    const char16_t* const numbers[] = {u"1,234,567", u"1.234.567", u"1\u202F234\u202F567", u"1.234.567",
                                       u"1.234.567", u"1,234,567", u"1\u2019234\u2019567", u"1.234.567"};
    std::vector<std::thread> threads;
    // One counter for each thread, so no two threads write the same element; the totals are
    // compared after the joins.
    std::vector<int> wrong(8, 0);
    for (int n = 0; n < 8; ++n)
        threads.emplace_back([&, n] {
            for (int i = 0; i < 200; ++i) {
                // At equal i the eight threads ask for eight different locales: thread 3 at step 6
                // takes 9 % 8 = 1, de_DE. Over 200 steps each thread visits each locale 25 times.
                const int which               = (n + i) % 8;
                const std::u16string expected = std::u16string(u"t") + u": " + numbers[which];
                if (message("fl:test:kept", "threads", locales[which],
                            {std::string("t"), std::int64_t{1234567}}) != expected)
                    ++wrong[n];
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(MessageCatalog, ArgumentsThatThePatternUsesMustExist)
{
    struct Case {
        const char16_t* pattern;
        std::vector<resource_core::MsgArg> args;
        const char16_t* text; // null: refused with `error`
        const char* error;
    };
    // Arguments inside plural branches count as used, a quoted '{0}' is plain text and needs none,
    // and surplus arguments are ignored.
    const Case cases[] = {
        {u"Hello, {0}!",
         {},
         nullptr,
         "cat:args/k: the message uses argument {0} and the identifier has 0 arguments"},
        {u"{1} after {0}",
         {std::string("a")},
         nullptr,
         "cat:args/k: the message uses argument {1} and the identifier has 1 argument"},
        {u"{0,plural,one{# file in {1}} other{# files in {1}}}",
         {std::int64_t{2}},
         nullptr,
         "cat:args/k: the message uses argument {1} and the identifier has 1 argument"},
        {u"'{0}' is quoted", {}, u"{0} is quoted", nullptr},
        {u"{0} of {1}", {std::string("a"), std::string("b")}, u"a of b", nullptr},
        {u"No arguments", {std::string("unused"), std::int64_t{1}}, u"No arguments", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.error != nullptr ? c.error : "accepted"));
        // The rows share one key, so each replaces the pattern of the row before, and the check
        // has to follow the new pattern.
        MessageCatalog::add_message("cat:args", "k", ZrLocale(""), c.pattern);
        if (c.text != nullptr) {
            EXPECT_EQ(message("cat:args", "k", "en", c.args), c.text);
            continue;
        }
        try {
            message("cat:args", "k", "en", c.args);
            ADD_FAILURE() << "no exception";
        } catch (const catalog_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(MessageCatalog, AByteOrderMarkStartsAFile)
{
    // EF BB BF is the UTF-8 byte order mark; it has to go before the first line is read, or the
    // header would not start with '['.
    EXPECT_EQ(error_of("\xEF\xBB\xBF[cat:bom]\nk = with a mark\n"), "(loaded)");
    EXPECT_EQ(message("cat:bom", "k", "en"), u"with a mark");
    EXPECT_EQ(error_of("\xEF\xBB\xBF# a comment first\n[cat:bom]\nc = v\n"), "(loaded)");
    // On a later line the mark is ordinary content, and no key may start with it.
    EXPECT_EQ(error_of("[cat:bom]\n\xEF\xBB\xBFk = v\n"), "test.cat:2: expected a key or a section header")
        << "only at the start of the file";
}

TEST(MessageCatalog, UnknownIdentifierNamesComponentAndKey)
{
    try {
        message("cat:none", "missing_key", "en");
        FAIL() << "no exception";
    } catch (const unknown_message& e) {
        EXPECT_STREQ(e.what(), "no message \"missing_key\" in component \"cat:none\"");
    }
}

TEST(MessageCatalog, RegisteredInCode)
{
    MessageCatalog::add_message("cat:code", "k", ZrLocale("fr"), u"Bonjour");
    EXPECT_EQ(message("cat:code", "k", "fr_CA"), u"Bonjour");
    // Only a fr version exists and there is no root text, so en has nothing to fall back to.
    EXPECT_THROW(message("cat:code", "k", "en"), unknown_message);
    // A broken pattern is refused when it is registered, not at the first lookup.
    EXPECT_THROW(MessageCatalog::add_message("cat:code", "bad", ZrLocale(""), u"{0"), catalog_error);
}

// A thread that looked a message up sees, at its next lookup, a version added for a nearer locale,
// a replaced pattern, and a loaded file; so does a thread that looked it up before.
TEST(MessageCatalog, ChangesReachThreadsThatLookedTheMessageUpBefore)
{
    static int run        = 0; // a key of its own for each repetition
    // The catalog outlives a repetition of the test. With a fixed key the fr_CA text stored last
    // would answer the first lookup, where "Bonjour" is expected.
    const std::string key = "k" + std::to_string(run++);
    MessageCatalog::add_message("cat:changes", key, ZrLocale("fr"), u"Bonjour {0}");
    const auto lookup = [&] { return message("cat:changes", key, "fr_CA", {std::string("Ana")}); };
    std::u16string other_before;
    // Joined at once, so the result is written before it is read.
    std::thread([&] { other_before = lookup(); }).join();
    EXPECT_EQ(other_before, u"Bonjour Ana");
    // This thread must have a result of its own before the changes begin, or the lookups below
    // could not reveal a stale one.
    EXPECT_EQ(lookup(), u"Bonjour Ana");

    // Adds a nearer version rather than replacing one: the earlier answer came from fr, which
    // itself stays unchanged.
    MessageCatalog::add_message("cat:changes", key, ZrLocale("fr_CA"), u"Allo {0}");
    EXPECT_EQ(lookup(), u"Allo Ana");
    MessageCatalog::add_message("cat:changes", key, ZrLocale("fr_CA"), u"Salut {0}");
    EXPECT_EQ(lookup(), u"Salut Ana");
    std::istringstream file("[cat:changes fr_CA]\n" + key + " = Coucou {0}\n");
    MessageCatalog::load(file, "changes.cat");
    EXPECT_EQ(lookup(), u"Coucou Ana");

    std::u16string other_after;
    std::thread([&] { other_after = lookup(); }).join();
    EXPECT_EQ(other_after, u"Coucou Ana");
}

TEST(MessageCatalog, MalformedFilesNameTheLineAndChangeNothing)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // Line numbers start at 1 and count blank lines, and a duplicate is reported at its second
    // occurrence.
    const Case cases[] = {
        {"key = text\n", "test.cat:1: message \"key\" before the first section header"},
        {"[c]\n\n[c\n", "test.cat:3: a section header must end with ']'"},
        {"[]\n", "test.cat:1: a section header needs a component"},
        {"[c de CH]\n", "test.cat:1: a section header holds a component and at most one locale"},
        {"[c]\nkey text\n", "test.cat:2: expected '=' after the key \"key\""},
        {"[c]\n= text\n", "test.cat:2: expected a key or a section header"},
        {"[c]\nk = a\\q\n", "test.cat:2: unknown escape '\\q'"},
        {"[c]\nk = a\\\n", "test.cat:2: the text ends in a lone '\\'"},
        {"[c]\nk = caf\xE9\n", "test.cat:2: the text is not valid UTF-8"},
        {"[c]\nk = {0\n", "test.cat:2: invalid message pattern"},
        {"[c]\nk = a\nk = b\n", "test.cat:3: duplicate message \"k\" in this section"},
        {"[c]\nk = a\0b\n", "test.cat:2: NUL byte in the line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // length() stops at the NUL, so the row that contains one gets 3 more characters: the NUL,
        // "b" and the line break. There 9 becomes 12.
        const std::string text(c.text, std::char_traits<char>::length(c.text) +
                                           (std::string(c.error).find("NUL") != std::string::npos ? 3 : 0));
        const std::string error = error_of(text);
        // Only the beginning is compared, which leaves room for details after the expected text.
        EXPECT_EQ(error.compare(0, std::strlen(c.error), c.error), 0) << error;
    }
    // A file that fails on its last line leaves even its good lines out.
    EXPECT_NE(error_of("[cat:atomic]\ngood = yes\nbad\n"), "(loaded)");
    // The good line stood before the bad one, so the loader may store nothing until the whole file
    // has been read.
    EXPECT_THROW(message("cat:atomic", "good", "en"), unknown_message);
}

TEST(MessageCatalog, Files)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir_template[] = "/tmp/zri18n-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir  = dir_template;
    const std::string good = dir + "/good.cat";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // load_file opens it.
    std::ofstream(good) << "[cat:file sv]\nbye = Hej d\xC3\xA5!\n";
    MessageCatalog::load_file(good);
    EXPECT_EQ(message("cat:file", "bye", "sv_SE"), u"Hej d\u00E5!");

    const std::string missing = dir + "/missing.cat";
    try {
        MessageCatalog::load_file(missing);
        FAIL() << "no exception";
    } catch (const catalog_error& e) {
        // With no file there is no line to name, so the path stands alone before the message.
        EXPECT_EQ(std::string(e.what()), missing + ": cannot open the catalog file");
    }
    const std::string bad = dir + "/bad.cat";
    std::ofstream(bad) << "[cat:file sv]\nbye = replaced\n[cat:file\n";
    try {
        MessageCatalog::load_file(bad);
        FAIL() << "no exception";
    } catch (const catalog_error& e) {
        EXPECT_EQ(std::string(e.what()), bad + ":3: a section header must end with ']'");
    }
    // Still the text of the good file: the failed load did not take over "replaced".
    EXPECT_EQ(message("cat:file", "bye", "sv"), u"Hej d\u00E5!");
    // The files go first, since rmdir removes only an empty directory.
    std::remove(good.c_str());
    std::remove(bad.c_str());
    rmdir(dir.c_str());
}

} // namespace
