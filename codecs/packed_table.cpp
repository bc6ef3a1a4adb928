// Packed decode tables of Inflate: from a HuffTable, or built straight from code lengths, which
// for a dynamic block saves building the HuffTable first (a block of a small member spends as
// long on its tables as on its data).
#include "codecs/packed_table.h"

#include <cstring>

namespace {

// A leaf whose code is codeBits long, or PACKED_WALK.
uint32_t PackLeaf(const HuffEntry& e, unsigned codeBits)
{
    if (e.Op > OP_LITERAL || (e.Op < OP_END_OF_BLOCK && e.Value == 0)) return PACKED_WALK;
    const unsigned drop = e.Op < OP_END_OF_BLOCK ? codeBits + e.Op : codeBits;
    const uint32_t flag = e.Op == OP_LITERAL ? PACKED_LITERAL_FLAG : 0;
    return drop | uint32_t{e.Op} << 8 | static_cast<uint32_t>(e.Value) << 16 | flag;
}

// The low `bits` bits of code in reverse order (bits <= 16).
constexpr uint8_t Reverse8(unsigned v)
{
    unsigned r = 0;
    for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
    return static_cast<uint8_t>(r);
}
struct ReverseTable {
    uint8_t bytes[256];
    constexpr ReverseTable() : bytes()
    {
        for (unsigned v = 0; v < 256; ++v) bytes[v] = Reverse8(v);
    }
};
constexpr ReverseTable Reversed;
inline unsigned ReverseBits(unsigned code, unsigned bits)
{
    const unsigned r = static_cast<unsigned>(Reversed.bytes[code & 0xFF]) << 8 |
                       Reversed.bytes[(code >> 8) & 0xFF];
    return r >> (16 - bits);
}

}  // namespace

void PackTable(HuffTable table, int width, int packedWidth, uint32_t* packed)
{
    const uint32_t size = uint32_t{1} << packedWidth;
    if (table == nullptr || width > packedWidth) {
        for (uint32_t i = 0; i < size; ++i) packed[i] = PACKED_WALK;
        return;
    }
    // 1. The first level; links are walked for now.
    const uint32_t first = uint32_t{1} << width;
    for (uint32_t i = 0; i < first; ++i) packed[i] = PackLeaf(table[i], table[i].Bits);
    // 2. Its codes do not look at the higher index bits: repeat it up to the packed width.
    for (uint32_t n = first; n < size; n *= 2) std::memcpy(packed + n, packed, n * sizeof *packed);
    // 3. Sub-tables that fit whole in the packed width: their leaves, repeated likewise.
    for (uint32_t i = 0; i < first; ++i) {
        const HuffEntry& link = table[i];
        if (link.Op <= OP_LITERAL || link.Op == OP_INVALID) continue;
        const unsigned sub = link.Op - 16u;
        if (static_cast<unsigned>(width) + sub > static_cast<unsigned>(packedWidth)) continue;
        const uint32_t stride = uint32_t{1} << (width + sub);
        for (uint32_t j = 0; j < (uint32_t{1} << sub); ++j) {
            const uint32_t entry = PackLeaf(link.Next[j], width + link.Next[j].Bits);
            for (uint32_t k = i | j << width; k < size; k += stride) packed[k] = entry;
        }
    }
}

