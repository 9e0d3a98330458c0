/*
 * Manages a holder's one heap-allocated identifier through an owning raw pointer: copying
 * allocates a second identifier, moving hands the pointer over and leaves the source empty, and
 * id() throws on an empty holder.
 */
#include "zrresource_core/msg_id.hpp"

namespace resource_core {

GenericMsgIDHolder::EmptyGenericMsgIDHolder::EmptyGenericMsgIDHolder() noexcept = default;
GenericMsgIDHolder::EmptyGenericMsgIDHolder::EmptyGenericMsgIDHolder(
    const EmptyGenericMsgIDHolder& other) noexcept                      = default;
GenericMsgIDHolder::EmptyGenericMsgIDHolder::~EmptyGenericMsgIDHolder() = default;

const char* GenericMsgIDHolder::EmptyGenericMsgIDHolder::what() const noexcept
{
    return "GenericMsgIDHolder object is empty!\n";
}

GenericMsgIDHolder::GenericMsgIDHolder(const BaseMsgID& id) : m_id(new BaseMsgID(id)) {}

GenericMsgIDHolder::GenericMsgIDHolder(const GenericMsgIDHolder& other)
    : m_id(other.m_id ? new BaseMsgID(*other.m_id) : nullptr)
{
}

GenericMsgIDHolder::GenericMsgIDHolder(GenericMsgIDHolder&& other) noexcept : m_id(other.m_id)
{
    // Otherwise both holders would delete the same identifier.
    other.m_id = nullptr;
}

GenericMsgIDHolder& GenericMsgIDHolder::operator=(const GenericMsgIDHolder& other)
{
    if (this != &other) {
        // Copied before the old identifier is deleted, so that a copy that throws leaves this
        // holder unchanged.
        BaseMsgID* copy = other.m_id ? new BaseMsgID(*other.m_id) : nullptr;
        delete m_id;
        m_id = copy;
    }
    return *this;
}

GenericMsgIDHolder& GenericMsgIDHolder::operator=(GenericMsgIDHolder&& other) noexcept
{
    // Without the test, moving a holder onto itself would delete its identifier and leave it
    // empty.
    if (this != &other) {
        delete m_id;
        m_id       = other.m_id;
        other.m_id = nullptr;
    }
    return *this;
}

GenericMsgIDHolder::~GenericMsgIDHolder()
{
    delete m_id;
}

const BaseMsgID& GenericMsgIDHolder::id() const
{
    if (!m_id)
        throw EmptyGenericMsgIDHolder();
    return *m_id;
}

} // namespace resource_core
