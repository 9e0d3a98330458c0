// Message identifiers: a component, a key and the argument values of one message of the catalog,
// and an owning holder of one identifier.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#define ZRRESOURCE_CORE_API __attribute__((visibility("default")))

namespace resource_core {

// One argument value of a message: a 64-bit integer, a narrow (UTF-8) text or a UTF-16 text.
using MsgArg = std::variant<std::int64_t, std::string, std::u16string>;

// Names one message of the catalog (component and key) and carries the values of its arguments,
// in the order of the message's placeholders. A plain value type: copying copies everything.
class BaseMsgID {
public:
    BaseMsgID() = default;
    BaseMsgID(std::string component, std::string key, std::vector<MsgArg> args = {})
        : m_args(std::move(args)), m_component(std::move(component)), m_key(std::move(key))
    {
    }

    const std::vector<MsgArg>& args() const noexcept { return m_args; }
    const std::string& component() const noexcept { return m_component; }
    const std::string& key() const noexcept { return m_key; }

private:
    std::vector<MsgArg> m_args;
    std::string m_component;
    std::string m_key;
};

// Owns one identifier or nothing. Copying copies the identifier; destroying deletes it.
class ZRRESOURCE_CORE_API GenericMsgIDHolder {
public:
    // Thrown by the readers of a holder when it is empty.
    class ZRRESOURCE_CORE_API EmptyGenericMsgIDHolder : public std::exception {
    public:
        EmptyGenericMsgIDHolder() noexcept;
        EmptyGenericMsgIDHolder(const EmptyGenericMsgIDHolder& other) noexcept;
        ~EmptyGenericMsgIDHolder() override;
        // "GenericMsgIDHolder object is empty!\n", a static text.
        const char* what() const noexcept override;
    };

    GenericMsgIDHolder() noexcept = default;
    // Holds a copy of `id`; allocates.
    explicit GenericMsgIDHolder(const BaseMsgID& id);
    GenericMsgIDHolder(const GenericMsgIDHolder& other);
    GenericMsgIDHolder(GenericMsgIDHolder&& other) noexcept;
    GenericMsgIDHolder& operator=(const GenericMsgIDHolder& other);
    GenericMsgIDHolder& operator=(GenericMsgIDHolder&& other) noexcept;
    ~GenericMsgIDHolder();

    bool empty() const noexcept { return m_id == nullptr; }
    // The held identifier, null when empty.
    const BaseMsgID* get() const noexcept { return m_id; }
    // The held identifier; throws EmptyGenericMsgIDHolder when empty.
    const BaseMsgID& id() const;

private:
    BaseMsgID* m_id = nullptr;
};

} // namespace resource_core
