// Reading the small text files of the proc file system without allocating.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zrpal { namespace detail {

// A path built in place: `root`, then each part in turn; a number part is written in decimal.
// Too long a path leaves `ok()` false. Never allocates.
class proc_path {
public:
    explicit proc_path(const char* root) noexcept { append(root); }
    proc_path& append(const char* text) noexcept;
    proc_path& append(std::uint64_t number) noexcept;
    const char* c_str() const noexcept { return text_; }
    bool ok() const noexcept { return ok_; }

private:
    char text_[256]     = {};
    std::size_t length_ = 0;
    bool ok_            = true;
};

// Calls `visit(line, length, context)` for each line of the file at `path` (without its newline)
// until `visit` returns false or the file ends. A line longer than 1023 bytes is passed cut to its
// first 1023 bytes, once. False with the last error set to the errno of a failing open or read
// (reading is retried after EINTR). The descriptor is opened close-on-exec and closed before the
// return. Never allocates, takes no lock, async-signal-safe when `visit` is.
bool for_each_line(const char* path, bool (*visit)(const char* line, std::size_t length, void* context),
                   void* context) noexcept;

// The value of a "Name:<blanks>value" line of a proc status-style file when the line names
// `name`: the unsigned decimal number that follows, in `*value`. Returns false for a line of
// another name; for the right name, `*well_formed` tells whether a number without overflow
// followed. Never allocates.
bool field_value(const char* line, std::size_t length, const char* name, std::uint64_t* value,
                 bool* well_formed) noexcept;

// The first line named `name` of a status-style file.
struct named_field {
    std::uint64_t value = 0;
    bool found          = false; // a line of that name exists
    bool well_formed    = false; // and holds an unsigned number without overflow
};

// Reads `*field` from the file at `path`: false with the last error set when the file cannot be
// read (a missing line is no failure). Never allocates, takes no lock, async-signal-safe.
bool read_field(const char* path, const char* name, named_field* field) noexcept;

// Parses up to `count` unsigned decimal numbers separated by single spaces from the start of
// `text` (`length` bytes); returns how many were read before the text ended or stopped being a
// number (or overflowed). Never allocates.
int parse_numbers(const char* text, std::size_t length, std::uint64_t* numbers, int count) noexcept;

}} // namespace zrpal::detail
