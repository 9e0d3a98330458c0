#include "debug/frame_unwinder.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "zrpal/memory/readable_memory.hpp"

namespace zrpal { namespace detail {

namespace {

constexpr std::uint64_t page_size = 4096;

// Whether the page at `page` can be read (see zrpal::is_readable, which also trusts the rules where
// the kernel refuses the probe); errno stays as it was.
bool probe(std::uint64_t page) noexcept
{
    return page >= page_size && zrpal::is_readable(reinterpret_cast<const void*>(page), 1);
}

// Pages between two reads of one stack probed to keep the known range contiguous, at most.
constexpr std::uint64_t max_gap_pages = 16;

} // namespace

bool stack_memory::readable(std::uint64_t page) noexcept
{
    if (page >= low_ && page < high_)
        return true;
    for (std::uint64_t known : others_)
        if (known == page && page != 0)
            return true;
    if (!probe(page))
        return false;
    if (low_ == high_) {
        low_ = page, high_ = page + page_size;
    } else if (page + page_size == low_) {
        low_ = page;
    } else if (page >= high_ && (page - high_) / page_size <= max_gap_pages) {
        // A frame larger than a page: the pages between lie on the same stack.
        std::uint64_t at = high_;
        while (at < page && probe(at))
            at += page_size;
        if (at == page)
            high_ = page + page_size;
        else
            others_[next_++ % 2] = page;
    } else {
        others_[next_++ % 2] = page;
    }
    return true;
}

bool stack_memory::read_checked(std::uint64_t address, std::uint64_t& value) noexcept
{
    if (address > UINT64_MAX - 8)
        return false;
    if (checked_) {
        const std::uint64_t first = address & ~(page_size - 1), last = (address + 7) & ~(page_size - 1);
        if (!readable(first) || (last != first && !readable(last)))
            return false;
    } else if (address < page_size) {
        return false;
    }
    value = load_word(address);
    return true;
}

namespace {

// A bounded cursor over the bytes of a call-frame table.
struct cursor {
    const std::uint8_t* at;
    const std::uint8_t* end;
    bool ok = true;

    bool more() const noexcept { return ok && at < end; }

