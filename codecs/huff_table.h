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

#include "codecs/decode_result.h"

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

// The builder's results. Complete, over-subscribed and no memory keep the values of the
// decoders' results, so a decoder hands them on as they are.
enum HuffResult : int {
    HUFF_COMPLETE = 0,
    HUFF_INCOMPLETE = 1,
    HUFF_OVERSUBSCRIBED = 2,
    HUFF_NO_MEMORY = 3,
};
static_assert(HUFF_COMPLETE == static_cast<int>(DecodeResult::Ok) &&
              HUFF_INCOMPLETE == static_cast<int>(DecodeResult::BadData) &&
              HUFF_OVERSUBSCRIBED == static_cast<int>(DecodeResult::BadCodes) &&
              HUFF_NO_MEMORY == static_cast<int>(DecodeResult::NoMemory));
inline DecodeResult AsDecodeResult(HuffResult result) { return static_cast<DecodeResult>(result); }

constexpr int HUFF_MAX_CODE_LENGTH = 16;
constexpr unsigned HUFF_MAX_SYMBOLS = 288;

// lengths: n code lengths (0..16). Symbols below s are plain; symbol v >= s takes Op from the low
// 8 bits of extras[v - s] and Value from bases[v - s]. lookupBits: asked width in, width used out.
// A length above 16 or n above 288 is refused as over-subscribed (2) before anything is read
// past the lists. Entries of dummy codes (Op 99) carry Value 0.
HuffResult BuildHuffTable(const unsigned* lengths, unsigned n, unsigned s, const uint16_t* bases,
                          const uint16_t* extras, HuffTable* table, int* lookupBits);
void FreeHuffTable(HuffTable table);
