// The aligned heap's back-ends and the block header that two of them put in front of every block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>

#include <boost/format/format_fwd.hpp>

#include "fl/mem/aligned_heap.hpp"

namespace zrpal {
struct mimalloc_heap;
}

namespace foundation { namespace core { namespace mem {

// The 16 bytes immediately before every block of aligned_ops and debug_ops.
struct header {
    std::uint64_t size;      // the requested size rounded up to a multiple of 16 (at least 16)
    std::uint32_t check;     // header_live while the block is live, header_freed once freed
    std::uint16_t alignment; // the heap's alignment when the block was made
    std::uint16_t offset;    // from the start of the runtime block to the block (16 to alignment)
};
static_assert(sizeof(header) == 16, "the header takes 16 bytes in front of the block");

constexpr std::uint32_t header_live  = 0xfeedface;
constexpr std::uint32_t header_freed = 0x01120531;

// A power of two from 16 to 32768.
bool is_legal_alignment(std::uint64_t alignment) noexcept;

// The checks. Each returns when the pointer is good and otherwise ends the process through
// report_bad_pointer (in test mode the test-mode exception of terminate leaves them). The header is
// read only after the cheap tests passed, and only after probing it when it lies on the page before
// the block's, so that a wild pointer is reported, not followed.
//
// Whether `p` (not null) is the block of a live header made with `alignment`.
bool is_valid_header(const void* p, std::size_t alignment) noexcept;
// Whether the header of `p` may be read: the cheap tests of is_valid_header and the probe.
bool is_header_readable(const void* p) noexcept;
// The header of `p`, which is_header_readable accepted, read wherever `p` points.
header read_header(const void* p) noexcept;
// A pointer going in: null passes; else is_valid_header.
void check_passed_pointer(const char* routine, const void* p, std::size_t alignment, std::size_t size);
// A pointer coming out of an allocation: null passes; else is_valid_header.
void check_returned_pointer(const char* routine, const void* p, std::size_t alignment, std::size_t size);
// A pointer of a heap without headers: null passes; else it must be a multiple of `alignment`.
void check_modulo(const void* p, std::size_t alignment);

// Writes the diagnostic dump of a bad pointer: the formatted message and what is known of the pointer
// and its header (read only where the checks read it). Allocates; throws what the stream throws.
void write_bad_pointer_dump(std::ostream& out, const header* h, std::size_t alignment, const void* p,
                            std::size_t size, const boost::basic_format<char>& message);
// Ends the process through terminate with the dump above; when building it or that call throws (as
// in test mode), terminate with the formatted message alone, whose exception leaves this call.
[[noreturn]] void report_bad_pointer(const header* h, std::size_t alignment, const void* p, std::size_t size,
                                     const boost::basic_format<char>& message);

// What every back-end shares: the fixed alignment.
class aligned_heap_base : public aligned_heap {
public:
    explicit aligned_heap_base(std::size_t alignment) : alignment_(alignment) {}
    std::size_t alignment() const override { return alignment_; }

protected:
    const std::uint64_t alignment_;
};

// Header blocks, checked where a block's recorded alignment differs from the heap's.
class aligned_ops final : public aligned_heap_base {
public:
    using aligned_heap_base::aligned_heap_base;
    void check(const void* p) const override;
    void* malloc(std::size_t size) override;
    void* calloc(std::size_t count, std::size_t size) override;
    void* realloc(void* p, std::size_t size) override;
    void free(void* p) override;
};

// Header blocks, every pointer in and out checked in full.
class debug_ops final : public aligned_heap_base {
public:
    using aligned_heap_base::aligned_heap_base;
    void check(const void* p) const override;
    void* malloc(std::size_t size) override;
    void* calloc(std::size_t count, std::size_t size) override;
    void* realloc(void* p, std::size_t size) override;
    void free(void* p) override;
};

// Blocks of a private mimalloc at 32 bytes; a pointer it did not serve ends the process with
// "dlmalloc error".
class dlmalloc_ops final : public aligned_heap_base {
public:
    static constexpr std::size_t fixed_alignment = 32;
    // `functions` must stay valid for the life of the heap.
    explicit dlmalloc_ops(const zrpal::mimalloc_heap& functions);
    void check(const void* p) const override;
    void* malloc(std::size_t size) override;
    void* calloc(std::size_t count, std::size_t size) override;
    void* realloc(void* p, std::size_t size) override;
    void free(void* p) override;

private:
    // mimalloc's own test of its memory knows only the address range where it places its segments:
    // a block it placed elsewhere (a block of a gigabyte or more) is remembered here until it is
    // freed. Without room to remember one, the allocation fails.
    static constexpr std::size_t outlier_capacity = 1024;
    bool is_outlier(const void* p) const noexcept;
    // Under the lock: puts `p` into a free slot, or takes it out.
    void add_outlier(const void* p) noexcept;
    void drop_outlier(const void* p) noexcept;
    // Remembers `fresh` (a new block, or null) when it is an outlier: `fresh`, or null (the block
    // freed) when there is no room.
    void* remember(void* fresh) noexcept;
    // Ends the process when `p` (not null) is no block of this heap.
    void guard(const void* p) const;
    const zrpal::mimalloc_heap& functions_;
    mutable std::mutex outliers_lock_;
    std::array<const void*, outlier_capacity> outliers_{}; // null: a free slot
    std::size_t outliers_used_     = 0;
    std::size_t outliers_reserved_ = 0; // slots promised to reallocations under way
};

// The runtime heap as it is, at its own alignment of 16.
class os_ops final : public aligned_heap_base {
public:
    using aligned_heap_base::aligned_heap_base;
    void check(const void* p) const override;
    void* malloc(std::size_t size) override;
    void* calloc(std::size_t count, std::size_t size) override;
    void* realloc(void* p, std::size_t size) override;
    void free(void* p) override;
};

}}} // namespace foundation::core::mem
