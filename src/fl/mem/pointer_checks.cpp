// The pointer checks of the aligned heap and the diagnostic dump of a bad pointer.
#include <boost/format.hpp>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>

#include "fl/diag/terminate.hpp"
#include "fl/mem/aligned_heap_backends.hpp"
#include "fl/mem/system_memory.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace mem {

namespace {

constexpr const char* source_file         = "fl/mem/alignment";
constexpr std::uintptr_t native_alignment = 16;

// The messages of a pointer handed in, with and without a header, share their opening and the
// allocators they blame.
#define ZRFL_POINTER_PASSED_OPENING                                                                          \
    "The pointer passed to '%1%' is invalid\n"                                                               \
    "and does not appear to have come from any of the following routines:\n"                                 \
    "  vector_malloc, vector_calloc, vector_realloc\n"                                                       \
    "  vxMalloc*, vxCalloc*, vxRealloc*\n"                                                                   \
    "\n"                                                                                                     \
    "This suggests one of the following has happened:\n"
#define ZRFL_POINTER_PASSED_ORIGINS                                                                          \
    "  - the pointer came from an incompatible allocator (e.g. new, malloc, utMalloc)\n"                     \
    "  - the pointer didn't come from any allocator (e.g. the stack, uninitialized memory)\n"

constexpr const char* passed_message =
    ZRFL_POINTER_PASSED_OPENING "  - the pointer has already been freed\n" ZRFL_POINTER_PASSED_ORIGINS
                                "  - a memory corruption destroyed the pointer or its header\n";

constexpr const char* returned_message = "The pointer returned from '%1%' is invalid.\n"
                                         "\n"
                                         "This suggests one of the following has happened\n"
                                         "  - the alignment of the OS allocator (malloc) has changed\n"
                                         "  - a memory corruption destroyed the pointer or its header\n";

constexpr const char* modulo_message =
    ZRFL_POINTER_PASSED_OPENING ZRFL_POINTER_PASSED_ORIGINS "  - a memory corruption destroyed the pointer\n";

#undef ZRFL_POINTER_PASSED_ORIGINS
#undef ZRFL_POINTER_PASSED_OPENING

// The page that holds `address`; 0 for the first page.
std::uintptr_t page_of(std::uintptr_t address) noexcept
{
    return reinterpret_cast<std::uintptr_t>(get_page(reinterpret_cast<const void*>(address)));
}

std::uintptr_t address_of(const void* p) noexcept
{
    return reinterpret_cast<std::uintptr_t>(p);
}

const header* header_of(const void* p) noexcept
{
    return reinterpret_cast<const header*>(address_of(p) - sizeof(header));
}

// The tests that need no memory: a 16-aligned pointer whose header is not in the first page.
bool may_have_header(std::uintptr_t p) noexcept
{
    return p % native_alignment == 0 && page_of(p - sizeof(header)) != 0;
}

// Whether the header of a pointer that passed may_have_header lies in the pointer's own page.
bool header_in_same_page(std::uintptr_t p) noexcept
{
    return page_of(p - sizeof(header)) == page_of(p);
}

// Copies the header of `p`, which is_header_readable accepted: a pointer handed in may point anywhere
// readable (the stack, another allocator's block), so the read is kept out of the sanitizers' view.
__attribute__((no_sanitize("address", "thread", "undefined"))) header
copy_header_at(const header* at) noexcept
{
    const volatile unsigned char* const from = reinterpret_cast<const volatile unsigned char*>(at);
    unsigned char bytes[sizeof(header)];
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = from[i];
    header h;
    std::memcpy(&h, bytes, sizeof h);
    return h;
}

header copy_header(const void* p) noexcept
{
    return copy_header_at(header_of(p));
}

// "value (0xhex)".
struct number_pair {
    std::uint64_t value;
};

std::ostream& operator<<(std::ostream& out, number_pair n)
{
    const std::ios_base::fmtflags flags = out.flags();
    out << std::dec << n.value << " (0x" << std::noshowbase << std::hex << n.value << ')';
    out.flags(flags);
    return out;
}

} // namespace

