/*
 * Chooses the process's aligned heap from a setting and publishes it through
 * aligned_heap::instance. The one-argument aligned_heap_create reads the environment and loads
 * mimalloc if needed; the other parses the alignment and constructs the back-end. The base
 * constructor and destructor set and clear instance.
 */
#include "fl/mem/aligned_heap.hpp"

#include <cstring>

#include "fl/diag/terminate.hpp"
#include "fl/mem/aligned_heap_backends.hpp"
#include "fl/mem/aligned_heap_create.hpp"
#include "fl/test/terminate_handler.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace mem {

namespace {

constexpr const char* source_file         = "fl/mem/alignment";
constexpr std::uint64_t default_alignment = 32;

} // namespace

aligned_heap* aligned_heap::instance = nullptr;

aligned_heap::aligned_heap()
{
    if (instance != nullptr && fl_diag_terminate())
        diag::terminate("!instance", source_file, 672, __PRETTY_FUNCTION__);
    // Set before the derived back-end is constructed, so nothing may use instance until creation
    // has returned.
    instance = this;
}

aligned_heap::~aligned_heap()
{
    if (instance == nullptr && fl_diag_terminate())
        diag::terminate("instance", source_file, 680, __PRETTY_FUNCTION__);
    instance = nullptr;
}

bool is_legal_alignment(std::uint64_t alignment) noexcept
{
    // A power of two shares no bit with its predecessor: 32 & 31 is 0, but 48 & 47 is 32. The
    // upper bound also lets alignment and offset fit the header's 16-bit fields.
    return alignment >= 16 && alignment <= 32768 && (alignment & (alignment - 1)) == 0;
}

bool selects_dlmalloc(const char* value) noexcept
{
    return value != nullptr && std::strcmp(value, "dlmalloc") == 0;
}

std::uint64_t read_alignment_setting(const char* value) noexcept
{
    if (value == nullptr || selects_dlmalloc(value))
        return default_alignment;
    const bool negate = *value == '-';
    if (*value == '-' || *value == '+')
        ++value;
    if (*value == '\0')
        return default_alignment;
    std::uint64_t number = 0;
    for (; *value != '\0'; ++value) {
        if (*value < '0' || *value > '9')
            return default_alignment;
        const auto digit = static_cast<std::uint64_t>(*value - '0');
        // Tested before multiplying, so number never wraps: after 1844674407370955161 a digit 5
        // still fits, a 6 does not.
        if (number > (UINT64_MAX - digit) / 10)
            return default_alignment;
        number = number * 10 + digit;
    }
    // Wraps modulo 2^64: "-32" becomes a huge number and yields the default, while
    // "-18446744073709551584" yields 32.
    if (negate)
        number = std::uint64_t{0} - number;
    return is_legal_alignment(number) ? number : default_alignment;
}

namespace detail {

boost::shared_ptr<void> aligned_heap_create(bool checking)
{
    const char* const setting = zrpal::read_environment("ZR_ALIGNED_HEAP_ALIGNMENT");
    // mimalloc is loaded only for the back-end it serves.
    const zrpal::mimalloc_heap* const mimalloc =
        !checking && selects_dlmalloc(setting) ? zrpal::mimalloc_heap_functions() : nullptr;
    return aligned_heap_create(checking, setting, mimalloc);
}

boost::shared_ptr<void> aligned_heap_create(bool checking, const char* setting,
                                            const zrpal::mimalloc_heap* mimalloc)
{
    const std::uint64_t alignment = read_alignment_setting(setting);
    if (!is_legal_alignment(alignment) && fl_diag_terminate())
        diag::terminate("is_legal_alignment(alignment)", source_file, 711, __PRETTY_FUNCTION__);
    // Checking wins over "dlmalloc", which then just means alignment 32.
    if (checking)
        return boost::shared_ptr<void>(new debug_ops(alignment));
    // Without mimalloc, "dlmalloc" falls through to aligned_ops, as its alignment parsed as 32,
    // not 16.
    if (selects_dlmalloc(setting) && mimalloc != nullptr)
        return boost::shared_ptr<void>(new dlmalloc_ops(*mimalloc));
    if (alignment == 16)
        return boost::shared_ptr<void>(new os_ops(alignment));
    // shared_ptr<void> remembers the concrete type it was given, so the last copy deletes the
    // right back-end.
    return boost::shared_ptr<void>(new aligned_ops(alignment));
}

} // namespace detail

}}} // namespace foundation::core::mem
