// The process-wide heap of aligned blocks: every block it serves starts at a multiple of its
// alignment (32 bytes unless ZR_ALIGNED_HEAP_ALIGNMENT says otherwise). The memory manager creates the
// one heap of the process when it is built and keeps it until the process ends; callers reach it
// through aligned_heap::instance.
//
//     void* block = foundation::core::mem::aligned_heap::instance->malloc(100);
//     ...
//     foundation::core::mem::aligned_heap::instance->free(block);
#pragma once

#include <boost/noncopyable.hpp>
#include <cstddef>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace mem {

// A heap of blocks aligned to alignment(). Every operation may be called from any thread; a block
// may be freed on a thread other than the one that allocated it. Blocks must go back to the heap that
// served them: memory from new, malloc or another heap, the stack or static data is no block of it.
//
// Allocation never throws: malloc, calloc and realloc give null when memory runs out or when a size,
// a count x size, or a size plus the heap's bookkeeping overflows; a failed realloc leaves the old
// block valid. A size 0 gives a valid block (one that free, realloc and check accept). realloc(null,
// size) is malloc(size); free(null) does nothing; check(null) passes.
//
// Pointer checks: the checking heap (the memory manager's "aligncheck" option) verifies every pointer
// handed to free, realloc and check and every pointer it hands out; a wrong one ends the process
// through foundation::core::diag::terminate with a dump of the pointer and of its block's header
// (in test mode, fl/test/terminate_handler.hpp, the test-mode exception leaves the call instead).
// The other heaps check less (check tests the pointer's alignment, or the block's recorded alignment)
// and free or realloc of a wrong pointer is undefined, as with free() of the C library, except for
// the heap served by mimalloc ("dlmalloc"), which ends the process on a pointer it did not serve.
class FL_CORE_API aligned_heap : private boost::noncopyable {
public:
    // The one live heap of the process; null until the memory manager has been built. Set only by
    // the constructor and the destructor below: callers read it, never write it.
    static aligned_heap* instance;

    // Ends the process (through terminate) when `instance` is null; sets `instance` to null.
    virtual ~aligned_heap();

    // Returns when `p` may be a block of this heap (how closely that is checked depends on the
    // back-end, see above); otherwise ends the process.
    virtual void check(const void* p) const = 0;
    virtual void* malloc(std::size_t size)  = 0;
    // A zero-filled block of count x size bytes.
    virtual void* calloc(std::size_t count, std::size_t size) = 0;
    // A block of at least `size` bytes holding the first bytes of `p`'s block, which is released when
    // the block moves; a request no larger than the block may return `p` itself.
    virtual void* realloc(void* p, std::size_t size) = 0;
    virtual void free(void* p)                       = 0;
    // The alignment of every block, a power of two from 16 to 32768.
    virtual std::size_t alignment() const = 0;

protected:
    // Publishes the new heap as `instance`; ends the process (through terminate) when another heap
    // is live, in which case `instance` stays the other heap (in test mode the exception leaves the
    // constructor).
    aligned_heap();
};

}}} // namespace foundation::core::mem
