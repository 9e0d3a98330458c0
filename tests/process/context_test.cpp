/*
 * Checks context, the description of how a child process is to be started: environment, stream
 * redirections, directory, user, handles and flags. Printing is compared with exact text,
 * including the masked password. ascending_contexts() builds a list in which each context sorts
 * before the next, and the comparison and copy tests both draw on it. The remaining tests cover
 * the redirection kinds alone and the pipes recorded for inheritance. Most tests start from
 * empty_context(), so that the variables of the running process don't matter.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/optional/optional_io.hpp>

#include "fl/process/context.hpp"

namespace {

namespace process = foundation::core::process;
using process::context;

template <class T>
std::string printed(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

context empty_context()
{
    context value;
    value.environment().clear();
    return value;
}

// Makes handle values out of plain numbers. They are only stored, compared and printed here, and
// refer to nothing open.
void* handle(std::uintptr_t value)
{
    return reinterpret_cast<void*>(value);
}

TEST(Context, StartsFromTheProcessEnvironmentWithEveryStreamInherited)
{
    ::setenv("ZRFL_CONTEXT_TEST", "a=b", 1);
    // The variable exists only while this object is constructed. Finding it after unsetenv shows
    // that the environment was copied at construction and isn't looked up later.
    const context value;
    ::unsetenv("ZRFL_CONTEXT_TEST");
    ASSERT_EQ(value.environment().count("ZRFL_CONTEXT_TEST"), 1u);
    EXPECT_EQ(value.environment().at("ZRFL_CONTEXT_TEST"), "a=b");
    EXPECT_EQ(value.environment().count("zrfl_context_test"), 0u) << "names are case-sensitive";
    // Index 0 is the inherit_from_parent alternative, as the printed text below confirms.
    EXPECT_EQ(value.std_in().which(), 0);
    EXPECT_EQ(value.std_out().which(), 0);
    EXPECT_EQ(value.std_err().which(), 0);
    EXPECT_TRUE(value.inherited_handles().empty());
    EXPECT_TRUE(value.inherited_pipes().empty());
    EXPECT_EQ(printed(empty_context()),
              "context { environment : {  }, std_in : inherit_from_parent, std_out : inherit_from_parent, "
              "std_err : inherit_from_parent, directory : unspecified, user : unspecified, "
              "inherited_handles : {  }, detached_process : --, explicitly inherit handles : --, "
              "create_no_window : -- }");
}

TEST(Context, PrintsEveryFieldAndMasksThePassword)
{
    context value               = empty_context();
    value.environment()["PATH"] = "/bin";
    value.environment()["Path"] = "x";
    value.std_in(process::read_from_file("in put"))
        .std_out(process::append_to_file("out"))
        .std_err(process::merge_with_stdout())
        .directory("/work dir")
        .user("DOMAIN\\someone", "secret-password");
    // Inserted out of order. They print in ascending order, each as 16 upper-case hex digits, so
    // 0x1f comes first as 000000000000001F.
    value.inherited_handles().insert(handle(0xab));
    value.inherited_handles().insert(handle(0x1f));
    value.inherited_handles().insert(handle(0xFEDCBA9876543210));
    value.detached_process(true);
    value.create_no_window(false);
    const std::string text = printed(value);
    // The two blanks before a flag's value are expected: Boost writes a set optional as a blank
    // and the value, and an unset one as two dashes. The password appears as eight asterisks,
    // which is not its length.
    EXPECT_EQ(text,
              "context { environment : { PATH : /bin, Path : x }, std_in : read_from_file \"in put\", "
              "std_out : append_to_file \"out\", std_err : merge_with_stdout, directory : \"/work dir\", "
              "user : (DOMAIN\\someone ********), inherited_handles : { 000000000000001F, "
              "00000000000000AB, FEDCBA9876543210 }, detached_process :  1, explicitly inherit handles : "
              "--, create_no_window :  0 }");
    EXPECT_EQ(text.find("secret"), std::string::npos);

    // Stream settings reach the flags, not the handles.
    std::ostringstream out;
    // With these settings a handle written through the stream's own formatting would become 0x1f.
    // The flags do follow the stream and print as true and false instead of 1 and 0.
    out << std::boolalpha << std::showbase << std::hex << std::nouppercase << value;
    EXPECT_NE(out.str().find("{ 000000000000001F, 00000000000000AB"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("detached_process :  true, "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("create_no_window :  false }"), std::string::npos) << out.str();

    // Clearing a flag, the user and the directory prints them as unset again.
    value.detached_process(boost::none);
    value.user(boost::none).directory(boost::optional<std::string>());
    const std::string cleared = printed(value);
    EXPECT_NE(cleared.find("detached_process : --,"), std::string::npos) << cleared;
    EXPECT_NE(cleared.find("directory : unspecified, user : unspecified,"), std::string::npos) << cleared;
}

TEST(Context, RefusesANullDirectoryText)
{
    context value = empty_context();
    value.directory("/kept");
    // The cast picks the overload for C strings. The refusal must come before anything is changed,
    // so the earlier directory is still there afterwards.
    EXPECT_THROW(value.directory(static_cast<const char*>(nullptr)), std::invalid_argument);
    EXPECT_EQ(value.directory(), std::string("/kept"));
}

// Contexts in ascending order: every row sorts before the next, and only a row equals itself. The
// environments come first; from then on each row changes one field of the row before it.
std::vector<context> ascending_contexts()
{
    std::vector<context> rows;
    const context base = empty_context();
    // Environments compare as sorted maps, entry by entry. A map that is the beginning of another
    // comes first, and B alone follows A and B together because its first name is greater.
    // Lower-case a comes last, since its byte value is above that of B.
    for (const context::environment_type& environment : std::vector<context::environment_type>{
             {}, {{"A", ""}}, {{"A", "1"}}, {{"A", "1"}, {"B", ""}}, {{"B", ""}}, {{"a", ""}}}) {
        rows.push_back(base);
        rows.back().environment() = environment; // "a" differs from "A" only in case
    }
    // Each step copies the last row and changes that copy, so earlier changes accumulate. Moving a
    // step, or inserting one, alters every later row.
    const auto then = [&](auto change) {
        context next = rows.back();
        change(next);
        rows.push_back(next);
    };
    then([](context& c) { c.std_in(process::read_from_file("a")); });
    then([](context& c) { c.std_in(process::read_from_file("b")); });
    // The names run against the order on purpose: z in overwrite_file comes before a in
    // append_to_file, because the kind is compared before the path.
    then([](context& c) { c.std_out(process::overwrite_file("z")); });
    then([](context& c) { c.std_out(process::append_to_file("a")); });
    then([](context& c) { c.std_out(process::discard()); });
    then([](context& c) { c.std_err(process::discard()); });
    then([](context& c) { c.std_err(process::merge_with_stdout()); });
    // An unset directory sorts before an empty one, so the two are different values.
    then([](context& c) { c.directory(""); });
    then([](context& c) { c.directory("/b"); });
    // The name outranks the password: a with z comes before b with a. The third user row differs
    // from the second in the password alone, which therefore takes part in the comparison although
    // it is never printed.
    then([](context& c) { c.user("a", "z"); });
    then([](context& c) { c.user("b", "a"); });
    then([](context& c) { c.user("b", "b"); });
    // Handle sets compare element by element, so {1} comes before {1, 2}. The value with the top
    // bit set comes last; read as signed it would be negative and sort first.
    then([](context& c) { c.inherited_handles() = {handle(1)}; });
    then([](context& c) { c.inherited_handles() = {handle(1), handle(2)}; });
    then([](context& c) { c.inherited_handles() = {handle(0x8000000000000000)}; }); // unsigned
    // A flag has three states in this order: unset, false, true.
    then([](context& c) { c.detached_process(false); });
    then([](context& c) { c.detached_process(true); });
    then([](context& c) { c.explicitlyInheritHandles(false); });
    then([](context& c) { c.explicitlyInheritHandles(true); });
    then([](context& c) { c.create_no_window(false); });
    then([](context& c) { c.create_no_window(true); });
    return rows;
}

TEST(Context, ComparesFieldByFieldInOneStrictOrder)
{
    const std::vector<context> rows = ascending_contexts();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Comparing all pairs, not just neighbours, also shows that the order is transitive and
        // that no two different rows are taken as equal.
        for (std::size_t j = 0; j < rows.size(); ++j) {
            SCOPED_TRACE(printed(rows[i]) + "\nagainst " + printed(rows[j]));
            EXPECT_EQ(rows[i] < rows[j], i < j);
            EXPECT_EQ(rows[i] == rows[j], i == j);
        }
    }
}

TEST(Context, CopiesOwnTheirHandleSetAndAssignmentCopiesEveryField)
{
    const std::vector<context> rows = ascending_contexts();
    context source                  = rows.back();
    // The last row has every field set that the list touches, and the extra handle makes source
    // differ from all rows.
    source.inherited_handles().insert(handle(7));
    context copy(source);
    EXPECT_EQ(copy, source);
    // A handle added to the copy must not show up in the source, which would happen if both shared
    // one set.
    copy.inherited_handles().insert(handle(8));
    EXPECT_EQ(source.inherited_handles().count(handle(8)), 0u);
    EXPECT_FALSE(copy == source);

    for (const context& row : rows) {
        // Each target starts with all those fields set, so assigning an early row must also clear
        // what that row leaves unset. Row 0, for instance, has no directory, user or flags.
        context target = source;
        target         = row;
        EXPECT_EQ(target, row);
        // The set must be separate after assignment as well as after copying.
        target.inherited_handles().insert(handle(9));
        EXPECT_EQ(row.inherited_handles().count(handle(9)), 0u);
    }
    context& self = source;
    source        = self;
    EXPECT_EQ(source.inherited_handles().count(handle(7)), 1u);

    // Row 1 has only an environment, while row 6 is the first with a redirected input, so the swap
    // has to exchange more than one field.
    context a = rows[1], b = rows[6];
    a.swap(b);
    EXPECT_EQ(a, rows[6]);
    EXPECT_EQ(b, rows[1]);
}

TEST(RedirectionKinds, PrintCompareAndOrderByTheirContent)
{
    const auto text = [](const auto& kind) { return printed(kind); };
    EXPECT_EQ(text(process::inherit_from_parent()), "inherit_from_parent");
    EXPECT_EQ(text(process::discard()), "discard");
    EXPECT_EQ(text(process::merge_with_stdout()), "merge_with_stdout");
    // Quotes inside a path are not escaped, so the printed form is for reading and can't be parsed
    // back.
    EXPECT_EQ(text(process::read_from_file("a \"b\"")), "read_from_file \"a \"b\"\"");
    EXPECT_EQ(text(process::overwrite_file("")), "overwrite_file \"\"");
    EXPECT_EQ(text(process::append_to_file("log")), "append_to_file \"log\"");

    EXPECT_TRUE(process::discard() == process::discard());
    EXPECT_FALSE(process::discard() < process::discard());
    EXPECT_TRUE(process::overwrite_file("a") < process::overwrite_file("b"));
    EXPECT_FALSE(process::overwrite_file("b") < process::overwrite_file("a"));
    // Paths compare with case, and A comes before a.
    EXPECT_FALSE(process::append_to_file("a") == process::append_to_file("A"));
    EXPECT_TRUE(process::read_from_file("A") < process::read_from_file("a"));

    // A variant orders by its alternative first: append_to_file "a" after overwrite_file "z".
    const process::output_redirection overwrite = process::overwrite_file("z");
    const process::output_redirection append    = process::append_to_file("a");
    EXPECT_TRUE(overwrite < append);
    EXPECT_FALSE(append < overwrite);
    EXPECT_EQ(process::error_redirection().which(), 0);
}

TEST(ContextPipes, InheritPipeRecordsReplacesAndForgetsAPipe)
{
    context value = empty_context();
    process::iopipe pipe;
    // Kept as the reference for the handles that the descriptors below must carry.
    const process::iopipe_handles ends = pipe.device().handles();

    const process::iopipe_descriptor none = value.inherit_pipe(pipe, 0);
    EXPECT_TRUE(value.inherited_pipes().empty());
    EXPECT_EQ(std::string(none), "0 0 0 0 0 0");

    // Mode 3 combines the read bit 1 and the write bit 2, so both handles are passed on.
    const process::iopipe_descriptor both = value.inherit_pipe(pipe, 3);
    ASSERT_EQ(value.inherited_pipes().size(), 1u);
    EXPECT_EQ(value.inherited_pipes().begin()->first, pipe.device());
    EXPECT_EQ(value.inherited_pipes().begin()->second, 3);
    EXPECT_EQ(both.impl().handles().read_handle(), ends.read_handle());
    EXPECT_EQ(both.impl().handles().write_handle(), ends.write_handle());

    // The stored mode goes from 3 to 0x41, and the single entry shows that the pipe's device is
    // the key.
    const process::iopipe_descriptor read_end = value.inherit_pipe(pipe, 1 | 0x40);
    ASSERT_EQ(value.inherited_pipes().size(), 1u);
    EXPECT_EQ(value.inherited_pipes().begin()->second, 1 | 0x40) << "every bit of the mode is recorded";
    EXPECT_EQ(read_end.impl().handles().read_handle(), ends.read_handle());
    EXPECT_EQ(read_end.impl().handles().write_handle(), nullptr);

    process::iopipe other;
    value.inherit_pipe(other, 2);
    EXPECT_EQ(value.inherited_pipes().size(), 2u);
    // Asking for no end of the pipe forgets the earlier request.
    value.inherit_pipe(pipe, 0);
    ASSERT_EQ(value.inherited_pipes().size(), 1u);
    EXPECT_EQ(value.inherited_pipes().begin()->first, other.device());
}

TEST(ContextPipes, InheritPipeFlushesWhatWasWrittenBeforeTheChildGetsIt)
{
    context value = empty_context();
    process::iopipe pipe;
    pipe << "buffered";
    // The text still sits in the stream's buffer at this point. A child writes to the device
    // directly, so unflushed text could otherwise arrive after the child's.
    value.inherit_pipe(pipe, 2);
    // Close the write end without a flush: only what inherit_pipe flushed is in the pipe.
    pipe.device().close_for_write();
    char text[16]     = {};
    std::size_t total = 0;
    // Each read continues behind the bytes already received, because one read may return less than
    // was written.
    for (std::streamsize n; (n = pipe.device().read(text + total, sizeof text - 1 - total)) > 0;)
        total += static_cast<std::size_t>(n);
    EXPECT_EQ(std::string(text, total), "buffered");
}

TEST(ContextPipes, RecordedPipesAreSharedByCopiesAndTakeNoPartInComparison)
{
    context value = empty_context();
    process::iopipe pipe;
    value.inherit_pipe(pipe, 3);
    // The copy refers to the same device as the original pipe; no second pipe is created.
    const context copy(value);
    ASSERT_EQ(copy.inherited_pipes().size(), 1u);
    EXPECT_EQ(copy.inherited_pipes().begin()->first, pipe.device());

    const context without = empty_context();
    // Code that uses contexts as keys must not expect them to differ by recorded pipes.
    EXPECT_TRUE(value == without);
    EXPECT_FALSE(value < without);
    EXPECT_FALSE(without < value);
}

TEST(ContextPipes, PipeKindsCompareTheirPipesAndSortBeforeFileKinds)
{
    process::iopipe first, second;
    const process::pipe_from from_first(first), from_first_again(first), from_second(second);
    EXPECT_TRUE(from_first == from_first_again);
    EXPECT_FALSE(from_first == from_second);
    // Both directions are checked, since the result depends on the devices the two pipes were
    // given.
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
    // With the same alternative on both sides, the result rests on the two pipes.
    with_file.std_in(from_first_again);
    EXPECT_EQ(with_file == with_pipe, false);
    EXPECT_EQ(with_file < with_pipe, from_first < from_second);

    context with_output = empty_context();
    // Output and error may name the same pipe; each keeps its own entry in the printed text.
    with_output.std_out(process::pipe_to(first)).std_err(process::pipe_to(first));
    const std::string text = printed(with_output);
    EXPECT_NE(text.find("std_out : pipe_to " + printed(first.device()) + ", std_err : pipe_to "),
              std::string::npos)
        << text;
}

} // namespace
