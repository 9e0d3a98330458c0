/*
 * Builds register snapshots and checks them from construction to printed text. The ThreadContext
 * tests mostly fill a CONTEXT with known values, reach it through an EXCEPTION_POINTERS and look
 * at the resulting object by its truth value, compare, get_data or format. The dump helper gives
 * the formatted text as a string, so the layout can be compared byte for byte. A snapshot owns its
 * registers: changing the source afterwards must not change it. The last test covers the exception
 * type that reports an empty context.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <sstream>

#include "fl/diag/thread_context.hpp"
#include "zrpal/debug/context.hpp" // the CONTEXT layout, to build synthetic contexts

namespace {

using foundation::core::diag::bad_thread_context;
using foundation::core::diag::thread_context;

// A context whose registers hold distinct, recognisable values.
struct synthetic_context {
    synthetic_context()
    {
        // Clears the whole structure first, because one test compares all sizeof(CONTEXT) bytes
        // with memcmp and the fields not set below need known values too.
        std::memset(&context, 0, sizeof context);
        context.Rax              = 0x1111111111111111;
        context.Rbx              = 0x2222222222222222;
        context.Rcx              = 0xC;
        context.Rdx              = 0xD;
        context.Rsp              = 0x00007FFFFFFFE000;
        context.Rbp              = 0x00007FFFFFFFE0F0;
        context.Rsi              = 0x51;
        context.Rdi              = 0xD1;
        context.R8               = 0x8;
        context.R9               = 0x9;
        context.R10              = 0x10;
        context.R11              = 0x11;
        context.R12              = 0x12;
        context.R13              = 0x13;
        context.R14              = 0x14;
        // Contains all sixteen hex digits, so the dump shows both their order and, for A to F,
        // their case.
        context.R15              = 0xFEDCBA9876543210;
        context.Rip              = 0x0000555555554ABC;
        context.EFlags           = 0x246;
        context.SegCs            = 0x33;
        context.SegFs            = 0x0;
        context.SegGs            = 0x2B;
        pointers.ExceptionRecord = nullptr;
        // Points into this same object, so a copied synthetic_context would still refer to the
        // registers of its source.
        pointers.ContextRecord   = &context;
    }
    CONTEXT context;
    EXCEPTION_POINTERS pointers;
};

std::string dump(const thread_context& c, std::ios_base::fmtflags extra = {})
{
    std::ostringstream out;
    // Adds to the stream's default flags instead of replacing them, so decimal stays the base that
    // format has to override.
    out.flags(out.flags() | extra);
    c.format(out);
    return out.str();
}

TEST(ThreadContext, EmptyContextsFromEveryKindOfNothing)
{
    const thread_context from_false(false);
    const thread_context from_null(nullptr);
    // The casts select the overload: a typed null pointer has to give an empty context just as a
    // bare nullptr does.
    const thread_context from_null_pointers(static_cast<const EXCEPTION_POINTERS*>(nullptr));
    const thread_context from_null_void(static_cast<const void*>(nullptr));
    // Here the outer pointer is valid and only its ContextRecord is null, which also counts as
    // nothing to copy.
    EXCEPTION_POINTERS without_record{nullptr, nullptr};
    const thread_context from_null_record(&without_record);
    for (const thread_context* c :
         {&from_false, &from_null, &from_null_pointers, &from_null_void, &from_null_record}) {
        EXPECT_FALSE(*c);
        EXPECT_EQ(dump(*c), "(empty)\n");
    }
    // Empty contexts compare equal whatever their storage holds.
    synthetic_context s;
    // Starts out filled, so after the reset its storage may differ from that of from_false;
    // compare has to look at emptiness before registers.
    thread_context reset_one(&s.pointers);
    reset_one.reset(nullptr);
    EXPECT_TRUE(reset_one.compare(from_false));
    EXPECT_FALSE(reset_one);
}

TEST(ThreadContext, ComparesCopiesAndCaptures)
{
    synthetic_context s;
    const thread_context a(&s.pointers);
    // The untyped pointer is read as one to EXCEPTION_POINTERS, not to a CONTEXT, which is why it
    // gives the same registers as a.
    const thread_context b(static_cast<const void*>(&s.pointers));
    // Default construction captures the calling thread, unlike construction from false, which
    // stays empty.
    const thread_context captured;
    const thread_context empty(false);
    EXPECT_TRUE(a);
    EXPECT_TRUE(a.compare(b));
    EXPECT_TRUE(captured);
    // Asked in both directions, since a filled and an empty context must differ whichever side is
    // the argument.
    EXPECT_FALSE(captured.compare(empty));
    EXPECT_FALSE(empty.compare(captured));
    EXPECT_FALSE(a.compare(captured));

    thread_context copy(a);
    EXPECT_TRUE(copy.compare(a));
    copy = empty;
    EXPECT_FALSE(copy);
    copy = a;
    EXPECT_TRUE(copy.compare(a));
    EXPECT_EQ(std::memcmp(copy.get_data(), &s.context, sizeof(CONTEXT)), 0);

    // R9 goes from 9 to 10 in the source only. Had a kept a pointer to the source, both contexts
    // would now read 10 and compare equal.
    s.context.R9 += 1;
    const thread_context changed(&s.pointers);
    EXPECT_FALSE(changed.compare(a));

    thread_context recaptured(false);
    recaptured.capture();
    EXPECT_TRUE(recaptured);
    EXPECT_NE(recaptured.get_data()->Rip, 0u);
}

TEST(ThreadContext, RegisterDumpIsByteExact)
{
    synthetic_context s;
    const thread_context c(&s.pointers);
    // Values are padded with zeros to the width of the register: 16 digits for the general
    // registers and RIP, 8 for EFL, 4 for the segments, so 0x246 prints as 00000246. Names are
    // right-aligned, and the separating lines hold one space before the newline.
    const char* expected = "  RAX = 1111111111111111  RBX = 2222222222222222\n"
                           "  RCX = 000000000000000c  RDX = 000000000000000d\n"
                           "  RSP = 00007fffffffe000  RBP = 00007fffffffe0f0\n"
                           "  RSI = 0000000000000051  RDI = 00000000000000d1\n"
                           " \n"
                           "   R8 = 0000000000000008   R9 = 0000000000000009\n"
                           "  R10 = 0000000000000010  R11 = 0000000000000011\n"
                           "  R12 = 0000000000000012  R13 = 0000000000000013\n"
                           "  R14 = 0000000000000014  R15 = fedcba9876543210\n"
                           " \n"
                           "  RIP = 0000555555554abc  EFL = 00000246\n"
                           " \n"
                           "   CS = 0033   FS = 0000   GS = 002b\n";
    EXPECT_EQ(dump(c), expected);
    // None of the caller's other settings changes the dump.
    for (const std::ios_base::fmtflags flags :
         {std::ios_base::showbase, std::ios_base::left, std::ios_base::internal,
          std::ios_base::showbase | std::ios_base::left | std::ios_base::showpos}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(dump(c, flags), expected);
    }
    std::ostringstream wide;
    // The width is still pending when format starts; applied to its first output it would pad with
    // # up to 30 columns. The octal base has to give way to hexadecimal as well.
    wide << std::setw(30) << std::setfill('#') << std::oct;
    c.format(wide);
    EXPECT_EQ(wide.str(), expected) << "a pending width or fill is not applied";
    // The stream's case setting decides the digits' case.
    const std::string upper = dump(c, std::ios_base::uppercase);
    EXPECT_NE(upper.find("R15 = FEDCBA9876543210"), std::string::npos) << upper;
}

TEST(ThreadContext, DumpLeavesTheStreamDecimalWithSpaceFillAndFlushes)
{
    synthetic_context s;
    const thread_context c(&s.pointers);
    std::ostringstream out;
    out << std::hex << std::setfill('*');
    c.format(out);
    // A leftover hex base would print 255 as ff, and a leftover fill would print the padded 1 as
    // ***1.
    out << 255 << std::setw(4) << 1;
    const std::string text = out.str();
    // The eight characters are the dump's final newline, the three digits of 255, and three spaces
    // followed by 1.
    EXPECT_EQ(text.substr(text.size() - 8), "\n255   1");
}

TEST(BadThreadContext, IsAnInvalidArgumentCarryingItsMessage)
{
    const bad_thread_context error("cannot capture stack for empty thread context");
    // Binding the reference without a cast already requires a public, unambiguous
    // std::invalid_argument base at compile time.
    const std::invalid_argument& base = error;
    EXPECT_STREQ(base.what(), "cannot capture stack for empty thread context");
    bad_thread_context copy(error);
    copy = bad_thread_context("other");
    EXPECT_STREQ(copy.what(), "other");
    EXPECT_NE(dynamic_cast<const std::logic_error*>(&base), nullptr);
}

} // namespace