bool is_header_readable(const void* p) noexcept
{
    const std::uintptr_t address = address_of(p);
    if (!may_have_header(address))
        return false;
    // A block that starts a page has its header on the page before, which a wild pointer may leave
    // unmapped; otherwise the header shares the page of the pointer the caller hands over.
    return header_in_same_page(address) || zrpal::is_readable(header_of(p), sizeof(header));
}

header read_header(const void* p) noexcept
{
    return copy_header(p);
}

bool is_valid_header(const void* p, std::size_t alignment) noexcept
{
    if (!is_header_readable(p))
        return false;
    const header h = copy_header(p);
    if (h.check != header_live)
        return false;
    if (h.size < 16 || h.size % 16 != 0)
        return false;
    if (!is_legal_alignment(h.alignment) || h.alignment != alignment)
        return false;
    if (address_of(p) % h.alignment != 0)
        return false;
    return h.offset >= 16 && h.offset <= h.alignment && h.offset % 16 == 0;
}

void check_passed_pointer(const char* routine, const void* p, std::size_t alignment, std::size_t size)
{
    if (p == nullptr || is_valid_header(p, alignment))
        return;
    report_bad_pointer(header_of(p), alignment, p, size, boost::format(passed_message) % routine);
}

void check_returned_pointer(const char* routine, const void* p, std::size_t alignment, std::size_t size)
{
    if (p == nullptr || is_valid_header(p, alignment))
        return;
    report_bad_pointer(header_of(p), alignment, p, size, boost::format(returned_message) % routine);
}

void check_modulo(const void* p, std::size_t alignment)
{
    if (address_of(p) % alignment == 0)
        return;
    report_bad_pointer(nullptr, alignment, p, 0, boost::format(modulo_message) % "vector_check");
}

void write_bad_pointer_dump(std::ostream& out, const header* h, std::size_t alignment, const void* p,
                            std::size_t size, const boost::basic_format<char>& message)
{
    out << std::showbase;
    out << message << std::endl;
    out << "THIS DATA IS FOR DIAGNOSTIC PURPOSES ONLY" << std::endl;
    out << "PID:               " << std::dec << _getpid() << std::endl;
    out << "NATIVE ALIGNMENT:  " << number_pair{native_alignment} << std::endl;
    out << "REQ ALIGNMENT:     " << number_pair{alignment} << std::endl;
    out << "ALIGNED POINTER:   " << p << std::endl;
    out << "REQ SIZE:          " << number_pair{size} << std::endl;
    out << "HEADER ADDRESS:    " << static_cast<const void*>(h) << std::endl;
    out << "HEADER SIZE:       " << number_pair{sizeof(header)} << std::endl;
    // The header is read only where the checks may have read it: in the pointer's own page.
    const std::uintptr_t address = address_of(p);
    const std::uintptr_t page    = page_of(address_of(h));
    if (address % native_alignment == 0 && page != 0 && page == page_of(address)) {
        const header fields = copy_header_at(h);
        out << "UNALIGNED POINTER: " << static_cast<const void*>(static_cast<const char*>(p) - fields.offset)
            << std::endl;
        out << "HEADER->SIZE:      " << number_pair{fields.size} << std::endl;
        out << "HEADER->CHECK:     " << number_pair{fields.check} << std::endl;
        out << "HEADER->ALIGNMENT: " << number_pair{fields.alignment} << std::endl;
        out << "HEADER->OFFSET:    " << number_pair{fields.offset} << std::endl;
    } else {
        out << "HEADER DATA:       INACCESSIBLE" << std::endl;
    }
}

void report_bad_pointer(const header* h, std::size_t alignment, const void* p, std::size_t size,
                        const boost::basic_format<char>& message)
{
    try {
        std::stringstream dump;
        write_bad_pointer_dump(dump, h, alignment, p, size, message);
        diag::terminate(dump, source_file, 362, __PRETTY_FUNCTION__);
    } catch (...) {
    }
    diag::terminate(message, source_file, 370, __PRETTY_FUNCTION__);
}

}}} // namespace foundation::core::mem
