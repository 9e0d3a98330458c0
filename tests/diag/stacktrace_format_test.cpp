/*
 * Checks the text a stack trace prints in its raw, numeric and symbolic forms, and the address
 * lookups by module and export name. Traces are built from made-up, heap or fixture addresses, or
 * captured from a real function, and go through listing(), which marks a stream with a manipulator
 * and calls format(). Expected symbolic lines come from helpers that rebuild the column layout on
 * their own. Tests of a module's relative path change a variable inside the loaded fixture, so
 * they put the old pointer back once the listing is made.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "../support/module_fixture.hpp"
#include "fl/diag/stacktrace.hpp"
#include "fl/diag/symbols.hpp"

namespace {

using foundation::core::diag::basic_stacktrace;
using foundation::core::diag::numeric;
using foundation::core::diag::raw;
using foundation::core::diag::symbolic;

basic_stacktrace<16> trace(std::initializer_list<const void*> frames)
{
    return basic_stacktrace<16>(frames.begin(), frames.end());
}

const void* f(std::uintptr_t value)
{
    return reinterpret_cast<const void*>(value);
}

// The manipulator only marks the stream; format() reads that mark to choose the form. A null start
// lists the whole trace, another value lists from the frame equal to it.
template <class Manipulator>
std::string listing(const basic_stacktrace<16>& t, Manipulator m, const void* start = nullptr)
{
    std::ostringstream out;
    out << m;
    t.format(out, start);
    return out.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string hex16(const void* p)
{
    // Sixteen digits and the terminator fit well within the buffer. 0x1234 gives
    // "0000000000001234".
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return buffer;
}

// The symbolic line of frame `index` at `frame` whose module column reads `module` and whose
// offset is `offset`, without the symbol part.
std::string symbolic_prefix(int index, const void* frame, const std::string& module,
                            unsigned long long offset)
{
    std::ostringstream out;
    // setw lasts for one item but setfill stays, so the index and the module are padded with
    // blanks and only the offset, written after setfill, with zeros. The offset is decimal. Index
    // 1, frame 0x10, "<unknown-module>" and offset 0 give "[  1] 0x0000000000000010 ", then 34
    // blanks, the 16-character name and "+00000000".
    out << '[' << std::setw(3) << index << "] 0x" << hex16(frame) << ' ' << std::setw(50) << module << '+'
        << std::setw(8) << std::setfill('0') << offset;
    return out.str();
}

TEST(StacktraceFormat, NumericAndRawLines)
{
    const auto t = trace({f(0x1234), f(0xABCDEF), f(0xFFFFFFFFFFFFFFF0)});
    EXPECT_EQ(listing(t, numeric),
              "[  0] 0x0000000000001234\n[  1] 0x0000000000abcdef\n[  2] 0xfffffffffffffff0\n");
    EXPECT_EQ(listing(t, raw), "1234\nabcdef\nfffffffffffffff0\n");
    std::ostringstream upper;
    // The stream's uppercase flag reaches the digits, while the 0x prefix keeps its small x.
    upper << std::uppercase << numeric;
    t.format(upper, nullptr);
    EXPECT_EQ(lines_of(upper.str())[1], "[  1] 0x0000000000ABCDEF");

    // Sixteen frames bring in a two-digit index: the last one holds address 16, so it prints as
    // 0x10 under index 15, still three columns wide.
    std::vector<const void*> many;
    for (std::uintptr_t i = 0; i < 16; ++i)
        many.push_back(f(i + 1));
    const basic_stacktrace<16> sixteen(many.begin(), many.end());
    std::ostringstream wide;
    wide << numeric;
    sixteen.format(wide, nullptr);
    EXPECT_EQ(lines_of(wide.str())[15], "[ 15] 0x0000000000000010");
}

TEST(StacktraceFormat, StartsAtTheGivenFrameOrPrintsNothing)
{
    const auto t = trace({f(0x10), f(0x20), f(0x30), f(0x40)});
    // The frames from the start onwards are numbered again from 0. A start that is not in the
    // trace prints nothing, rather than falling back to the whole trace.
    EXPECT_EQ(listing(t, numeric, f(0x30)), "[  0] 0x0000000000000030\n[  1] 0x0000000000000040\n");
    EXPECT_EQ(listing(t, numeric, f(0x31)), "");
    EXPECT_EQ(listing(t, symbolic, f(0x31)), "");
    EXPECT_EQ(listing(basic_stacktrace<16>(0, false), numeric), "");
}

TEST(StacktraceFormat, KeepsTheStreamsSettingsAndIgnoresForeignFormats)
{
    const auto t = trace({f(0x10)});
    for (auto manipulator : {&raw, &numeric, &symbolic}) {
        std::ostringstream out;
        // Settings that differ from a new stream's defaults in base, prefix, alignment and fill,
        // so that a listing which reset them instead of restoring them would show.
        out << std::oct << std::showbase << std::left << std::setfill('#') << manipulator;
        const std::ios_base::fmtflags before = out.flags();
        t.format(out, nullptr);
        EXPECT_EQ(out.flags(), before);
        EXPECT_EQ(out.fill(), '#');
        out.str("");
        // Octal 8 with its base prefix is "010"; left alignment in four columns adds one '#'. This
        // proves the restored settings in use, not only their stored values.
        out << std::setw(4) << 8;
        EXPECT_EQ(out.str(), "010#");
    }

    // Find the stream slot that holds the format, then store a value no manipulator sets.
    std::ostringstream probe;
    probe << raw;
    int slot = -1;
    // The slot's index is assigned at run time, so it is searched for: raw stores 2 in it, while
    // untouched slots read 0.
    for (int i = 0; i < 256 && slot < 0; ++i)
        if (probe.iword(i) == 2)
            slot = i;
    ASSERT_GE(slot, 0);
    // An unknown value, whether negative, just above raw's 2 or further off, must print nothing
    // instead of choosing some default form.
    for (long foreign : {7L, -1L, 3L}) {
        std::ostringstream out;
        out.iword(slot) = foreign;
        t.format(out, nullptr);
        EXPECT_EQ(out.str(), "") << foreign;
    }
}

// A stream buffer that fails every write by throwing.
struct throwing_buffer : std::streambuf {
    // The buffer has no put area, so the first character written already arrives here and throws.
    int_type overflow(int_type) override { throw std::runtime_error("device failed"); }
};

TEST(StacktraceFormat, AStreamThatThrowsGetsItsSettingsBack)
{
    // The second frame is the address of a listing instantiation, which gives the symbolic listing
    // at the end a name it can find.
    const auto t = trace({f(0x10), reinterpret_cast<const void*>(&listing<decltype(&raw)>)});
    for (auto manipulator : {&numeric, &symbolic}) {
        throwing_buffer buffer;
        std::ostream out(&buffer);
        // With badbit in the mask the stream rethrows what its buffer threw. Without it the stream
        // would only set the bit, and format() would never be left by an exception.
        out.exceptions(std::ios_base::badbit);
        out << std::oct << std::setfill('#') << manipulator;
        const std::ios_base::fmtflags before = out.flags();
        EXPECT_ANY_THROW(t.format(out, nullptr));
        EXPECT_EQ(out.flags(), before);
        EXPECT_EQ(out.fill(), '#');
    }
    // The listing that threw has closed its symbol session: the next one still names symbols.
    EXPECT_NE(listing(t, symbolic).find("listing"), std::string::npos);
}

__attribute__((noinline)) basic_stacktrace<16> capture_in_a_static_function()
{
    basic_stacktrace<16> t(0, true);
    // This leaves work to do after the capture, which rules out a tail call that would drop this
    // function's frame from the trace. noinline keeps the frame for the same reason.
    __asm__ __volatile__("" ::: "memory");
    return t;
}

std::string executable_path()
{
    // readlink writes no terminator; its return value supplies the string's length.
    char buffer[PATH_MAX] = {};
    return std::string(buffer,
                       static_cast<std::size_t>(readlink("/proc/self/exe", buffer, sizeof buffer - 1)));
}

TEST(StacktraceFormat, SymbolicLinesNameModulesAndStaticFunctions)
{
    const basic_stacktrace<16> t = capture_in_a_static_function();
    ASSERT_GE(t.size(), 3u);
    const std::vector<std::string> lines = lines_of(listing(t, symbolic));
    ASSERT_EQ(lines.size(), t.size());
    // A line has an index padded to three columns, sixteen hex digits, a module column of at least
    // 50 characters and a decimal offset of at least eight digits. The symbol with its own offset
    // is optional, since a frame may have no known name.
    const std::regex line_form(R"(\[ {0,2}\d{1,3}\] 0x[0-9a-f]{16} .{50,}\+\d{8,}( .+\+\d{8,})?)");
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, line_form)) << line;
    EXPECT_NE(lines[0].find("stacktrace_base::capture(unsigned long)+"), std::string::npos) << lines[0];
    // The static function's frame: the first one outside the library (the trace's own constructors
    // may come before it, depending on inlining).
    std::size_t i = 0;
    while (i < lines.size() && lines[i].find("capture_in_a_static_function") == std::string::npos)
        ++i;
    ASSERT_LT(i, lines.size());
    const auto* base = static_cast<const char*>(foundation::core::diag::symbols::getModuleAddress(t[i]));
    // The first offset is the frame's distance from its module's base, so it can be computed here.
    // The symbol's offset depends on the generated code, hence the comparison stops at its '+'.
    const std::string expected =
        symbolic_prefix(static_cast<int>(i), t[i], executable_path(),
                        static_cast<unsigned long long>(static_cast<const char*>(t[i]) - base)) +
        " (anonymous namespace)::capture_in_a_static_function()+";
    EXPECT_EQ(lines[i].substr(0, expected.size()), expected);
}

TEST(StacktraceFormat, AFrameOutsideEveryModuleShowsTheUnknownModule)
{
    const std::vector<char> heap(64);
    // One address in mapped memory that belongs to no module, and one that is not mapped. Both
    // print offset 0, not a distance from some region's start.
    const auto t                         = trace({heap.data() + 8, f(0x10)});
    const std::vector<std::string> lines = lines_of(listing(t, symbolic));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], symbolic_prefix(0, heap.data() + 8, "<unknown-module>", 0));
    EXPECT_EQ(lines[1], symbolic_prefix(1, f(0x10), "<unknown-module>", 0));
    // A non-null base is therefore no proof of a module: the lookup also answers for plain heap
    // memory, and the listing has to tell the two apart.
    EXPECT_NE(foundation::core::diag::symbols::getModuleAddress(heap.data()), nullptr)
        << "heap memory is committed";
}

// The symbolic line of an address in `fixture`, whose relative-path variable (when it has one) is
// set to `text` for the listing.
std::string module_column_for(const zrfl_test::module_fixture& fixture, const char* variable,
                              const char* text)
{
    // A null variable name means the fixture exports none, and nothing is changed. Otherwise this
    // points at the variable inside the loaded module; the old value returns after the listing
    // because the new text may not outlive the caller.
    const char** exported = variable != nullptr ? fixture.relative_path_variable(variable) : nullptr;
    const char* saved     = exported != nullptr ? *exported : nullptr;
    if (exported != nullptr)
        *exported = text;
    const auto t           = trace({fixture.code_address()});
    const std::string line = listing(t, symbolic);
    if (exported != nullptr)
        *exported = saved;
    // The module column: after "] 0x<16 digits> ", up to the '+' of the offset.
    const std::size_t start = line.find("] 0x") + 4 + 16 + 1;
    // For index 0 the column begins at 4 + 4 + 16 + 1 = 25. It ends at the first '+', so neither a
    // path nor a text given here may contain one.
    return line.substr(start, line.find('+', start) - start);
}

std::string right_aligned(const std::string& text)
{
    // The 24 characters of "fixtures/relative/module" get 26 blanks in front; a text of 50 or more
    // stays as it is.
    return text.size() >= 50 ? text : std::string(50 - text.size(), ' ') + text;
}

TEST(StacktraceFormat, ModulesExportingARelativePathShowIt)
{
    const zrfl_test::module_fixture set(ZRFL_FIXTURE_SET);
    const char* variable = "libzrfl_fixture_set_relative_path";
    const std::string fifty(50, 'p'), fifty_one(51, 'q');

    char* inaccessible =
        static_cast<char*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // Two pages are mapped and the second is given back, so the first is followed by unmapped
    // memory and a read running past its 4096 letters would fault.
    char* unterminated =
        static_cast<char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(inaccessible, MAP_FAILED);
    ASSERT_NE(unterminated, MAP_FAILED);
    std::memset(unterminated, 'u', 4096);
    munmap(unterminated + 4096, 4096); // no terminator before the end of readable memory

    struct row {
        const char* what;
        const char* text;
        std::string column;
    };
    const row rows[] = {
        {"set", "fixtures/relative/module", right_aligned("fixtures/relative/module")},
        {"fifty characters: no padding", fifty.c_str(), fifty},
        {"fifty-one characters: written whole", fifty_one.c_str(), fifty_one},
        {"empty: the module path", "", right_aligned(set.path())},
        {"null: the module path", nullptr, right_aligned(set.path())},
        {"unreadable: the module path", inaccessible, right_aligned(set.path())},
        {"wild: the module path", reinterpret_cast<const char*>(0x18), right_aligned(set.path())},
        {"unterminated: the module path", unterminated, right_aligned(set.path())},
    };
    // The rows share one loaded module, which works because module_column_for restores the
    // variable. Readable, non-empty text is shown; the other rows must fall back to the module's
    // path without crashing the listing.
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        EXPECT_EQ(module_column_for(set, variable, x.text), x.column);
    }
    munmap(inaccessible, 4096);
    // Only the first page is still mapped here.
    munmap(unterminated, 4096);

    const zrfl_test::module_fixture missing(ZRFL_FIXTURE_MISSING);
    EXPECT_EQ(module_column_for(missing, nullptr, nullptr), right_aligned(missing.path()));
    // The base name ends at the first dot: libzrfl_fixture_dotted.part.so looks up
    // libzrfl_fixture_dotted_relative_path.
    const zrfl_test::module_fixture dotted(ZRFL_FIXTURE_DOTTED);
    EXPECT_EQ(module_column_for(dotted, "libzrfl_fixture_dotted_relative_path", "dotted/text"),
              right_aligned("dotted/text"));
}

TEST(StacktraceFormat, AModuleTextTooLongForTheLineIsCutWithAMark)
{
    const zrfl_test::module_fixture set(ZRFL_FIXTURE_SET);
    const char** exported = set.relative_path_variable("libzrfl_fixture_set_relative_path");
    ASSERT_NE(exported, nullptr);
    const char* saved          = *exported;
    // 3003 characters, more than a whole 2560-byte line. The closing "END" can appear only if the
    // text was not cut.
    const std::string overlong = std::string(3000, 'r') + "END";
    *exported                  = overlong.c_str();
    // Listing the same address twice shows that the cut line still ends in a newline: if it were
    // lost, both frames would run together into one line.
    const std::string text     = listing(trace({set.code_address(), set.code_address()}), symbolic);
    *exported                  = saved;

    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 2u) << "each line keeps its end";
    const std::string& line = lines[0];
    EXPECT_EQ(line.size() + 1, 2560u) << "the line fills its buffer, the newline included";
    EXPECT_EQ(line.find("END"), std::string::npos);
    const std::size_t mark = line.find("...+");
    ASSERT_NE(mark, std::string::npos) << line.substr(line.size() - 80);
    // The module column starts at 25, so an unbroken run of 'r' from there must lead straight to
    // the mark.
    EXPECT_EQ(line.find_first_not_of('r', 25), mark) << "the text is kept up to the mark";
    // The offset and the symbol stay whole after the mark.
    EXPECT_TRUE(
        std::regex_match(line.substr(mark + 3), std::regex(R"(\+\d{8,} zrfl_fixture_code_address\+\d{8,})")))
        << line.substr(mark);
}

TEST(StacktraceFormat, AModuleWhoseBaseNameIsTooLongForTheLookupShowsItsPath)
{
    // 250 characters of base name: the looked-up symbol name would exceed 256 characters.
    char directory[] = "/tmp/zrfl-long-name-XXXXXX";
    // mkdtemp replaces the X's in place, so the name has to be a writable array.
    ASSERT_NE(mkdtemp(directory), nullptr);
    // "lib" and 247 letters make 250 characters; with the 14 of "_relative_path" the name would be
    // 264 long.
    const std::string copy = std::string(directory) + "/lib" + std::string(247, 'x') + ".so";
    {
        // The inner block closes both streams, so the copy is completely written before it is
        // loaded.
        std::ifstream in(ZRFL_FIXTURE_SET, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    {
        // The copy still exports the variable under the first fixture's name, which does not match
        // its new file name, so the text set there must not appear. Its path has 26 + 4 + 247 + 3
        // = 280 characters, of which 259 remain, too many for padding.
        const zrfl_test::module_fixture fixture(copy);
        // The path is longer than the 259 characters the listing keeps of it: it is cut, never overrun.
        EXPECT_EQ(module_column_for(fixture, "libzrfl_fixture_set_relative_path", "not used"),
                  copy.substr(0, 259));
    }
    std::remove(copy.c_str());
    rmdir(directory);
}

TEST(StacktraceFormat, ConcurrentListingsKeepTheirSymbols)
{
    const basic_stacktrace<16> t = capture_in_a_static_function();
    std::vector<std::thread> threads;
    std::vector<int> unnamed(4, 0);
    for (int n = 0; n < 4; ++n)
        threads.emplace_back([&, n] {
            for (int i = 0; i < 50; ++i)
                if (listing(t, symbolic).find("capture_in_a_static_function()+") == std::string::npos)
                    ++unnamed[n];
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(unnamed, std::vector<int>(4, 0)) << "a listing lost its symbols to another's cleanup";
}

} // namespace

namespace {

TEST(Symbols, ModulesAndExportsByAddress)
{
    using foundation::core::diag::symbols::getModuleAddress;
    using foundation::core::diag::symbols::getSymbolAddress;
    const zrfl_test::module_fixture set(ZRFL_FIXTURE_SET);
    const void* code = set.code_address();
    const void* base = getModuleAddress(code);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(getModuleAddress(base), base);
    // The lookup yields the address of the exported variable itself, not the text it points to.
    EXPECT_EQ(getSymbolAddress(code, "libzrfl_fixture_set_relative_path"),
              static_cast<const void*>(set.relative_path_variable("libzrfl_fixture_set_relative_path")));
    EXPECT_EQ(getSymbolAddress(code, "zrfl_fixture_code_address"), code);

    const std::vector<char> heap(64);
    struct row {
        const char* what;
        const void* address;
        const char* name;
    };
    // No row may find a symbol: the address lies in no module, the name is missing, or the export
    // belongs elsewhere. getpid is loaded in this process, but the search covers only the module
    // that holds the address.
    const row rows[] = {
        {"null address", nullptr, "zrfl_fixture_code_address"},
        {"heap address", heap.data(), "zrfl_fixture_code_address"},
        {"kernel address", reinterpret_cast<const void*>(0xFFFF800000001000ull), "zrfl_fixture_code_address"},
        {"null name", code, nullptr},
        {"empty name", code, ""},
        {"unknown name", code, "no_such_export"},
        {"another module's export", code, "getpid"},
    };
    for (const row& x : rows)
        EXPECT_EQ(getSymbolAddress(x.address, x.name), nullptr) << x.what;
    EXPECT_EQ(getModuleAddress(nullptr), nullptr);
    EXPECT_EQ(getModuleAddress(reinterpret_cast<const void*>(0xFFFF800000001000ull)), nullptr);
}

} // namespace
