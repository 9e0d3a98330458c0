// The back-end served by a private instance of mimalloc, at 32 bytes.
#include <algorithm>

#include "fl/diag/terminate.hpp"
#include "fl/mem/aligned_heap_backends.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace mem {

dlmalloc_ops::dlmalloc_ops(const zrpal::mimalloc_heap& functions)
    : aligned_heap_base(fixed_alignment), functions_(functions)
{
}

bool dlmalloc_ops::is_outlier(const void* p) const noexcept
{
    const std::lock_guard<std::mutex> lock(outliers_lock_);
    return std::find(outliers_.begin(), outliers_.end(), p) != outliers_.end();
}

void dlmalloc_ops::add_outlier(const void* p) noexcept
{
    *std::find(outliers_.begin(), outliers_.end(), nullptr) = p;
    ++outliers_used_;
}

void dlmalloc_ops::drop_outlier(const void* p) noexcept
{
    const auto slot = std::find(outliers_.begin(), outliers_.end(), p);
    if (slot == outliers_.end())
        return;
    *slot = nullptr;
    --outliers_used_;
}

void* dlmalloc_ops::remember(void* fresh) noexcept
{
    if (fresh == nullptr || functions_.owns(fresh))
        return fresh;
    {
        const std::lock_guard<std::mutex> lock(outliers_lock_);
        if (outliers_used_ + outliers_reserved_ < outlier_capacity) {
            add_outlier(fresh);
            return fresh;
        }
    }
    functions_.free(fresh);
    return nullptr;
}

// mimalloc's release build does not check the pointers it is given back: one it did not serve would
// corrupt its heap or crash it, so such a pointer ends the process here.
void dlmalloc_ops::guard(const void* p) const
{
    if (!functions_.owns(p) && !is_outlier(p))
        diag::terminate("dlmalloc error", "fl/mem/dlmalloc_ops", __LINE__, __PRETTY_FUNCTION__);
}

void dlmalloc_ops::check(const void* p) const
{
    check_modulo(p, alignment_);
    if (p != nullptr)
        guard(p);
}

void* dlmalloc_ops::malloc(std::size_t size)
{
    return remember(functions_.malloc_aligned(size, fixed_alignment));
}

void* dlmalloc_ops::calloc(std::size_t count, std::size_t size)
{
    return remember(functions_.calloc_aligned(count, size, fixed_alignment));
}

void* dlmalloc_ops::realloc(void* p, std::size_t size)
{
    if (p == nullptr)
        return malloc(size);
    guard(p);
    // The block may move to where only this heap's memory of outliers knows it: a slot is promised
    // first, so that a moved block is never lost for want of room.
    {
        const std::lock_guard<std::mutex> lock(outliers_lock_);
        if (outliers_used_ + outliers_reserved_ >= outlier_capacity)
            return nullptr;
        ++outliers_reserved_;
    }
    void* const q = functions_.realloc_aligned(p, size, fixed_alignment);
    const std::lock_guard<std::mutex> lock(outliers_lock_);
    --outliers_reserved_;
    if (q != nullptr && q != p) {
        if (!functions_.owns(p))
            drop_outlier(p);
        if (!functions_.owns(q))
            add_outlier(q);
    }
    return q;
}

void dlmalloc_ops::free(void* p)
{
    if (p == nullptr)
        return;
    guard(p);
    if (!functions_.owns(p)) {
        const std::lock_guard<std::mutex> lock(outliers_lock_);
        drop_outlier(p);
    }
    functions_.free(p);
}

}}} // namespace foundation::core::mem