    std::uint8_t u8() noexcept
    {
        if (at >= end) {
            ok = false;
            return 0;
        }
        return *at++;
    }
    template <class T>
    T fixed() noexcept
    {
        T value{};
        if (static_cast<std::size_t>(end - at) < sizeof(T)) {
            ok = false;
            return value;
        }
        __builtin_memcpy(&value, at, sizeof(T));
        at += sizeof(T);
        return value;
    }
    // A LEB128 number; `shift` receives the count of bits read (for the sign of a signed one).
    std::uint64_t leb(unsigned& shift, std::uint8_t& last) noexcept
    {
        std::uint64_t value = 0;
        shift               = 0;
        do {
            last = u8();
            if (shift < 64)
                value |= static_cast<std::uint64_t>(last & 0x7F) << shift;
            shift += 7;
        } while (ok && (last & 0x80) != 0);
        return value;
    }
    std::uint64_t uleb() noexcept
    {
        unsigned shift    = 0;
        std::uint8_t last = 0;
        return leb(shift, last);
    }
    std::int64_t sleb() noexcept
    {
        unsigned shift      = 0;
        std::uint8_t last   = 0;
        std::uint64_t value = leb(shift, last);
        if (shift < 64 && (last & 0x40) != 0)
            value |= ~std::uint64_t(0) << shift;
        return static_cast<std::int64_t>(value);
    }
    // A pointer in the table's encoding (DW_EH_PE_*); `data_base` anchors data-relative values.
    std::uint64_t encoded(std::uint8_t encoding, std::uint64_t data_base = 0) noexcept
    {
        if (encoding == 0xFF) // omitted
            return 0;
        const std::uint64_t here = reinterpret_cast<std::uintptr_t>(at);
        std::uint64_t value      = 0;
        switch (encoding & 0x0F) {
        case 0x00:
            value = fixed<std::uint64_t>();
            break;
        case 0x01:
            value = uleb();
            break;
        case 0x02:
            value = fixed<std::uint16_t>();
            break;
        case 0x03:
            value = fixed<std::uint32_t>();
            break;
        case 0x04:
            value = fixed<std::uint64_t>();
            break;
        case 0x09:
            value = static_cast<std::uint64_t>(sleb());
            break;
        case 0x0A:
            value = static_cast<std::uint64_t>(static_cast<std::int64_t>(fixed<std::int16_t>()));
            break;
        case 0x0B:
            value = static_cast<std::uint64_t>(static_cast<std::int64_t>(fixed<std::int32_t>()));
            break;
        case 0x0C:
            value = fixed<std::uint64_t>();
            break;
        default:
            ok = false;
            return 0;
        }
        switch (encoding & 0x70) {
        case 0x00:
            break;
        case 0x10:
            value += here;
            break;
        case 0x30:
            value += data_base;
            break;
        default:
            ok = false;
            return 0; // text-, function-relative and aligned are not used on x86-64
        }
        if ((encoding & 0x80) != 0) // indirect: the value is the address of the pointer
            ok = false;
        return value;
    }
    cursor block() noexcept
    {
        const std::uint64_t length = uleb();
        if (!ok || length > static_cast<std::uint64_t>(end - at)) {
            ok = false;
            return cursor{at, at};
        }
        cursor inner{at, at + length};
        at += length;
        return inner;
    }
};

// What a rule row says of one register.
enum rule_kind : std::uint8_t {
    rule_same,          // the caller's value is this frame's
    rule_undefined,     // not recoverable (for the return address: the outermost frame)
    rule_offset,        // saved at CFA + offset
    rule_val_offset,    // the value CFA + offset
    rule_register,      // in register `offset`
    rule_expression,    // saved at the address the expression computes
    rule_val_expression // the value the expression computes
};

struct rule {
    rule_kind kind                     = rule_same;
    std::int64_t offset                = 0;
    const std::uint8_t* expression     = nullptr;
    const std::uint8_t* expression_end = nullptr;
};

struct rule_row {
    // The canonical frame address: register + offset, or an expression when `cfa_expression`.
    unsigned cfa_register                  = reg_rsp;
    std::int64_t cfa_offset                = 8;
    const std::uint8_t* cfa_expression     = nullptr;
    const std::uint8_t* cfa_expression_end = nullptr;
    rule registers[frame_register_count];
};

struct common_information {
    std::uint64_t code_alignment  = 1;
    std::int64_t data_alignment   = 1;
    unsigned return_register      = reg_rip;
    std::uint8_t pointer_encoding = 0;
    bool signal_frame             = false;
    bool augmentation_data        = false; // entries carry augmentation data ('z')
    cursor instructions{nullptr, nullptr};
};

constexpr unsigned max_remembered = 8;

// Runs the rule program of `instructions` from location `location` while the location does not
// pass `target`. `initial` is the row after the common entry's program (for the restore rules).
bool run_program(cursor program, const common_information& cie, std::uint64_t location, std::uint64_t target,
                 rule_row& row, const rule_row& initial) noexcept
{
    // Raw storage: rows are only copied in by remember_state.
    alignas(rule_row) unsigned char remembered[max_remembered][sizeof(rule_row)];
    unsigned depth = 0;
    rule ignored; // the rules of registers the walk does not follow (vector registers)
    auto register_rule = [&](std::uint64_t r) -> rule* {
        return r < frame_register_count ? &row.registers[r] : &ignored;
    };
    while (program.more()) {
        const std::uint8_t op = program.u8();
        std::uint64_t advance = 0;
        switch (op & 0xC0) {
        case 0x40:
            advance = (op & 0x3F) * cie.code_alignment;
            break;
        case 0x80: {
            rule* r   = register_rule(op & 0x3F);
            r->kind   = rule_offset;
            r->offset = static_cast<std::int64_t>(program.uleb()) * cie.data_alignment;
            continue;
        }
        case 0xC0:
            if ((op & 0x3F) < frame_register_count)
                row.registers[op & 0x3F] = initial.registers[op & 0x3F];
            continue;
        default:
            break;
        }
        if ((op & 0xC0) == 0) {
            switch (op) {
            case 0x00: // nop
                break;
            case 0x01: { // set_loc
                const std::uint64_t to = program.encoded(cie.pointer_encoding);
                if (to > target)
                    return program.ok;
                location = to;
                break;
            }
            case 0x02:
                advance = program.u8() * cie.code_alignment;
                break;
            case 0x03:
                advance = program.fixed<std::uint16_t>() * cie.code_alignment;
                break;
            case 0x04:
                advance = program.fixed<std::uint32_t>() * cie.code_alignment;
                break;
            case 0x05: { // offset_extended
                rule* r   = register_rule(program.uleb());
                r->kind   = rule_offset;
                r->offset = static_cast<std::int64_t>(program.uleb()) * cie.data_alignment;
                break;
            }
            case 0x06: { // restore_extended
                const std::uint64_t r = program.uleb();
                if (r < frame_register_count)
                    row.registers[r] = initial.registers[r];
                break;
            }
            case 0x07:
                register_rule(program.uleb())->kind = rule_undefined;
                break;
            case 0x08:
                register_rule(program.uleb())->kind = rule_same;
                break;
            case 0x09: { // register
                rule* r   = register_rule(program.uleb());
                r->kind   = rule_register;
                r->offset = static_cast<std::int64_t>(program.uleb());
                break;
            }
            case 0x0A: // remember_state
                if (depth == max_remembered)
                    return false;
                __builtin_memcpy(remembered[depth++], &row, sizeof row);
                break;
            case 0x0B: // restore_state: the frame address and every register's rule
                if (depth == 0)
                    return false;
                __builtin_memcpy(&row, remembered[--depth], sizeof row);
                break;
            case 0x0C: // def_cfa
                row.cfa_register   = static_cast<unsigned>(program.uleb());
                row.cfa_offset     = static_cast<std::int64_t>(program.uleb());
                row.cfa_expression = nullptr;
                break;
            case 0x0D: // def_cfa_register
                row.cfa_register   = static_cast<unsigned>(program.uleb());
                row.cfa_expression = nullptr;
                break;
            case 0x0E: // def_cfa_offset
                row.cfa_offset = static_cast<std::int64_t>(program.uleb());
                break;
            case 0x0F: { // def_cfa_expression
                const cursor e         = program.block();
                row.cfa_expression     = e.at;
                row.cfa_expression_end = e.end;
                break;
            }
            case 0x10:   // expression
            case 0x16: { // val_expression
                rule* r           = register_rule(program.uleb());
                const cursor e    = program.block();
                r->kind           = op == 0x10 ? rule_expression : rule_val_expression;
                r->expression     = e.at;
                r->expression_end = e.end;
                break;
            }
            case 0x11: { // offset_extended_sf
                rule* r   = register_rule(program.uleb());
                r->kind   = rule_offset;
                r->offset = program.sleb() * cie.data_alignment;
                break;
            }
            case 0x12: // def_cfa_sf
                row.cfa_register   = static_cast<unsigned>(program.uleb());
                row.cfa_offset     = program.sleb() * cie.data_alignment;
                row.cfa_expression = nullptr;
                break;
            case 0x13: // def_cfa_offset_sf
                row.cfa_offset = program.sleb() * cie.data_alignment;
                break;
            case 0x14:   // val_offset
            case 0x15: { // val_offset_sf
                rule* r   = register_rule(program.uleb());
                r->kind   = rule_val_offset;
                r->offset = (op == 0x14 ? static_cast<std::int64_t>(program.uleb()) : program.sleb()) *
                            cie.data_alignment;
                break;
            }
            case 0x2E: // GNU_args_size
                program.uleb();
                break;
            case 0x2F: { // GNU_negative_offset_extended
                rule* r   = register_rule(program.uleb());
                r->kind   = rule_offset;
                r->offset = -static_cast<std::int64_t>(program.uleb()) * cie.data_alignment;
                break;
            }
            default:
                return false;
            }
        }
        if (advance != 0) {
            if (location + advance > target)
                return program.ok;
            location += advance;
        }
    }
    return program.ok;
}

// Reads the operand of an operation that pushes a constant; false for other operations.
bool read_constant(std::uint8_t op, cursor& e, std::uint64_t& value) noexcept
{
    switch (op) {
    case 0x03: // addr
    case 0x0E: // const8u
    case 0x0F:
        value = e.fixed<std::uint64_t>();
        return true;
    case 0x08:
        value = e.u8();
        return true;
    case 0x09:
        value = static_cast<std::uint64_t>(static_cast<std::int64_t>(e.fixed<std::int8_t>()));
        return true;
    case 0x0A:
        value = e.fixed<std::uint16_t>();
        return true;
    case 0x0B:
        value = static_cast<std::uint64_t>(static_cast<std::int64_t>(e.fixed<std::int16_t>()));
        return true;
    case 0x0C:
        value = e.fixed<std::uint32_t>();
        return true;
    case 0x0D:
        value = static_cast<std::uint64_t>(static_cast<std::int64_t>(e.fixed<std::int32_t>()));
        return true;
    case 0x10:
        value = e.uleb();
        return true;
    case 0x11:
        value = static_cast<std::uint64_t>(e.sleb());
        return true;
    default:
        return false;
    }
}

// Evaluates a location expression; `initial`, when given, is pushed first.
bool evaluate(const std::uint8_t* begin, const std::uint8_t* end, const frame_registers& regs,
              stack_memory& memory, const std::uint64_t* initial, std::uint64_t& result) noexcept
{
    constexpr unsigned capacity = 16;
    std::uint64_t stack[capacity];
    unsigned size = 0;
    auto push     = [&](std::uint64_t v) {
        if (size == capacity)
            return false;
        stack[size++] = v;
        return true;
    };
    if (initial != nullptr)
        push(*initial);
    cursor e{begin, end};
    unsigned steps = 0;
    while (e.more()) {
        if (++steps > 1000)
            return false;
        const std::uint8_t op = e.u8();
        if (op >= 0x30 && op <= 0x4F) { // lit0..lit31
            if (!push(op - 0x30u))
                return false;
            continue;
        }
        if (op >= 0x70 && op <= 0x8F) { // breg0..breg31
            const unsigned r          = op - 0x70u;
            const std::int64_t offset = e.sleb();
            if (r >= frame_register_count || !regs.has(r) ||
                !push(regs.value[r] + static_cast<std::uint64_t>(offset)))
                return false;
            continue;
        }
        std::uint64_t constant = 0;
        if (read_constant(op, e, constant)) {
            if (!e.ok || !push(constant))
                return false;
            continue;
        }
        // Unary and binary operations need their operands.
        const unsigned needs = (op == 0x06 || op == 0x94 || op == 0x12 || op == 0x13 || op == 0x1F ||
                                op == 0x20 || op == 0x23 || op == 0x28 || op == 0x19)
                                   ? 1
                               : ((op >= 0x1A && op <= 0x1E) || (op >= 0x21 && op <= 0x27) ||
                                  (op >= 0x29 && op <= 0x2E) || op == 0x14 || op == 0x16)
                                   ? 2
                               : op == 0x17 ? 3
                                            : 0;
        if (size < needs)
            return false;
        std::uint64_t* top = size > 0 ? &stack[size - 1] : nullptr;
        switch (op) {
        case 0x06:
            if (!memory.read(*top, *top))
                return false;
            break; // deref
        case 0x12:
            if (!push(*top))
                return false;
            break; // dup
        case 0x13:
            --size;
            break; // drop
        case 0x14:
            if (!push(stack[size - 2]))
                return false;
            break;   // over
        case 0x15: { // pick
            const std::uint8_t index = e.u8();
            if (index >= size || !push(stack[size - 1 - index]))
                return false;
            break;
        }
        case 0x16:
            std::swap(stack[size - 1], stack[size - 2]);
            break;   // swap
        case 0x17: { // rot
            const std::uint64_t t = stack[size - 1];
            stack[size - 1]       = stack[size - 2];
            stack[size - 2]       = stack[size - 3];
            stack[size - 3]       = t;
            break;
        }
        case 0x19:
            *top = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(*top)));
            break;
        case 0x1F:
            *top = ~*top + 1;
            break; // neg
        case 0x20:
            *top = ~*top;
            break; // not
        case 0x23:
            *top += e.uleb();
            break;   // plus_uconst
        case 0x94: { // deref_size
            const std::uint8_t width = e.u8();
            std::uint64_t word       = 0;
            if (width == 0 || width > 8 || !memory.read(*top, word))
                return false;
            *top = width == 8 ? word : word & ((std::uint64_t(1) << (8 * width)) - 1);
            break;
        }
        case 0x92: { // bregx
            const std::uint64_t r     = e.uleb();
            const std::int64_t offset = e.sleb();
            if (r >= frame_register_count || !regs.has(static_cast<unsigned>(r)) ||
                !push(regs.value[r] + static_cast<std::uint64_t>(offset)))
                return false;
            break;
        }
        case 0x96:
            break;   // nop
        case 0x2F: { // skip
            const std::int16_t offset = e.fixed<std::int16_t>();
            if (offset < begin - e.at || offset > end - e.at)
                return false;
            e.at += offset;
            break;
        }
        case 0x28: { // bra
            const std::int16_t offset     = e.fixed<std::int16_t>();
            const std::uint64_t condition = stack[--size];
            if (condition != 0) {
                if (offset < begin - e.at || offset > end - e.at)
                    return false;
                e.at += offset;
            }
            break;
        }
        default: {
            if (needs != 2)
                return false;
            const std::uint64_t b = stack[--size];
            std::uint64_t& a      = stack[size - 1];
            const auto sa = static_cast<std::int64_t>(a), sb = static_cast<std::int64_t>(b);
            switch (op) {
            case 0x1A:
                a &= b;
                break;
            case 0x1B:
                if (sb == 0)
                    return false;
                a = static_cast<std::uint64_t>(sa / sb);
                break;
            case 0x1C:
                a -= b;
                break;
            case 0x1D:
                if (b == 0)
                    return false;
                a %= b;
                break;
            case 0x1E:
                a *= b;
                break;
            case 0x21:
                a |= b;
                break;
            case 0x22:
                a += b;
                break;
            case 0x24:
                a = b < 64 ? a << b : 0;
                break;
            case 0x25:
                a = b < 64 ? a >> b : 0;
                break;
            case 0x26:
                a = static_cast<std::uint64_t>(b < 64 ? sa >> b : (sa < 0 ? -1 : 0));
                break;
            case 0x27:
                a ^= b;
                break;
            case 0x29:
                a = sa == sb;
                break;
            case 0x2A:
                a = sa >= sb;
                break;
            case 0x2B:
                a = sa > sb;
                break;
            case 0x2C:
                a = sa <= sb;
                break;
            case 0x2D:
                a = sa < sb;
                break;
            case 0x2E:
                a = sa != sb;
                break;
            default:
                return false;
            }
        }
        }
        if (!e.ok)
            return false;
    }
    if (!e.ok || size == 0)
        return false;
    result = stack[size - 1];
    return true;
}

// Parses the common entry at `at`.
bool parse_common(const std::uint8_t* at, common_information& cie) noexcept
{
    cursor c{at, at + 16};
    std::uint64_t length = c.fixed<std::uint32_t>();
    if (length == 0xFFFFFFFFu)
        length = c.fixed<std::uint64_t>();
    if (!c.ok || length == 0 || length > (std::uint64_t(1) << 30))
        return false;
    c.end = c.at + length;
    if (c.fixed<std::uint32_t>() != 0) // the entry's identifier: 0 marks a common entry
        return false;
    const std::uint8_t version = c.u8();
    if (version != 1 && version != 3)
        return false;
    const char* augmentation = reinterpret_cast<const char*>(c.at);
    while (c.more() && *c.at != 0)
        ++c.at;
    c.u8();
    if (augmentation[0] == 'e' && augmentation[1] == 'h')
        return false;
    cie.code_alignment  = c.uleb();
    cie.data_alignment  = c.sleb();
    cie.return_register = version == 1 ? c.u8() : static_cast<unsigned>(c.uleb());
    if (cie.return_register >= frame_register_count)
        return false;
    if (augmentation[0] == 'z') {
        cie.augmentation_data = true;
        cursor data           = c.block();
        for (const char* a = augmentation + 1; *a != 0 && data.ok; ++a) {
            switch (*a) {
            case 'L':
                data.u8();
                break;
            case 'P': {
                const std::uint8_t encoding = data.u8();
                // The personality routine's pointer, skipped without being resolved.
                data.encoded(static_cast<std::uint8_t>(encoding & 0x7F));
                break;
            }
            case 'R':
                cie.pointer_encoding = data.u8();
                break;
            case 'S':
                cie.signal_frame = true;
                break;
            default:
                data.at = data.end;
                break; // the rest of the data is not needed
            }
        }
        if (!data.ok)
            return false;
    } else if (augmentation[0] != 0) {
        return false;
    }
    cie.instructions = cursor{c.at, c.end};
    return c.ok;
}

// The frame description entry that covers `pc` in the module whose table header is `header`, and
// the start of the range it covers.
const std::uint8_t* find_entry(const std::uint8_t* header, std::uint64_t pc) noexcept
{
    if (header == nullptr || header[0] != 1)
        return nullptr;
    const std::uint8_t table_encoding = header[3];
    const auto base                   = reinterpret_cast<std::uint64_t>(header);
    cursor c{header + 4, header + 4 + 32};
    c.encoded(header[1], base); // the table's own address
    const std::uint64_t count = c.encoded(header[2], base);
    if (!c.ok || count == 0 || table_encoding != 0x3B) // pairs of data-relative 32-bit values
        return nullptr;
    struct entry {
        std::int32_t start;
        std::int32_t description;
    };
    const auto* table = reinterpret_cast<const entry*>(c.at);
    const auto key    = static_cast<std::int64_t>(pc - base);
    std::uint64_t low = 0, high = count;
    while (high - low > 1) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (table[middle].start <= key)
            low = middle;
        else
            high = middle;
    }
    if (table[low].start > key)
        return nullptr;
    return header + table[low].description;
}

