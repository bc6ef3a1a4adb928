// Multi-level prefix-code decode tables built from code lengths (Inflate and Explode).
//
// A HuffTable is a chain of separately allocated tables of 2^j HuffEntry each; the hidden entry
// before each table links to the table allocated after it, so FreeHuffTable walks the chain.
// Op values:
//   0..14  leaf with that many extra bits (added to Value by the decoder)
//   15     plain leaf for a symbol of 256 or more (end of block)
//   16     plain leaf, Value is the symbol
//   17..32 link: Next is a sub-table with Op - 16 index bits
//   99     invalid code
#pragma once

#include <cstdint>

constexpr uint8_t OP_END_OF_BLOCK = 15;
constexpr uint8_t OP_LITERAL = 16;
constexpr uint8_t OP_INVALID = 99;

struct HuffEntry {
    uint8_t Op;
    uint8_t Bits;  // bits consumed at this level
    union {
        uint16_t Value;
        HuffEntry* Next;
    };
};
using HuffTable = HuffEntry*;

constexpr int HUFF_COMPLETE = 0;
constexpr int HUFF_INCOMPLETE = 1;
constexpr int HUFF_OVERSUBSCRIBED = 2;
constexpr int HUFF_NO_MEMORY = 3;

constexpr int HUFF_MAX_CODE_LENGTH = 16;
constexpr unsigned HUFF_MAX_SYMBOLS = 288;

// lengths: n code lengths (0..16). Symbols below s are plain; symbol v >= s takes Op from the low
// 8 bits of extras[v - s] and Value from bases[v - s]. lookupBits: asked width in, width used out.
// A length above 16 or n above 288 is refused as over-subscribed (2) before anything is read
// past the lists. Entries of dummy codes (Op 99) carry Value 0.
int BuildHuffTable(const unsigned* lengths, unsigned n, unsigned s, const uint16_t* bases,
                   const uint16_t* extras, HuffTable* table, int* lookupBits);
int FreeHuffTable(HuffTable table);

// Test hooks. huffTableFailCountdown: -1 never fails; N >= 0 lets N more table allocations
// succeed and fails the next one (then it is -1 again). huffTableBlocksLive: table blocks
// currently allocated by the builder and not yet released.
extern int huffTableFailCountdown;
extern int huffTableBlocksLive;
