// Inflate's packed tables built straight from code lengths, against the HuffTable built from
// the same lengths: the same result for complete, incomplete, over-subscribed and empty codes,
// every index decoding to the HuffTable's symbol and code length (through a sub-table where
// the code is longer than the first level), PACKED_WALK only where a walk of the HuffTable is
// due, and PackTable's entries where it has them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "canonical_codes.h"
#include "codecs/codec_test_seams.h"
#include "codecs/huff_table.h"
#include "codecs/packed_table.h"

namespace {

const uint16_t kLengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                  17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                  99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Deflate64's distance codes (30 and 31 with 14 extra bits); base 0 for code 29, as a symbol the
// packed table must leave to the walk.
const uint16_t kDistanceBase[32] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97, 129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 0,  32769, 49153};
const uint16_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

enum class Kind { Literal, Distance };

struct Case {
    std::string name;
    std::vector<unsigned> lengths;
    Kind kind;
    int width;
    uint32_t capacity;  // 0: room for every sub-table
};

struct HuffLeaf {
    int op;
    int value;
    int bits;  // code bits in all
};

// Walks the HuffTable from the bits, least significant first.
HuffLeaf Walk(HuffTable table, int lookupBits, uint64_t bits)
{
    const HuffEntry* e = &table[bits & ((1u << lookupBits) - 1)];
    int used = 0;
    while (e->Op > OP_LITERAL && e->Op != OP_INVALID) {
        used += e->Bits;
        bits >>= e->Bits;
        e = &e->Next[bits & ((1u << (e->Op - 16)) - 1)];
    }
    return {e->Op, e->Value, used + e->Bits};
}

// A leaf that the packed table leaves to the walk: an invalid code or a symbol of base 0.
bool WalkedLeaf(const HuffLeaf& leaf)
{
    return leaf.op == OP_INVALID || (leaf.op < OP_END_OF_BLOCK && leaf.value == 0);
}

// Compares a packed leaf, whose code starts `before` bits into the input, with the walk
// (the literal flag only in literal/length tables: a distance base may reach its bit).
void ExpectSameLeaf(uint32_t p, const HuffLeaf& leaf, int before, bool literalTable)
{
    const int op = static_cast<int>(PackedOp(p));
    ASSERT_EQ(op, leaf.op);
    const int extra = op < OP_END_OF_BLOCK ? op : 0;
    EXPECT_EQ(before + PackedDropCount(p) - extra, leaf.bits);
    EXPECT_EQ(static_cast<int>(PackedValue(p) & (op == OP_LITERAL ? 0xFFu : 0xFFFFu)),
              op == OP_LITERAL ? (leaf.value & 0xFF) : leaf.value);
    if (literalTable) {
        EXPECT_EQ(PackedLiteral(p), op == OP_LITERAL);
    }
}

void CheckCase(const Case& c)
{
    SCOPED_TRACE(c.name);
    const unsigned n = static_cast<unsigned>(c.lengths.size());
    const bool literal = c.kind == Kind::Literal;
    const unsigned s = literal ? 257 : 0;
    const uint16_t* bases = literal ? kLengthBase : kDistanceBase;
    const uint16_t* extras = literal ? kLengthExtra : kDistanceExtra;
    const uint32_t size = uint32_t{1} << c.width;
    const uint32_t capacity = c.capacity != 0 ? c.capacity : size + 288 * 128;

    std::vector<uint32_t> packed(capacity, 0xDEADBEEF);
    bool empty = true;
    const HuffResult result = BuildPackedTable(c.lengths.data(), n, s, bases, extras, c.width,
                                               capacity, packed.data(), &empty);
    HuffTable table = nullptr;
    int lookupBits = 9;
    const HuffResult expected =
        BuildHuffTable(c.lengths.data(), n, s, bases, extras, &table, &lookupBits);
    ASSERT_EQ(result, expected);
    if (result == HUFF_OVERSUBSCRIBED) return;
    EXPECT_EQ(empty, table == nullptr);
    if (table == nullptr) {
        for (uint32_t i = 0; i < size; ++i) EXPECT_EQ(packed[i], PACKED_WALK) << i;
        return;
    }
    std::vector<uint32_t> old(size);
    PackTable(table, lookupBits, c.width, old.data());

    for (uint32_t i = 0; i < size; ++i) {
        SCOPED_TRACE(testing::Message() << "index " << i);
        const uint32_t p = packed[i];
        if (old[i] != PACKED_WALK) {
            ASSERT_EQ(p, old[i]);
        }
        if (PackedLink(p)) {
            ASSERT_EQ(PackedDropCount(p), c.width);
            const unsigned sub = PackedLinkBits(p);
            ASSERT_GE(PackedValue(p), size);
            ASSERT_LE(PackedValue(p) + (1u << sub), capacity);
            for (uint32_t j = 0; j < (1u << sub); ++j) {
                SCOPED_TRACE(testing::Message() << "sub-index " << j);
                const uint32_t q = packed[PackedValue(p) + j];
                const HuffLeaf leaf = Walk(table, lookupBits, i | uint64_t{j} << c.width);
                ASSERT_FALSE(PackedLink(q));
                if (q == PACKED_WALK) {
                    EXPECT_TRUE(WalkedLeaf(leaf)) << leaf.op << " " << leaf.value;
                } else {
                    EXPECT_GT(leaf.bits, c.width);
                    ExpectSameLeaf(q, leaf, c.width, literal);
                }
            }
        } else if (p == PACKED_WALK) {
            // An invalid code, a base-0 symbol, or a longer code without room.
            const HuffLeaf leaf = Walk(table, lookupBits, i);
            EXPECT_TRUE(WalkedLeaf(leaf) || (c.capacity != 0 && leaf.bits > c.width))
                << leaf.op << " " << leaf.value << " " << leaf.bits;
        } else {
            ExpectSameLeaf(p, Walk(table, lookupBits, i), 0, literal);
        }
    }
    FreeHuffTable(table);
}