// The rule row in force at `target` and whether the frame is a signal frame.
bool rules_at(std::uint64_t target, const dl_find_object& object, rule_row& row,
              common_information& cie) noexcept
{
    const std::uint8_t* fde = find_entry(static_cast<const std::uint8_t*>(object.dlfo_eh_frame), target);
    if (fde == nullptr)
        return false;
    cursor c{fde, fde + 16};
    std::uint64_t length = c.fixed<std::uint32_t>();
    if (length == 0xFFFFFFFFu)
        length = c.fixed<std::uint64_t>();
    if (!c.ok || length == 0 || length > (std::uint64_t(1) << 30))
        return false;
    c.end                             = c.at + length;
    const std::uint8_t* id_at         = c.at;
    const std::uint32_t common_offset = c.fixed<std::uint32_t>();
    if (common_offset == 0 || !parse_common(id_at - common_offset, cie))
        return false;
    const std::uint64_t start = c.encoded(cie.pointer_encoding);
    const std::uint64_t range = c.encoded(static_cast<std::uint8_t>(cie.pointer_encoding & 0x0F));
    if (!c.ok || target < start || target - start >= range)
        return false;
    cursor instructions = c;
    if (cie.augmentation_data)
        instructions.block(); // the entry's own augmentation data, not needed
    if (!instructions.ok)
        return false;
    rule_row initial;
    initial.registers[reg_rip].kind = rule_undefined;
    if (!run_program(cie.instructions, cie, start, ~std::uint64_t(0), initial, initial))
        return false;
    row = initial;
    return run_program(instructions, cie, start, target, row, initial);
}

