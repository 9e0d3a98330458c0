// Notification: an ordered list of message identifiers, each naming one message of the catalog,
// with their texts printed to narrow and UTF-16 streams.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "fl/export.hpp"
#include "zrresource_core/msg_id.hpp"

namespace foundation { namespace core { namespace io {
class uostream;
}}} // namespace foundation::core::io

namespace foundation { namespace core { namespace except {

// A value type (copies hold copies of the identifiers) without assignment. One thread at a time.
class FL_CORE_API Notification {
public:
    using const_iterator = std::vector<resource_core::GenericMsgIDHolder>::const_iterator;

    Notification() noexcept;
    Notification(const Notification& other);
    // Leaves `other` empty.
    Notification(Notification&& other) noexcept;
    ~Notification();

    Notification& operator=(const Notification&) = delete;
    Notification& operator=(Notification&&)      = delete;

    // Appends a copy of `holder`: one message, or an empty element. Allocates; throws
    // std::bad_alloc (the list is then unchanged).
    void push_back(const resource_core::GenericMsgIDHolder& holder);

    // The number of elements, empty ones included.
    std::size_t size() const noexcept;
    bool empty() const noexcept;
    explicit operator bool() const noexcept;

    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;

    // The identifier of element `i`. Throws std::out_of_range "invalid vector<T> subscript" when
    // `i` is not less than size(), resource_core::GenericMsgIDHolder::EmptyGenericMsgIDHolder
    // (capturable by Boost's exception pointers) when the element is empty.
    const resource_core::BaseMsgID& operator[](std::size_t i) const;

    // The catalog's text of element `i` in the global locale, asked anew on each call. Throws as
    // operator[], and passes on what the catalog throws.
    std::u16string getMessage(std::size_t i) const;

    // Writes the text of each element in order, in the narrow rendering of the internationalisation
    // library, each with the stream's width and fill and followed by std::endl. Throws as
    // getMessage() at the first empty element (the lines before it stay written), and passes on what
    // the catalog, the conversion and the stream throw.
    void format(std::ostream& os) const;

    // The same on a UTF-16 stream, the texts unconverted.
    void format(io::uostream& os) const;

private:
    std::vector<resource_core::GenericMsgIDHolder> messages_;
};

}}} // namespace foundation::core::except