HuffResult BuildPackedTable(const unsigned* lengths, unsigned n, unsigned s, const uint16_t* bases,
                            const uint16_t* extras, int packedWidth, uint32_t capacity,
                            uint32_t* packed, bool* empty)
{
    constexpr int MAXLEN = HUFF_MAX_CODE_LENGTH;
    const unsigned width = static_cast<unsigned>(packedWidth);
    const uint32_t size = uint32_t{1} << width;
    *empty = false;
    if (n > HUFF_MAX_SYMBOLS) return HUFF_OVERSUBSCRIBED;

    // 1. Count the symbols of each length; check the code space (Kraft's sum, in units of the
    // codes of the current length).
    unsigned count[MAXLEN + 1] = {};
    for (unsigned v = 0; v < n; ++v) {
        if (lengths[v] > static_cast<unsigned>(MAXLEN)) return HUFF_OVERSUBSCRIBED;
        ++count[lengths[v]];
    }
    if (count[0] == n) {
        *empty = true;
        for (uint32_t i = 0; i < size; ++i) packed[i] = PACKED_WALK;
        return HUFF_COMPLETE;
    }
    int left = 1;
    unsigned longest = 0;
    for (int L = 1; L <= MAXLEN; ++L) {
        left = 2 * left - static_cast<int>(count[L]);
        if (left < 0) return HUFF_OVERSUBSCRIBED;
        if (count[L] != 0) longest = static_cast<unsigned>(L);
    }
    const bool full = left == 0;

    // 2. The symbols sorted by length, then by symbol: the order of their canonical codes.
    unsigned offset[MAXLEN + 2];
    offset[1] = 0;
    for (int L = 1; L <= MAXLEN; ++L) offset[L + 1] = offset[L] + count[L];
    uint16_t sorted[HUFF_MAX_SYMBOLS];
    for (unsigned v = 0; v < n; ++v) {
        if (lengths[v] != 0) sorted[offset[lengths[v]]++] = static_cast<uint16_t>(v);
    }

    // The entry of symbol v for `bits` code bits (in this level).
    auto leaf = [&](unsigned v, unsigned bits) -> uint32_t {
        if (v < s) {
            return v < 256 ? bits | uint32_t{OP_LITERAL} << 8 | v << 16 | PACKED_LITERAL_FLAG
                           : bits | uint32_t{OP_END_OF_BLOCK} << 8 | v << 16;
        }
        const unsigned op = extras[v - s] & 0xFFu;
        const unsigned base = bases[v - s];
        if (op >= OP_END_OF_BLOCK || base == 0) return PACKED_WALK;
        return (bits + op) | op << 8 | base << 16;
    };

    // 3. Codes of up to `width` bits: the entry at every index whose low L bits are the code
    // read first bit first. The table grows from one entry by doubling, before the codes of
    // each length are put in: a code's entry is then written once, and the copies repeat it
    // at the indexes of all the higher bits (and PACKED_WALK, the first entry, over the
    // unused code space, which the HuffTable holds as invalid). `code` runs through the
    // canonical codes, most significant bit first (RFC 1951, 3.2.2).
    unsigned code = 0;
    unsigned next = 0;  // index into sorted
    packed[0] = PACKED_WALK;
    unsigned L = 1;
    for (; L <= width; ++L) {
        const uint32_t half = uint32_t{1} << (L - 1);
        std::memcpy(packed + half, packed, half * sizeof *packed);
        for (unsigned c = 0; c < count[L]; ++c, ++code) {
            packed[ReverseBits(code, L)] = leaf(sorted[next++], L);
        }
        code <<= 1;
    }
    if (longest <= width) return full || longest == 1 ? HUFF_COMPLETE : HUFF_INCOMPLETE;

    // 4. Longer codes: those sharing their first `width` bits form a sub-table after the first
    // level, as wide as the longest of them less `width`, linked from the entry of those bits
    // (Op 16 + sub-table width, Value its offset, `width` bits to drop first). A sub-table
    // that would pass the capacity is left to the HuffTable (PACKED_WALK).
    uint32_t free = size;
    struct LongCode {
        unsigned code;
        unsigned length;
        unsigned symbol;
    };
    LongCode longCodes[HUFF_MAX_SYMBOLS];
    unsigned longCount = 0;
    for (; L <= longest; ++L) {
        for (unsigned c = 0; c < count[L]; ++c, ++code)
            longCodes[longCount++] = {code, L, sorted[next++]};
        code <<= 1;
    }
    for (unsigned first = 0; first < longCount;) {
        const unsigned prefix = longCodes[first].code >> (longCodes[first].length - width);
        unsigned end = first + 1;
        while (end < longCount &&
               longCodes[end].code >> (longCodes[end].length - width) == prefix) {
            ++end;
        }
        const unsigned subWidth = longCodes[end - 1].length - width;
        const uint32_t subSize = uint32_t{1} << subWidth;
        const uint32_t index = ReverseBits(prefix, width);
        if (free + subSize > capacity) {
            packed[index] = PACKED_WALK;
            first = end;
            continue;
        }
        uint32_t* const sub = packed + free;
        packed[index] = width | (16u + subWidth) << 8 | free << 16;
        free += subSize;
        if (!full) {
            for (uint32_t i = 0; i < subSize; ++i) sub[i] = PACKED_WALK;
        }
        for (; first < end; ++first) {
            const unsigned rest = longCodes[first].length - width;
            const uint32_t entry = leaf(longCodes[first].symbol, rest);
            const unsigned low = longCodes[first].code & ((1u << rest) - 1);
            for (uint32_t i = ReverseBits(low, rest); i < subSize; i += uint32_t{1} << rest)
                sub[i] = entry;
        }
    }

    // 5. The result as BuildHuffTable gives it: a single one-bit code counts as complete.
    return full || longest == 1 ? HUFF_COMPLETE : HUFF_INCOMPLETE;
}