// Rules of frames seen before, for the captures of the calling thread: one word per entry holds the
// looked-up address (47 bits, the user half of the address space) and the usual x86-64 rules
// packed in the 17 bits above: bit 47 the frame address's register (rsp 0, rbp 1), bits 48-57 its
// offset in words, bits 58-63 where rbp is saved (0: not saved, k: at the frame address - 8k). The
// return address must lie at the frame address - 8. A second word holds the first one mixed with
// the identity of the module (its mapping and table addresses): an entry of a module unloaded
// since matches only a module loaded at the same place with its tables at the same place, that
// is the same file again. Torn or racing writes only cost a miss.
constexpr unsigned cache_bits        = 12;
constexpr std::uint64_t address_mask = (std::uint64_t(1) << 47) - 1;
struct alignas(16) cache_entry {
    std::atomic<std::uint64_t> rules;
    std::atomic<std::uint64_t> check;
};
cache_entry cached[1u << cache_bits];

std::uint64_t module_identity(const dl_find_object& object) noexcept
{
    const auto start = reinterpret_cast<std::uint64_t>(object.dlfo_map_start);
    const auto end   = reinterpret_cast<std::uint64_t>(object.dlfo_map_end);
    const auto table = reinterpret_cast<std::uint64_t>(object.dlfo_eh_frame);
    return (start * 0x9E3779B97F4A7C15ull) ^ (end * 0xC2B2AE3D27D4EB4Full) ^ (table * 0x165667B19E3779F9ull) ^
           1;
}

