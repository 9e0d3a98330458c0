#include "zrpal/memory/virtual_query.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "module/module_list.hpp"
#include "zrpal/base/last_error.hpp"

namespace {

constexpr DWORD PAGE_EXECUTE_WRITECOPY  = 0x80;
constexpr std::uintptr_t user_space_end = std::uintptr_t(1) << 47;

struct mapping {
    std::uintptr_t start = 0, end = 0;
    DWORD protect    = PAGE_NOACCESS;
    bool file_backed = false;
};

std::uintptr_t parse_hex(const char*& p, const char* end) noexcept
{
    std::uintptr_t value = 0;
    for (; p != end; ++p) {
        const char c    = *p;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value * 16 + static_cast<std::uintptr_t>(digit);
    }
    return value;
}

// One line of /proc/self/maps: "start-end perms offset dev inode path".
bool parse_line(const char* p, const char* end, mapping& out) noexcept
{
    out.start = parse_hex(p, end);
    if (p == end || *p++ != '-')
        return false;
    out.end = parse_hex(p, end);
    if (end - p < 5 || *p++ != ' ')
        return false;
    const bool r = p[0] == 'r', w = p[1] == 'w', x = p[2] == 'x';
    p += 4;
    out.protect = x ? (w   ? PAGE_EXECUTE_READWRITE
                       : r ? PAGE_EXECUTE_READ
                           : PAGE_EXECUTE)
                    : (w   ? PAGE_READWRITE
                       : r ? PAGE_READONLY
                           : PAGE_NOACCESS);
    // Skip offset and device, then read the inode.
    for (int field = 0; field < 3 && p != end; ++field) {
        while (p != end && *p == ' ')
            ++p;
        if (field == 2) {
            out.file_backed = p != end && *p != '0';
            break;
        }
        while (p != end && *p != ' ')
            ++p;
    }
    return true;
}

// The mapping that holds `address`, or (found false) the gap around it: [previous end, next start).
bool find_mapping(std::uintptr_t address, mapping& found, std::uintptr_t& gap_end) noexcept
{
    gap_end      = user_space_end;
    found        = mapping{};
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    std::size_t filled          = 0;
    bool skipping               = false; // the rest of an overlong line
    std::uintptr_t previous_end = 0;
    bool done = false, in_mapping = false;
    while (!done) {
        const ssize_t got = read(fd, buffer + filled, sizeof buffer - filled);
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
        std::size_t begin = 0;
        for (;;) {
            const char* line    = buffer + begin;
            const char* newline = static_cast<const char*>(std::memchr(line, '\n', filled - begin));
            if (newline == nullptr) {
                if (begin == 0 && filled == sizeof buffer) { // a line longer than the buffer
                    if (!skipping) {
                        mapping m;
                        if (parse_line(line, buffer + filled, m) && m.end > address) {
                            in_mapping = m.start <= address;
                            found      = in_mapping ? m : mapping{previous_end, 0, PAGE_NOACCESS, false};
                            gap_end    = m.start;
                            done       = true;
                        }
                        previous_end = m.end;
                    }
                    skipping = true;
                    filled   = 0;
                }
                break;
            }
            if (!skipping) {
                mapping m;
                if (parse_line(line, newline, m)) {
                    if (m.end > address) {
                        in_mapping = m.start <= address;
                        found      = in_mapping ? m : mapping{previous_end, 0, PAGE_NOACCESS, false};
                        gap_end    = m.start;
                        done       = true;
                        break;
                    }
                    previous_end = m.end;
                }
            }
            skipping = false;
            begin    = static_cast<std::size_t>(newline - buffer) + 1;
        }
        if (begin != 0) {
            std::memmove(buffer, buffer + begin, filled - begin);
            filled -= begin;
        }
    }
    close(fd);
    if (!done)
        found.start = previous_end;
    return in_mapping;
}

} // namespace

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length) noexcept
{
    if (info == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto a    = reinterpret_cast<std::uintptr_t>(address);
    const auto page = a & ~std::uintptr_t(0xFFF);
    std::memset(info, 0, sizeof *info);
    info->BaseAddress = reinterpret_cast<PVOID>(page);
    {
        zrpal::detail::module_list_view view;
        const zrpal::detail::module_segment* segment = nullptr;
        if (const zrpal::detail::module_info* module = view.find_address(a, &segment)) {
            info->AllocationBase    = reinterpret_cast<PVOID>(module->base);
            info->AllocationProtect = PAGE_EXECUTE_WRITECOPY;
            info->RegionSize        = segment->end - page;
            info->State             = segment->protect == PAGE_NOACCESS ? MEM_RESERVE : MEM_COMMIT;
            info->Protect           = segment->protect;
            info->Type              = MEM_IMAGE;
            return sizeof *info;
        }
    }
    mapping found;
    std::uintptr_t gap_end = 0;
    if (find_mapping(a, found, gap_end)) {
        info->AllocationBase    = reinterpret_cast<PVOID>(found.start);
        info->AllocationProtect = found.protect;
        info->RegionSize        = found.end - page;
        info->State             = found.protect == PAGE_NOACCESS ? MEM_RESERVE : MEM_COMMIT;
        info->Protect           = found.protect;
        info->Type              = found.file_backed ? MEM_MAPPED : MEM_PRIVATE;
        return sizeof *info;
    }
    if (a >= user_space_end) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    info->RegionSize = (gap_end > page ? gap_end : user_space_end) - page;
    info->State      = MEM_FREE;
    info->Protect    = PAGE_NOACCESS;
    return sizeof *info;
}
