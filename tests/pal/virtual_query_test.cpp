/*
 * Checks VirtualQuery on Linux against memory whose nature is known beforehand: code and a
 * constant of the executable, the stack, the heap, and pages laid out with mmap. The first test
 * runs a table of addresses through query() and compares state, protection, type and bases, then
 * unmaps the pages and asks again. The second covers calls that must return 0.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "zrpal/windows.hpp"

namespace {

int function_of_the_executable()
{
    return 7;
}

const int constant_of_the_executable = 3;

MEMORY_BASIC_INFORMATION query(const void* address)
{
    MEMORY_BASIC_INFORMATION info;
    // The fill pattern keeps a field that the call left unwritten from passing as a plausible
    // zero.
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(VirtualQuery(address, &info, sizeof info), sizeof info);
    return info;
}

TEST(VirtualQuery, DescribesImagesStackHeapAndReservedAndFreePages)
{
    const long page = sysconf(_SC_PAGESIZE);
    // A guard page first: the kernel lists a mapping next to another anonymous one of the same
    // protection as one, so the mapping's start is only known behind a page of another protection.
    char* const guard = static_cast<char*>(
        mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(guard, MAP_FAILED);
    mprotect(guard, page, PROT_NONE);
    char* const mapping = guard + page;
    // The four pages are now guard, read-write and inaccessible, with the last one about to be
    // unmapped. Each change of protection starts a new mapping, which makes the allocation bases
    // in the table predictable.
    mprotect(mapping + page, page, PROT_NONE);
    munmap(mapping + 2 * page, page);
    const auto heap          = std::make_unique<char[]>(100);
    int on_stack             = 0;
    const HMODULE executable = GetModuleHandleA(nullptr);

    struct row {
        const char* what;
        const void* address;
        DWORD state;
        DWORD protect;
        DWORD type;
        const void* allocation_base; // checked when not null
    };
    // Several addresses lie inside a page, not at its start, so that the rounding of BaseAddress
    // is exercised.
    const row rows[] = {
        {"code", reinterpret_cast<const void*>(&function_of_the_executable), MEM_COMMIT, PAGE_EXECUTE_READ,
         MEM_IMAGE, executable},
        {"constant", &constant_of_the_executable, MEM_COMMIT, PAGE_READONLY, MEM_IMAGE, executable},
        {"stack", &on_stack, MEM_COMMIT, PAGE_READWRITE, MEM_PRIVATE, nullptr},
        {"heap", heap.get() + 50, MEM_COMMIT, PAGE_READWRITE, MEM_PRIVATE, nullptr},
        {"mapping", mapping + 10, MEM_COMMIT, PAGE_READWRITE, MEM_PRIVATE, mapping},
        {"inaccessible", mapping + page + 10, MEM_RESERVE, PAGE_NOACCESS, MEM_PRIVATE, mapping + page},
        {"null page", nullptr, MEM_FREE, PAGE_NOACCESS, 0, nullptr},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        const MEMORY_BASIC_INFORMATION info = query(x.address);
        EXPECT_EQ(info.State, x.state);
        EXPECT_EQ(info.Protect, x.protect);
        EXPECT_EQ(info.Type, x.type);
        // The mask clears the offset within the page: with 4096-byte pages, mapping + 10 gives
        // mapping back. It relies on the page size being a power of two.
        EXPECT_EQ(info.BaseAddress, reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(x.address) &
                                                            ~std::uintptr_t(page - 1)));
        if (x.allocation_base != nullptr) {
            EXPECT_EQ(info.AllocationBase, x.allocation_base);
        }
        if (x.state == MEM_FREE) {
            EXPECT_EQ(info.AllocationBase, nullptr);
        } else {
            EXPECT_GT(info.RegionSize, 0u);
        }
    }
    // Three pages, since the fourth is already gone.
    munmap(guard, 3 * page);
    EXPECT_EQ(query(mapping + 10).State, MEM_FREE) << "an unmapped page";
}

TEST(VirtualQuery, RejectsKernelAddressesAndShortBuffers)
{
    MEMORY_BASIC_INFORMATION info;
    // Reset before each refused call, so that an error code left by an earlier one can't satisfy
    // the check.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(VirtualQuery(reinterpret_cast<const void*>(0xFFFF800000000000ull), &info, sizeof info), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(VirtualQuery(&info, &info, sizeof info - 1), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VirtualQuery(&info, nullptr, sizeof info), 0u);
}

} // namespace