std::vector<unsigned> FixedLiteralLengths()
{
    std::vector<unsigned> lengths(288);
    for (int v = 0; v < 288; ++v) lengths[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
    return lengths;
}

TEST(PackedTable, HandMadeCodesMatchTheHuffTable)
{
    std::vector<unsigned> skewed(288, 0);  // lengths 1, 2, ..., 14, 15, 15: deepest sub-tables
    for (unsigned v = 0; v < 15; ++v) skewed[v * 19] = v + 1;
    skewed[256] = 15;
    std::vector<unsigned> oneLong(30, 0);
    oneLong[7] = 15;
    std::vector<unsigned> sparse(32, 0);  // incomplete: many one-code sub-tables
    for (unsigned v = 0; v < 32; ++v) sparse[v] = v < 2 ? 2 : 12;
    std::vector<unsigned> base0(32, 0);  // code 29 (base 0 here) in the first level and deeper
    for (unsigned v = 0; v < 32; ++v) base0[v] = 5;
    std::vector<unsigned> base0Long = base0;
    base0Long[29] = 9;
    base0Long[31] = 9;
    std::vector<unsigned> sixteen(20, 0);  // the builders' longest length, and one past it
    sixteen[0] = 1;
    for (unsigned v = 1; v < 16; ++v) sixteen[v] = v + 1;
    sixteen[16] = 16;
    std::vector<unsigned> seventeen = sixteen;
    seventeen[16] = 17;
    std::vector<unsigned> withoutEnd = FixedLiteralLengths();  // 256 has no code: incomplete
    withoutEnd[256] = 0;
    std::vector<unsigned> tooMany = FixedLiteralLengths();
    tooMany[0] = 7;

    const Case cases[] = {
        {"fixed literal code", FixedLiteralLengths(), Kind::Literal, 10, 0},
        {"fixed literal code, narrow", FixedLiteralLengths(), Kind::Literal, 7, 0},
        {"fixed distance code", std::vector<unsigned>(30, 5), Kind::Distance, 8, 0},
        {"skewed literal code", skewed, Kind::Literal, 10, 0},
        {"skewed, no room for sub-tables", skewed, Kind::Literal, 10, 1024},
        {"skewed, room for some", skewed, Kind::Literal, 10, 1024 + 40},
        {"one 15-bit distance code", oneLong, Kind::Distance, 8, 0},
        {"one 1-bit code", {0, 1, 0}, Kind::Distance, 8, 0},
        {"three 2-bit codes", {2, 2, 0, 2}, Kind::Distance, 8, 0},
        {"sparse incomplete distance code", sparse, Kind::Distance, 8, 0},
        {"sparse, little room", sparse, Kind::Distance, 8, 256 + 24},
        {"base-0 symbol, short and long", base0Long, Kind::Distance, 8, 0},
        {"base-0 symbol in the first level", base0, Kind::Distance, 8, 0},
        {"lengths up to 16", sixteen, Kind::Distance, 8, 0},
        {"length 17", seventeen, Kind::Distance, 8, 0},
        {"over-subscribed", {1, 1, 1}, Kind::Distance, 8, 0},
        {"over-subscribed literal code", tooMany, Kind::Literal, 10, 0},
        {"incomplete literal code", withoutEnd, Kind::Literal, 10, 0},
        {"empty", std::vector<unsigned>(30, 0), Kind::Distance, 8, 0},
        {"empty literal code", std::vector<unsigned>(257, 0), Kind::Literal, 10, 0},
    };
    for (const Case& c : cases) CheckCase(c);
    EXPECT_EQ(codecTestSwitches.huffTableBlocksLive, 0);
}

TEST(PackedTable, RandomCompleteCodesMatchTheHuffTable)
{
    std::mt19937 random(1952);
    for (int round = 0; round < 200; ++round) {
        const bool literal = round % 2 == 0;
        const int alphabet = literal ? 288 : 32;
        const int maxLength = 2 + static_cast<int>(random() % 14);  // 2..15
        int symbols = 2 + static_cast<int>(random() % (alphabet - 1));
        if (symbols > (1 << maxLength)) symbols = 1 << maxLength;
        Case c{"round " + std::to_string(round),
               RandomCompleteLengths(random, symbols, maxLength, alphabet),
               literal ? Kind::Literal : Kind::Distance, literal ? 10 : 8, 0};
        if (round % 7 == 3) c.lengths[static_cast<size_t>(random() % alphabet)] = 0;  // incomplete
        CheckCase(c);
    }
}

}  // namespace