unsigned cache_slot(std::uint64_t target) noexcept
{
    return static_cast<unsigned>((target * 0x9E3779B97F4A7C15ull) >> (64 - cache_bits));
}

// The packed rules of `row`, or 0 when they are not of the usual kind.
std::uint64_t pack(std::uint64_t target, const rule_row& row, const common_information& cie) noexcept
{
    if (target > address_mask || cie.signal_frame || cie.return_register != reg_rip ||
        row.cfa_expression != nullptr || (row.cfa_register != reg_rsp && row.cfa_register != reg_rbp) ||
        row.cfa_offset <= 0 || row.cfa_offset % 8 != 0 || row.cfa_offset / 8 >= 1024)
        return 0;
    const rule& ip = row.registers[reg_rip];
    if (ip.kind != rule_offset || ip.offset != -8 || row.registers[reg_rsp].kind != rule_same)
        return 0;
    std::uint64_t saved_rbp = 0;
    const rule& rbp         = row.registers[reg_rbp];
    if (rbp.kind == rule_offset) {
        if (rbp.offset >= 0 || rbp.offset % 8 != 0 || -rbp.offset / 8 >= 64)
            return 0;
        saved_rbp = static_cast<std::uint64_t>(-rbp.offset / 8);
    } else if (rbp.kind != rule_same) {
        return 0;
    }
    // The other registers are not followed through cached frames: only the kinds that leave rsp,
    // rbp and rip as computed here qualify.
    for (unsigned r = 0; r < frame_register_count; ++r)
        if (r != reg_rbp && r != reg_rip && r != reg_rsp && row.registers[r].kind != rule_same &&
            row.registers[r].kind != rule_undefined && row.registers[r].kind != rule_offset)
            return 0;
    return target | (std::uint64_t(row.cfa_register == reg_rbp) << 47) |
           (static_cast<std::uint64_t>(row.cfa_offset / 8) << 48) | (saved_rbp << 58);
}

