// Inflate's packed decode tables: one 32-bit entry per index of a single lookup level, built
// straight from a block's code lengths (BuildPackedTable) or from a built HuffTable
// (PackTable, for the fixed codes, whose HuffTables are kept anyway).
//
// An entry holds in bits 0-7 the bits to drop (the code's whole length, with the extra bits of
// a length or distance: at most 15 + 14, so that the low 6 bits serve as a shift count as they
// are), Op (as in HuffEntry) in 8-15, Value (literal byte, length or distance base) in 16-31,
// and for a literal also bit 31 (PACKED_LITERAL_FLAG), which one sign test finds. PACKED_WALK
// (Op 99, nothing to drop) marks the indexes a decoder resolves through the HuffTable of the
// same code: codes longer than the packed width, unused code space, symbols of Op 99, and
// symbols whose base is 0 (Deflate64's length code 285 and distance codes 30 and 31 of the
// classic variant).
#pragma once

#include <cstdint>

#include "codecs/huff_table.h"

constexpr uint32_t PACKED_WALK = uint32_t{OP_INVALID} << 8;
constexpr uint32_t PACKED_LITERAL_FLAG = uint32_t{1} << 31;

inline unsigned PackedOp(uint32_t p) { return (p >> 8) & 0xFF; }
// The bits to drop, as a shift count (the low 6 bits hold all of it).
inline unsigned PackedDrop(uint32_t p) { return p & 63; }
// The same as a count: the whole low byte, which saves the mask.
inline int PackedDropCount(uint32_t p) { return static_cast<uint8_t>(p); }
// Literal/length entries only (a Deflate64 distance base may reach bit 31).
inline bool PackedLiteral(uint32_t p) { return (p & PACKED_LITERAL_FLAG) != 0; }
// The literal byte of a literal entry, the base of a length or distance.
inline unsigned PackedValue(uint32_t p) { return p >> 16; }
// A link to a sub-table (BuildPackedTable): Op 17..32.
inline bool PackedLink(uint32_t p) { return PackedOp(p) > OP_LITERAL && p != PACKED_WALK; }
// The index bits of a link's sub-table.
inline unsigned PackedLinkBits(uint32_t p) { return PackedOp(p) - 16u; }

// Fills the 2^packedWidth entries of packed from a table whose first level is width bits wide
// (a null table: all PACKED_WALK).
void PackTable(HuffTable table, int width, int packedWidth, uint32_t* packed);

// Fills the first level of packed (2^packedWidth entries, packedWidth 1..15) for the n code
// lengths (0..16), with symbols as BuildHuffTable takes them (below s plain, 256 the end of
// block; from s on Op from extras and Value from bases), and after it, up to capacity entries
// in all, the sub-tables of the longer codes: a first-level entry of Op 17..32 (PackedLink)
// links to a sub-table of Op - 16 index bits at offset Value, indexed by the bits after the
// first packedWidth, which the link's drop count says to drop first; a sub-table entry's drop
// counts only the bits after those. Codes whose sub-table finds no room are PACKED_WALK.
// Returns what BuildHuffTable returns for the same lengths: over-subscribed (packed then
// undefined), incomplete or complete. *empty: no symbol has a code (complete; every entry
// PACKED_WALK). Where PackTable gives an entry other than PACKED_WALK for the HuffTable built
// from the same lengths, this is the same entry.
HuffResult BuildPackedTable(const unsigned* lengths, unsigned n, unsigned s, const uint16_t* bases,
                            const uint16_t* extras, int packedWidth, uint32_t capacity,
                            uint32_t* packed, bool* empty);
