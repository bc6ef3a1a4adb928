// Decode-table builder: turns a list of code lengths into a chain of lookup tables (HuffTable)
// and releases such chains. Nothing survives a call except the tables handed out; the two test
// hooks count and fail allocations. Every table of a chain is released by FreeHuffTable.
#include "codecs/huff_table.h"

#include <cstdlib>

#include "codecs/codec_test_seams.h"

CodecTestSwitches codecTestSwitches;

namespace {

// One block of 2^j + 1 entries: the hidden first entry links to the next block's table.
HuffEntry* AllocateBlock(unsigned entries)
{
    std::atomic<int>& countdown = codecTestSwitches.huffTableFailCountdown;
    if (countdown.load(std::memory_order_relaxed) >= 0 && countdown.fetch_sub(1) == 0)
        return nullptr;
    auto* block = static_cast<HuffEntry*>(std::malloc(entries * sizeof(HuffEntry)));
    if (block != nullptr)
        codecTestSwitches.huffTableBlocksLive.fetch_add(1, std::memory_order_relaxed);
    return block;
}

}  // namespace

void FreeHuffTable(HuffTable table)
{
    while (table != nullptr) {
        HuffEntry* block = table - 1;
        HuffTable next = block->Next;
        std::free(block);
        codecTestSwitches.huffTableBlocksLive.fetch_sub(1, std::memory_order_relaxed);
        table = next;
    }
}

HuffResult BuildHuffTable(const unsigned* lengths, unsigned n, unsigned s, const uint16_t* bases,
                          const uint16_t* extras, HuffTable* table, int* lookupBits)
{
    constexpr int MAXLEN = HUFF_MAX_CODE_LENGTH;
    *table = nullptr;
    if (n > HUFF_MAX_SYMBOLS) return HUFF_OVERSUBSCRIBED;

    // 1. End-of-block limit: the table holding symbol 256's code ends at that code's last bit.
    const int limit = n > 256 ? static_cast<int>(lengths[256]) : MAXLEN;

    // 2. Count the symbols of each length.
    unsigned count[MAXLEN + 1] = {};
    for (unsigned v = 0; v < n; ++v) {
        if (lengths[v] > static_cast<unsigned>(MAXLEN)) return HUFF_OVERSUBSCRIBED;
        ++count[lengths[v]];
    }
    if (count[0] == n) {
        *lookupBits = 0;
        return HUFF_COMPLETE;
    }

    // 3. Shortest length k, longest g; bound the asked width by both.
    int k = 1;
    while (count[k] == 0) ++k;
    int g = MAXLEN;
    while (count[g] == 0) --g;
    if (*lookupBits < k) *lookupBits = k;
    if (*lookupBits > g) *lookupBits = g;
    const int asked = *lookupBits;

    // 4. Check the code space; fill its free part with dummy codes of length g.
    int y = 1 << k;
    for (int L = k; L < g; ++L) {
        y -= static_cast<int>(count[L]);
        if (y < 0) return HUFF_OVERSUBSCRIBED;
        y <<= 1;
    }
    y -= static_cast<int>(count[g]);
    if (y < 0) return HUFF_OVERSUBSCRIBED;
    count[g] += static_cast<unsigned>(y);

    // 5. Sort the used symbols by length, then by symbol number.
    unsigned offset[MAXLEN + 2] = {};
    for (int L = 1; L < g; ++L) offset[L + 1] = offset[L] + count[L];
    uint16_t sorted[HUFF_MAX_SYMBOLS];
    for (unsigned v = 0; v < n; ++v) {
        if (lengths[v] != 0) sorted[offset[lengths[v]]++] = static_cast<uint16_t>(v);
    }
    const unsigned used = offset[g];

    // 6. Generate the codes in canonical order. Level 0 is a virtual table of width 0 above the
    // first-level table (level 1); w is the number of bits covered by the levels above level h.
    // code holds the current code bit-reversed, so its low bits are the first bits read.
    int width[MAXLEN + 2] = {};
    unsigned prefix[MAXLEN + 2] = {};
    HuffEntry* level[MAXLEN + 2] = {};
    HuffEntry** chainTail = table;
    int h = 0;
    int w = 0;
    unsigned code = 0;
    unsigned nextSymbol = 0;
    for (int L = k; L <= g; ++L) {
        for (unsigned left = count[L]; left > 0; --left) {
            // 6.1 Open tables down to the level that holds codes of length L.
            while (L > w + width[h]) {
                w += width[h];
                ++h;
                const int z = g - w < asked ? g - w : asked;
                int j = L - w;
                unsigned f = 1u << j;
                if (f > left) {
                    f -= left;
                    ++j;
                    const unsigned* longer = &count[L];
                    while (j < z) {
                        f <<= 1;
                        ++longer;
                        if (f <= *longer) break;
                        f -= *longer;
                        ++j;
                    }
                }
                if (w + j > limit && w < limit) j = limit - w;

                HuffEntry* block = AllocateBlock((1u << j) + 1);
                if (block == nullptr) {
                    FreeHuffTable(*table);
                    *table = nullptr;
                    return HUFF_NO_MEMORY;
                }
                block->Op = 0;
                block->Bits = 0;
                block->Next = nullptr;
                *chainTail = block + 1;
                chainTail = &block->Next;
                width[h] = j;
                level[h] = block + 1;
                if (h > 1) {
                    prefix[h] = code & ((1u << w) - 1);
                    HuffEntry& link = level[h - 1][prefix[h] >> (w - width[h - 1])];
                    link.Op = static_cast<uint8_t>(16 + j);
                    link.Bits = static_cast<uint8_t>(width[h - 1]);
                    link.Next = level[h];
                }
            }

            // 6.2 The leaf for this code.
            HuffEntry leaf;
            leaf.Bits = static_cast<uint8_t>(L - w);
            if (nextSymbol >= used) {
                leaf.Op = OP_INVALID;
                leaf.Value = 0;
            } else {
                const unsigned v = sorted[nextSymbol++];
                if (v < s) {
                    leaf.Op = v < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
                    leaf.Value = static_cast<uint16_t>(v);
                } else {
                    leaf.Op = static_cast<uint8_t>(extras[v - s] & 0xFF);
                    leaf.Value = bases[v - s];
                }
            }

            // 6.3 Store it at every index whose low L - w bits are the code's.
            const unsigned size = 1u << width[h];
            for (unsigned index = code >> w; index < size; index += 1u << (L - w)) {
                level[h][index] = leaf;
            }

            // 6.4 Advance the bit-reversed code.
            unsigned bit = 1u << (L - 1);
            while ((code & bit) != 0) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;

            // 6.5 Close the tables whose prefix the next code no longer has.
            while ((code & ((1u << w) - 1)) != prefix[h]) {
                --h;
                w -= width[h];
            }
        }
    }

    // 7. Width used by the first table; a single one-bit code counts as complete.
    *lookupBits = width[1];
    return y != 0 && g != 1 ? HUFF_INCOMPLETE : HUFF_COMPLETE;
}