// Unwinds `regs` by packed rules; false, leaving `regs` as they were, when the registers or the
// memory do not allow it.
bool unwind_packed(std::uint64_t packed, frame_registers& regs, stack_memory& memory) noexcept
{
    const unsigned base = (packed >> 47) & 1 ? reg_rbp : reg_rsp;
    if (!regs.has(base))
        return false;
    const std::uint64_t cfa = regs.value[base] + ((packed >> 48) & 1023) * 8;
    std::uint64_t ip = 0, rbp = 0;
    if (!memory.read(cfa - 8, ip))
        return false;
    const std::uint64_t saved_rbp = packed >> 58;
    if (saved_rbp != 0 && !memory.read(cfa - 8 * saved_rbp, rbp))
        return false;
    if (ip == 0 || cfa <= regs.value[reg_rsp])
        return false;
    if (saved_rbp != 0)
        regs.set(reg_rbp, rbp);
    regs.known &= ~((1u << reg_rbx) | (1u << reg_r12) | (1u << reg_r13) | (1u << reg_r14) | (1u << reg_r15) |
                    0x0F37u); // callee-saved ones are no longer followed, caller-saved ones never were
    regs.set(reg_rsp, cfa);
    regs.set(reg_rip, ip);
    regs.exact_ip = false;
    return true;
}

