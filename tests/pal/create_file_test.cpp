/*
 * Runs the file functions of the layer against real files under /tmp and compares the outcome with
 * the bytes on disk. scratch_file provides a path in a fresh folder but does not create the file,
 * so a test decides whether it exists beforehand. Its read and write use standard streams instead
 * of handles, so a fault in the layer cannot cancel itself out in the check. The share mode
 * written as 3 is FILE_SHARE_READ | FILE_SHARE_WRITE.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zrpal/windows.hpp"

namespace {

// A file name in a new folder, removed at the end.
class scratch_file {
public:
    scratch_file()
    {
        // mkdtemp replaces the X characters in place, so it needs a writable array. It returns a
        // pointer into that array, which is copied into folder_ before the array goes away.
        char pattern[] = "/tmp/zrpal-file-XXXXXX";
        folder_        = ::mkdtemp(pattern);
        path_          = folder_ + "/file";
    }
    ~scratch_file() { std::filesystem::remove_all(folder_); }
    const char* path() const { return path_.c_str(); }
    const std::string& folder() const { return folder_; }
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // when this returns. Earlier content is replaced.
    void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
    // A missing file reads as an empty string here, so absence has to be checked with exists().
    std::string read() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool exists() const { return std::filesystem::exists(path_); }

private:
    std::string folder_;
    std::string path_;
};

// The assertion ends only this helper, not the calling test, which goes on after a failed write.
void write_text(HANDLE file, const std::string& text)
{
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
}

TEST(CreateFile, DispositionsOnAMissingAndAnExistingFile)
{
    struct row {
        DWORD disposition;
        bool exists;
        DWORD error; // ERROR_SUCCESS: opened
        // Null means that the file must not exist afterwards.
        const char* content_after;
    };
    // Each successful open is followed by writing "new", which tells emptied files from kept ones:
    // over a kept "old text" it replaces three bytes and leaves "new text", while an emptied file
    // holds just "new". The dispositions 0 and 6 lie directly outside the valid range 1 to 5 and
    // must leave the file alone.
    const row rows[] = {
        {CREATE_NEW, false, ERROR_SUCCESS, "new"},
        {CREATE_NEW, true, ERROR_ALREADY_EXISTS, "old text"},
        {CREATE_ALWAYS, false, ERROR_SUCCESS, "new"},
        {CREATE_ALWAYS, true, ERROR_SUCCESS, "new"},
        {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, ERROR_SUCCESS, "new text"},
        {OPEN_ALWAYS, false, ERROR_SUCCESS, "new"},
        {OPEN_ALWAYS, true, ERROR_SUCCESS, "new text"},
        {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, ERROR_SUCCESS, "new"},
        {0, true, ERROR_INVALID_PARAMETER, "old text"},
        {6, true, ERROR_INVALID_PARAMETER, "old text"},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(testing::Message()
                     << "disposition " << x.disposition << (x.exists ? " existing" : " missing"));
        // A new folder for each row keeps one row's file from deciding whether the next row finds
        // one.
        const scratch_file file;
        if (x.exists)
            file.write("old text");
        const HANDLE handle = CreateFileA(file.path(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, x.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (x.error != ERROR_SUCCESS) {
            EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), x.error);
        } else {
            ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
            write_text(handle, "new");
            EXPECT_TRUE(CloseHandle(handle));
        }
        if (x.content_after == nullptr)
            EXPECT_FALSE(file.exists());
        else
            EXPECT_EQ(file.read(), x.content_after);
    }
}

TEST(CreateFile, AppendOnlyAccessWritesAtTheEndThroughEveryHandle)
{
    const scratch_file file;
    file.write("start;");
    // Both handles are opened while the file is 6 bytes long, before either writes. A handle that
    // merely started at the end and kept its own position would overwrite the other's text.
    HANDLE first  = CreateFileA(file.path(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE second = CreateFileA(file.path(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    write_text(first, "one;");
    write_text(second, "two;");
    // The first handle's own last write ended at offset 10, but the second has since written up to
    // 14, so this text must land at 14.
    write_text(first, "three;");
    CloseHandle(first);
    CloseHandle(second);
    EXPECT_EQ(file.read(), "start;one;two;three;");

    // Write access writes at the file position instead: a second handle overwrites.
    HANDLE positioned = CreateFileA(file.path(), GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(positioned, INVALID_HANDLE_VALUE);
    write_text(positioned, "START");
    CloseHandle(positioned);
    EXPECT_EQ(file.read(), "START;one;two;three;");
}

TEST(CreateFile, OpensTheNullDeviceReadsAndRefusesWhatItCannotOpen)
{
    // NUL is the Windows name of the null device. The layer must translate it, since OPEN_EXISTING
    // would otherwise look for a file of that name in the current directory.
    const HANDLE null_device = CreateFileA("NUL", GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(null_device, INVALID_HANDLE_VALUE);
    write_text(null_device, "gone");
    CloseHandle(null_device);

    const scratch_file file;
    file.write("content");
    const HANDLE reader = CreateFileA(file.path(), GENERIC_READ, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    char buffer[16] = {};
    DWORD got       = 0;
    EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "content");
    DWORD written = 0;
    // The handle was opened with read access only, so the write must be refused.
    EXPECT_FALSE(WriteFile(reader, "x", 1, &written, nullptr));
    CloseHandle(reader);

    struct row {
        const char* name;
        DWORD access;
        DWORD error;
    };
    // The second row names an existing file, so its refusal comes from the access value 0 alone.
    const row rows[] = {
        {file.folder().c_str(), GENERIC_READ, ERROR_ACCESS_DENIED}, // a directory
        {file.path(), 0, ERROR_ACCESS_DENIED},                      // no read or write right
        {nullptr, GENERIC_READ, ERROR_INVALID_PARAMETER},
    };
    for (const row& x : rows) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CreateFileA(x.name, x.access, 3, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), x.error);
    }
}

TEST(CreateFile, HandlesAreCloseOnExecAndInheritableOnlyWhenAsked)
{
    const scratch_file file;
    for (const BOOL inherit : {FALSE, TRUE}) {
        SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, inherit};
        const HANDLE handle = CreateFileA(file.path(), GENERIC_WRITE, 3, &security, OPEN_ALWAYS, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // Starts at 2, which neither expected outcome gives, so a match proves that the call
        // stored its answer.
        DWORD flags = 2;
        EXPECT_TRUE(GetHandleInformation(handle, &flags));
        EXPECT_EQ(flags, inherit ? HANDLE_FLAG_INHERIT : 0u);
        // Close-on-exec is expected for both kinds of handle: the wish to inherit shows in the
        // handle information, not in the descriptor's own flag.
        EXPECT_NE(::fcntl(zrpal::fd_from_handle(handle), F_GETFD) & FD_CLOEXEC, 0);
        CloseHandle(handle);
    }
}

TEST(SetFilePointer, MovesFromEachOriginAndReportsTheHighHalf)
{
    const scratch_file file;
    file.write("0123456789");
    const HANDLE handle =
        CreateFileA(file.path(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    struct row {
        LONG distance;
        DWORD origin;
        DWORD position;
    };
    // The rows depend on their order, because FILE_CURRENT continues from the row before: 4, then
    // 4 + 2 = 6, then 6 - 3 = 3. The last two count from the end of the ten bytes: 10 and 10 - 1 =
    // 9.
    for (const row& x : {row{4, FILE_BEGIN, 4}, row{2, FILE_CURRENT, 6}, row{-3, FILE_CURRENT, 3},
                         row{0, FILE_END, 10}, row{-1, FILE_END, 9}}) {
        EXPECT_EQ(SetFilePointer(handle, x.distance, nullptr, x.origin), x.position);
        // The returned low half alone cannot tell success from failure, since
        // INVALID_SET_FILE_POINTER is also a possible low half, so success must clear the last
        // error too.
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    }
    // A 64-bit distance: 4 GiB + 1, high half back in the same variable.
    LONG high = 1;
    // The target is 1 * 4294967296 + 1, far beyond the ten bytes, which is allowed. The low half 1
    // is returned and the high half 1 comes back through the variable.
    EXPECT_EQ(SetFilePointer(handle, 1, &high, FILE_BEGIN), 1u);
    EXPECT_EQ(high, 1);
    // Failures: before the start, an unknown origin.
    EXPECT_EQ(SetFilePointer(handle, -20, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Origin 3 is one above FILE_END, the highest valid value.
    EXPECT_EQ(SetFilePointer(handle, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(handle);
}

TEST(SetEndOfFile, CutsOrExtendsTheFileAtItsPosition)
{
    const scratch_file file;
    file.write("0123456789");
    const HANDLE handle = CreateFileA(file.path(), GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetFilePointer(handle, 4, nullptr, FILE_BEGIN), 4u);
    EXPECT_TRUE(SetEndOfFile(handle));
    EXPECT_EQ(file.read(), "0123");
    // The file is 4 bytes long by now, so this position lies beyond its end; the call below, not
    // the move, makes the file longer.
    EXPECT_EQ(SetFilePointer(handle, 6, nullptr, FILE_BEGIN), 6u);
    EXPECT_TRUE(SetEndOfFile(handle));
    // The gap from 4 to 6 is filled with zero bytes. The explicit length is needed because a
    // string built from the pointer alone would stop at the first of them.
    EXPECT_EQ(file.read(), std::string("0123\0\0", 6));
    CloseHandle(handle);

    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    // A pipe has neither a length nor a position, so both calls must fail on a handle that is
    // otherwise valid.
    EXPECT_FALSE(SetEndOfFile(write_end));
    EXPECT_EQ(SetFilePointer(write_end, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    CloseHandle(read_end);
    CloseHandle(write_end);
    EXPECT_FALSE(SetEndOfFile(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
