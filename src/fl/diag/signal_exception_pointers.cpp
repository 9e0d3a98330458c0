/*
 * Translates a signal's information and context into a Windows exception record, context and
 * pointers, all held in the object's own storage. The constructor creates the three there and has
 * the platform layer fill them; get() finds the pointers again by their fixed offset.
 */
#include "fl/diag/signal_exception_pointers.hpp"

#include <cstddef>
#include <new>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace diag {

namespace {

// The context first (16-byte aligned), then the record, then the pointers.
constexpr std::size_t record_at   = sizeof(CONTEXT);
constexpr std::size_t pointers_at = record_at + sizeof(EXCEPTION_RECORD);
// The parts lie end to end without padding, so each offset must itself satisfy the alignment of
// the type placed there.
static_assert(record_at % alignof(EXCEPTION_RECORD) == 0 && pointers_at % alignof(EXCEPTION_POINTERS) == 0);
static_assert(pointers_at + sizeof(EXCEPTION_POINTERS) <= 1408, "the storage holds all three");

} // namespace

signal_exception_pointers::signal_exception_pointers(const void* signal_information,
                                                     const void* signal_context) noexcept
{
    auto* context  = new (storage_) CONTEXT;
    auto* record   = new (storage_ + record_at) EXCEPTION_RECORD;
    auto* pointers = new (storage_ + pointers_at) EXCEPTION_POINTERS;
    zrpal::exception_pointers_from_signal(signal_information, signal_context, *record, *context, *pointers);
}

const EXCEPTION_POINTERS* signal_exception_pointers::get() const noexcept
{
    return reinterpret_cast<const EXCEPTION_POINTERS*>(storage_ + pointers_at);
}

}}} // namespace foundation::core::diag