// Rules of frames seen before, for the walks that report registers: like the table above, but
// with every register the rules restore. An entry holds three words: the looked-up address and the
// frame address's rule packed as in the table above, its offset in words taking bits 48-63 (frames
// up to 512 KiB); where each of rbx, rbp, r12, r13,
// r14 and r15 is saved, 6 bits each in that order (0: not saved, k: at the frame address - 8k); and a
// check that mixes both with the identity of the module. Only rows whose other registers all keep
// their values qualify, so that an entry says all the rules do. Torn or racing writes only cost a
// miss (the check no longer matches).
constexpr unsigned saved_registers[] = {reg_rbx, reg_rbp, reg_r12, reg_r13, reg_r14, reg_r15};

struct alignas(32) full_cache_entry {
    std::atomic<std::uint64_t> rules;
    std::atomic<std::uint64_t> saved;
    std::atomic<std::uint64_t> check;
};
full_cache_entry full_cached[1u << cache_bits];

std::uint64_t full_check(std::uint64_t rules, std::uint64_t saved, std::uint64_t identity) noexcept
{
    return (rules * 0xD6E8FEB86659FD93ull) ^ ((saved + 0x9E3779B97F4A7C15ull) * 0xA0761D6478BD642Full) ^
           identity;
}

// The packed rules of `row` with every register it restores, in `rules` and `saved`, or false when
// the row is not of that kind.
bool pack_full(std::uint64_t target, const rule_row& row, const common_information& cie, std::uint64_t& rules,
               std::uint64_t& saved) noexcept
{
    if (target > address_mask || cie.signal_frame || cie.return_register != reg_rip ||
        row.cfa_expression != nullptr || (row.cfa_register != reg_rsp && row.cfa_register != reg_rbp) ||
        row.cfa_offset <= 0 || row.cfa_offset % 8 != 0 || row.cfa_offset / 8 >= 65536)
        return false;
    const rule& ip = row.registers[reg_rip];
    if (ip.kind != rule_offset || ip.offset != -8)
        return false;
    std::uint32_t followed = (1u << reg_rip);
    saved                  = 0;
    for (unsigned i = 0; i < sizeof saved_registers / sizeof saved_registers[0]; ++i) {
        const rule& x = row.registers[saved_registers[i]];
        followed |= 1u << saved_registers[i];
        if (x.kind == rule_same)
            continue;
        if (x.kind != rule_offset || x.offset >= 0 || x.offset % 8 != 0 || -x.offset / 8 >= 64)
            return false;
        saved |= static_cast<std::uint64_t>(-x.offset / 8) << (6 * i);
    }
    for (unsigned r = 0; r < frame_register_count; ++r)
        if ((followed & (1u << r)) == 0 && row.registers[r].kind != rule_same)
            return false;
    rules = target | (std::uint64_t(row.cfa_register == reg_rbp) << 47) |
            (static_cast<std::uint64_t>(row.cfa_offset / 8) << 48);
    return true;
}

// Unwinds `regs` by rules packed by pack_full, as the rules themselves would; false, leaving `regs`
// as they were, when the registers or the memory do not allow it.
bool unwind_full_packed(std::uint64_t rules, std::uint64_t saved, frame_registers& regs,
                        stack_memory& memory) noexcept
{
    const unsigned base = (rules >> 47) & 1 ? reg_rbp : reg_rsp;
    if (!regs.has(base))
        return false;
    const std::uint64_t cfa = regs.value[base] + (rules >> 48) * 8;
    std::uint64_t ip        = 0;
    if (!memory.read(cfa - 8, ip))
        return false;
    constexpr unsigned saved_count = sizeof saved_registers / sizeof saved_registers[0];
    std::uint64_t values[saved_count];
#pragma GCC unroll 6
    for (unsigned i = 0; i < saved_count; ++i) {
        const std::uint64_t k = (saved >> (6 * i)) & 63;
        if (k == 0)
            values[i] = 0;
        else if (!memory.read(cfa - 8 * k, values[i]))
            return false;
    }
    if (ip == 0 || cfa <= regs.value[reg_rsp])
        return false;
    std::uint32_t written = (1u << reg_rsp) | (1u << reg_rip);
#pragma GCC unroll 6
    for (unsigned i = 0; i < saved_count; ++i)
        if (((saved >> (6 * i)) & 63) != 0) {
            regs.set(saved_registers[i], values[i]);
            written |= 1u << saved_registers[i];
        }
    regs.set(reg_rsp, cfa);
    regs.set(reg_rip, ip);
    regs.written  = written;
    regs.exact_ip = false;
    return true;
}

} // namespace

