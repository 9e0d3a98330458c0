/*
 * Checks how a context records the pipes a child is to inherit and how pipes serve as
 * redirections. inherit_pipe stores the pipe's device with a mode, flushes the stream, and returns
 * a descriptor holding the chosen handles. The recorded pipes travel with copies of the context
 * but don't affect its comparison, whereas a pipe used as a redirection does.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "fl/process/context.hpp"

namespace {

namespace process = foundation::core::process;
using process::context;
using process::iopipe;

template <class T>
std::string printed(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

context empty_context()
{
    // A new context starts with the environment of the process; clearing it makes the results
    // independent of where the tests run.
    context value;
    value.environment().clear();
    return value;
}

TEST(ContextPipes, InheritPipeRecordsReplacesAndForgetsAPipe)
{
    context value = empty_context();
    iopipe pipe;
    const process::iopipe_handles ends = pipe.device().handles();

    // Mode 0 records nothing and gives a descriptor of zeros.
    const process::iopipe_descriptor none = value.inherit_pipe(pipe, 0);
    EXPECT_TRUE(value.inherited_pipes().empty());
    EXPECT_EQ(std::string(none), "0 0 0 0 0 0");

    const process::iopipe_descriptor both = value.inherit_pipe(pipe, 3);
    ASSERT_EQ(value.inherited_pipes().size(), 1u);
    EXPECT_EQ(value.inherited_pipes().begin()->first, pipe.device());
    EXPECT_EQ(value.inherited_pipes().begin()->second, 3);
    EXPECT_EQ(both.impl().handles().read_handle(), ends.read_handle());
    EXPECT_EQ(both.impl().handles().write_handle(), ends.write_handle());

    // A second call for the same pipe replaces its mode and adds no entry. Bit 1 selects the read
    // end, so the write handle is null; the extra bit 0x40 selects no handle but is stored.
    const process::iopipe_descriptor read_end = value.inherit_pipe(pipe, 1 | 0x40);
    ASSERT_EQ(value.inherited_pipes().size(), 1u);
    EXPECT_EQ(value.inherited_pipes().begin()->second, 1 | 0x40) << "every bit of the mode is recorded";
    EXPECT_EQ(read_end.impl().handles().read_handle(), ends.read_handle());
    EXPECT_EQ(read_end.impl().handles().write_handle(), nullptr);

    iopipe other;
    value.inherit_pipe(other, 2);
    EXPECT_EQ(value.inherited_pipes().size(), 2u);
    // Mode 0 for a recorded pipe removes it and leaves the other one alone.
    value.inherit_pipe(pipe, 0);
    ASSERT_EQ(value.inherited_pipes().size(), 1u);
    EXPECT_EQ(value.inherited_pipes().begin()->first, other.device());
}

TEST(ContextPipes, InheritPipeFlushesWhatWasWrittenBeforeTheChildGetsIt)
{
    context value = empty_context();
    iopipe pipe;
    pipe << "buffered";
    value.inherit_pipe(pipe, 2);
    // Close the write end without a flush: only what inherit_pipe flushed is in the pipe.
    pipe.device().close_for_write();
    char text[16]     = {};
    std::size_t total = 0;
    // Reads until the end of the pipe, which is reported only because the write end was closed.
    // One byte of the buffer stays unused, and the eight letters fit in the remaining 15.
    for (std::streamsize n; (n = pipe.device().read(text + total, sizeof text - 1 - total)) > 0;)
        total += static_cast<std::size_t>(n);
    EXPECT_EQ(std::string(text, total), "buffered");
}

TEST(ContextPipes, RecordedPipesAreSharedByCopiesAndTakeNoPartInComparison)
{
    context value = empty_context();
    iopipe pipe;
    value.inherit_pipe(pipe, 3);
    const context copy(value);
    ASSERT_EQ(copy.inherited_pipes().size(), 1u);
    EXPECT_EQ(copy.inherited_pipes().begin()->first, pipe.device());

    const context without = empty_context();
    // One context has a recorded pipe and the other has none, yet they are equal and neither is
    // less.
    EXPECT_TRUE(value == without);
    EXPECT_FALSE(value < without);
    EXPECT_FALSE(without < value);
}

TEST(ContextPipes, PipeKindsCompareTheirPipesAndSortBeforeFileKinds)
{
    iopipe first, second;
    const process::pipe_from from_first(first), from_first_again(first), from_second(second);
    EXPECT_TRUE(from_first == from_first_again);
    EXPECT_FALSE(from_first == from_second);
    // Which device sorts first isn't fixed, so the order of the kinds is compared with the order
    // of their devices.
    EXPECT_EQ(from_first < from_second, first.device() < second.device());
    EXPECT_EQ(from_second < from_first, second.device() < first.device());
    EXPECT_EQ(printed(from_first), "pipe_from " + printed(first.device()));
    EXPECT_EQ(printed(process::pipe_to(second)), "pipe_to " + printed(second.device()));

    // Index 2 against 1: a file sorts after any pipe.
    context with_pipe = empty_context(), with_file = empty_context();
    with_pipe.std_in(from_second);
    with_file.std_in(process::read_from_file(""));
    EXPECT_TRUE(with_pipe < with_file);
    EXPECT_FALSE(with_file < with_pipe);
    // Both now hold the same alternative, so the pipes themselves decide.
    with_file.std_in(from_first_again);
    EXPECT_EQ(with_file == with_pipe, false);
    EXPECT_EQ(with_file < with_pipe, from_first < from_second);

    context with_output = empty_context();
    with_output.std_out(process::pipe_to(first)).std_err(process::pipe_to(first));
    const std::string text = printed(with_output);
    EXPECT_NE(text.find("std_out : pipe_to " + printed(first.device()) + ", std_err : pipe_to "),
              std::string::npos)
        << text;
}

} // namespace
