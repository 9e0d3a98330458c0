// Pools of fixed-size chunks.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/core/noncopyable.hpp>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace mem {

// A pool that hands out chunks of one fixed size. A pool has no lock: use it from one thread at a
// time (or under the caller's lock). A chunk goes back to the pool it came from; what the pool still
// holds when it is destroyed is given back to the heap, chunks in use included.
class FL_CORE_API managed_pool : private boost::noncopyable {
public:
    managed_pool();
    virtual ~managed_pool();

    // A chunk of the pool's size, or null when memory runs out. Never throws.
    virtual void* allocate() = 0;
    // Takes back a chunk that allocate returned; null does nothing. Never throws.
    virtual void deallocate(void* chunk) = 0;
    // Gives back to the heap every block of chunks that are all free; true when at least one went
    // back. Never throws.
    virtual bool release() = 0;
};

// A pool of chunks of `chunk_size` bytes. With the memory manager's `pooling` feature on, chunks are
// rounded up to a multiple of 8 bytes (a size of 0 gives 8) and carved out of blocks: the first holds
// `count` chunks (1 when `count` is 0), each further one twice as many as the one before, up to 4 MiB
// worth of chunks or `count`, whichever is more; release gives wholly free blocks back and starts the
// blocks again from `count`. A count too large for a block's size to be represented is lowered to the
// largest that is; a chunk size for which not even one chunk fits gives a pool whose allocate returns
// null. With `pooling` off, each chunk is a heap allocation of `chunk_size` bytes of its own and
// release gives nothing back. Builds the memory manager on first use. Throws std::bad_alloc, and
// whatever building the memory manager throws.
FL_CORE_API std::unique_ptr<managed_pool> create_managed_pool(std::size_t chunk_size, std::size_t count);

}}} // namespace foundation::core::mem