bool unwind_frame(frame_registers& regs, stack_memory& memory, bool cache) noexcept
{
    if (!regs.has(reg_rip) || !regs.has(reg_rsp))
        return false;
    const std::uint64_t ip = regs.value[reg_rip];
    if (ip == 0)
        return false;
    const std::uint64_t target = regs.exact_ip ? ip : ip - 1;
    dl_find_object object;
    if (_dl_find_object(reinterpret_cast<void*>(target), &object) != 0)
        return false;
    const std::uint64_t identity = module_identity(object);
    const unsigned slot          = cache_slot(target);
    if (cache) {
        const std::uint64_t packed = cached[slot].rules.load(std::memory_order_relaxed);
        if ((packed & address_mask) == target && packed != 0 &&
            (cached[slot].check.load(std::memory_order_relaxed) ^ packed) == identity) {
            return unwind_packed(packed, regs, memory);
        }
    } else {
        const std::uint64_t rules = full_cached[slot].rules.load(std::memory_order_relaxed);
        const std::uint64_t saved = full_cached[slot].saved.load(std::memory_order_relaxed);
        if ((rules & address_mask) == target && rules != 0 &&
            full_cached[slot].check.load(std::memory_order_relaxed) == full_check(rules, saved, identity))
            return unwind_full_packed(rules, saved, regs, memory);
    }
    rule_row row;
    common_information cie;
    if (!rules_at(target, object, row, cie))
        return false;

    std::uint64_t cfa = 0;
    if (row.cfa_expression != nullptr) {
        if (!evaluate(row.cfa_expression, row.cfa_expression_end, regs, memory, nullptr, cfa))
            return false;
    } else {
        if (row.cfa_register >= frame_register_count || !regs.has(row.cfa_register))
            return false;
        cfa = regs.value[row.cfa_register] + static_cast<std::uint64_t>(row.cfa_offset);
    }

    frame_registers caller = regs;
    caller.set(reg_rsp, cfa);
    std::uint32_t written = 1u << reg_rsp;
    for (unsigned r = 0; r < frame_register_count; ++r) {
        const rule& x       = row.registers[r];
        std::uint64_t value = 0;
        switch (x.kind) {
        case rule_same:
            continue;
        case rule_undefined:
            caller.known &= ~(1u << r);
            continue;
        case rule_offset:
            if (!memory.read(cfa + static_cast<std::uint64_t>(x.offset), value))
                return false;
            break;
        case rule_val_offset:
            value = cfa + static_cast<std::uint64_t>(x.offset);
            break;
        case rule_register:
            if (x.offset < 0 || x.offset >= static_cast<std::int64_t>(frame_register_count) ||
                !regs.has(static_cast<unsigned>(x.offset)))
                return false;
            value = regs.value[x.offset];
            break;
        case rule_expression:
            if (!evaluate(x.expression, x.expression_end, regs, memory, &cfa, value) ||
                !memory.read(value, value))
                return false;
            break;
        case rule_val_expression:
            if (!evaluate(x.expression, x.expression_end, regs, memory, &cfa, value))
                return false;
            break;
        }
        caller.set(r, value);
        written |= 1u << r;
    }
    if (cie.return_register != reg_rip) {
        if (!caller.has(cie.return_register))
            return false;
        caller.set(reg_rip, caller.value[cie.return_register]);
        written |= 1u << reg_rip;
    }
    caller.written = written;
    if (!caller.has(reg_rip) || caller.value[reg_rip] == 0)
        return false; // the outermost frame
    // A caller's frame lies above its callee's, except where a signal handler ran on its own stack.
    if (!cie.signal_frame && caller.value[reg_rsp] <= regs.value[reg_rsp])
        return false;
    caller.exact_ip = cie.signal_frame;
    regs            = caller;
    if (cache) {
        if (const std::uint64_t packed = pack(target, row, cie)) {
            cached[slot].check.store(packed ^ identity, std::memory_order_relaxed);
            cached[slot].rules.store(packed, std::memory_order_relaxed);
        }
    } else {
        std::uint64_t rules = 0, saved = 0;
        if (pack_full(target, row, cie, rules, saved)) {
            full_cached[slot].check.store(full_check(rules, saved, identity), std::memory_order_relaxed);
            full_cached[slot].rules.store(rules, std::memory_order_relaxed);
            full_cached[slot].saved.store(saved, std::memory_order_relaxed);
        }
    }
    return true;
}

}} // namespace zrpal::detail
