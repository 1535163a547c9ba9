/*
 * Reads a flattened device tree in place, without copying it or building an index. fdt_open must
 * succeed first: it turns the header into the block addresses the other functions work from. The
 * searches step through the structure block with next_token, which alone works out how long a
 * token is. They name a node by the offset just after its opening token and name, ready to be
 * passed to fdt_property. Nothing is remembered between calls.
 */
#include "fdt.h"

#include "bytes.h"

namespace tk {

namespace {

constexpr uint32_t header_size = 40;
constexpr uint32_t token_begin_node = 1;
constexpr uint32_t token_end_node = 2;
constexpr uint32_t token_property = 3;
constexpr uint32_t token_nop = 4;
constexpr uint32_t token_end = 9;

// Adds 3 and clears the two low bits: 5 becomes 8, and 8 stays 8.
uint32_t round_up_4(uint32_t n)
{
    return (n + 3) & ~3u;
}

// Whether the NUL-terminated text at address, of which at most limit bytes
// may be read, equals name.
bool same_text(uint32_t address, uint32_t limit, const char *name)
{
    for (uint32_t i = 0; i < limit; i++) {
        uint8_t c = read_byte(address + i);
        // Comparing before testing for the NUL makes texts of different length differ at the
        // shorter one's NUL, so name is not read past its own end.
        if (c != uint8_t(name[i]))
            return false;
        if (c == 0)
            return true;
    }
    return false;
}

// The bytes of the NUL-terminated text at address, its NUL included, or
// more than limit when no NUL lies within limit bytes.
uint32_t text_size(uint32_t address, uint32_t limit)
{
    uint32_t i = 0;
    while (i < limit && read_byte(address + i) != 0)
        i++;
    // "chosen" gives 7. Four bytes without a NUL under a limit of 4 give 5, which is how a caller
    // sees that the text did not end.
    return i + 1;
}

// The token at offset of the structure block; moves offset past it and
// its payload. A token that is unknown or runs past the block reads as
// token_end.
uint32_t next_token(const fdt &tree, uint32_t &offset)
{
    // This wraps when offset is already past the block, but the next condition tests offset first,
    // so the wrapped value goes unused.
    uint32_t left = tree.structure_size - offset;
    if (offset > tree.structure_size || left < 4)
        return token_end;
    uint32_t token = read_be32(tree.structure + offset);
    uint32_t payload = 0;
    if (token == token_begin_node) {
        // A name without a NUL counts as at least left - 3 bytes, which the comparison with left -
        // 4 below turns into token_end.
        payload = round_up_4(text_size(tree.structure + offset + 4, left - 4));
    } else if (token == token_property) {
        // The token, the value's length and the name offset take 12 bytes, which must be present
        // before the length is read.
        if (left < 12)
            return token_end;
        payload = 8 + round_up_4(read_be32(tree.structure + offset + 4));
        if (payload < 8)  // a length that wrapped around
            return token_end;
    } else if (token != token_end_node && token != token_nop) {
        return token_end;
    }
    if (payload > left - 4)
        return token_end;
    // Every accepted token advances offset by at least 4, which is what ends the callers'
    // unbounded loops; token_end leaves it in place. A property with a 5-byte value takes 4 + 8 +
    // 8 = 20 bytes.
    offset += 4 + payload;
    return token;
}

}  // namespace

const char *fdt_open(uint32_t address, fdt &tree)
{
    if (read_be32(address) != fdt_magic)
        return "magic";
    uint32_t total = read_be32(address + 4);
    uint32_t structure = read_be32(address + 8), strings = read_be32(address + 12);
    uint32_t reservations = read_be32(address + 16);
    uint32_t version = read_be32(address + 20), last_compatible = read_be32(address + 24);
    uint32_t strings_size = read_be32(address + 32), structure_size = read_be32(address + 36);
    if (version < 17 || last_compatible > 17)
        return "version";
    // The total is bounded before the tests below subtract from it: with at least 40 bytes, total
    // - 16 cannot wrap, and it leaves room for one 16-byte reservation entry.
    if (total < header_size || total > 0x10000000)
        return "total size";
    if (reservations < header_size || reservations % 8 || reservations > total - 16)
        return "memory-reservation block";
    // Testing structure > total first keeps total - structure from wrapping; the strings block is
    // tested in the same order.
    if (structure < header_size || structure % 4 || structure > total ||
        structure_size > total - structure)
        return "structure block";
    if (strings < header_size || strings > total || strings_size > total - strings)
        return "strings block";
    // The only write to tree, so a rejected header leaves the caller's value as it was.
    tree = {address, total, address + reservations, address + structure, structure_size,
            address + strings, strings_size};
    return 0;
}

uint32_t fdt_reservation_count(const fdt &tree)
{
    uint32_t count = 0;
    // The end of the tree also bounds the walk, so a list without its zero entry is counted up to
    // there.
    for (uint32_t at = tree.reservations; at + 16 <= tree.base + tree.total_size; at += 16) {
        if ((read_le64(at) | read_le64(at + 8)) == 0)
            break;
        count++;
    }
    return count;
}

uint32_t fdt_chosen(const fdt &tree)
{
    uint32_t offset = 0, depth = 0;
    for (;;) {
        uint32_t at = offset;
        uint32_t token = next_token(tree, offset);
        if (token == token_begin_node) {
            depth++;
            // Depth is 1 inside the root, so only its direct children are compared. The name
            // starts four bytes after at, where the opening token began.
            if (depth == 2 && same_text(tree.structure + at + 4, offset - at - 4, "chosen"))
                return offset;
        } else if (token == token_end_node) {
            // A child's end takes depth from 2 to 1 and the search goes on; the root's end finds
            // it at 1 and stops.
            if (depth-- <= 1)
                return 0;
        } else if (token == token_end) {
            return 0;
        }
    }
}

uint32_t fdt_root(const fdt &tree)
{
    uint32_t offset = 0;
    for (;;) {
        uint32_t token = next_token(tree, offset);
        if (token == token_begin_node)
            return offset;
        if (token != token_nop)
            return ~0u;
    }
}

uint32_t fdt_compatible_node(const fdt &tree, const char *compatible)
{
    uint32_t offset = 0;
    for (;;) {
        uint32_t token = next_token(tree, offset);
        if (token == token_end)
            return ~0u;
        if (token != token_begin_node)
            continue;
        uint32_t value, length;
        // fdt_property moves its own copy of offset, so this walk resumes at the node's first
        // inner token and later enters its subnodes. Nodes are thus tried in the order they are
        // stored.
        if (!fdt_property(tree, offset, "compatible", value, length))
            continue;
        // A list of NUL-terminated strings.
        for (uint32_t at = 0; at < length;) {
            if (same_text(value + at, length - at, compatible))
                return offset;
            // The size includes the NUL, so at lands on the next string: "a" and "bc" in 5 bytes
            // are tried at 0 and 2, and 5 ends the list.
            at += text_size(value + at, length - at);
        }
    }
}

bool fdt_property(const fdt &tree, uint32_t node, const char *name, uint32_t &value,
                  uint32_t &length)
{
    // Depth counts the subnodes entered, so properties match only at 0, and an end token at 0
    // closes the node itself. An all-ones node yields false, because next_token rejects that
    // offset.
    uint32_t offset = node, depth = 0;
    for (;;) {
        uint32_t at = offset;
        uint32_t token = next_token(tree, offset);
        if (token == token_property && depth == 0) {
            uint32_t name_offset = read_be32(tree.structure + at + 8);
            // A name offset outside the strings block skips this property without ending the
            // search.
            if (name_offset < tree.strings_size &&
                same_text(tree.strings + name_offset, tree.strings_size - name_offset, name)) {
                value = tree.structure + at + 12;
                length = read_be32(tree.structure + at + 4);
                return true;
            }
        } else if (token == token_begin_node) {
            depth++;
        } else if (token == token_end_node) {
            if (depth-- == 0)
                return false;
        } else if (token == token_end) {
            return false;
        }
    }
}

}  // namespace tk
