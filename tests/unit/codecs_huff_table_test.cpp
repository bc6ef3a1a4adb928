// Decode-table builder: results, widths, dummy entries, sub-table shapes, allocation failure,
// and a sweep over random complete codes that decodes every symbol through the tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codecs/codec_test_seams.h"
#include "codecs/huff_table.h"
#include "canonical_codes.h"

namespace {

// Length bases and extra bits of the Deflate literal/length symbols 257..287.
const uint16_t kLengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                  17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                  99, 115, 131, 163, 195, 227, 258, 0,  0};
// Indexed by symbol less 257, like the bases. The 99 in the last two places marks symbols 286 and
// 287, which the builder must turn into OP_INVALID entries.
const uint16_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// What one lookup ended on. The value is -1 for an invalid entry, and the bits include those spent
// on links to sub-tables.
struct Decoded {
    int op;
    int value;
    int bits;  // bits used in all
};

// Walks the tables the way the decoders do, with the input bits least significant first.
Decoded Lookup(HuffTable table, int lookupBits, uint64_t bits)
{
    // The low lookupBits bits pick the first entry. An Op above 16 links to a sub-table whose
    // width is Op - 16, so 18 means that 2 more bits choose the entry there. OP_INVALID is kept
    // out of the loop because it ends the walk and leads to no further table.
    const HuffEntry* e = &table[bits & ((1u << lookupBits) - 1)];
    int used = 0;
    while (e->Op > 16 && e->Op != OP_INVALID) {
        used += e->Bits;
        bits >>= e->Bits;
        e = &e->Next[bits & ((1u << (e->Op - 16)) - 1)];
    }
    return {e->Op, e->Op == OP_INVALID ? -1 : e->Value, used + e->Bits};
}

// Canonical codes (first bits read in the low bits) for the lengths.
std::vector<uint32_t> CanonicalCodes(const std::vector<unsigned>& lengths)
{
    // Callers index the result by symbol, so symbols of length 0 need their place in it too.
    std::vector<uint32_t> codes;
    for (const CanonicalCode& c : CanonicalCodesOf(lengths)) codes.push_back(ReversedCode(c));
    return codes;
}

// Owns a built table for one test.
struct Built {
    HuffTable table = nullptr;
    int lookupBits = 0;
    int result = -1;
    Built(const std::vector<unsigned>& lengths, unsigned s, int asked,
          const uint16_t* bases = nullptr, const uint16_t* extras = nullptr)
        : lookupBits(asked)
    {
        // lookupBits goes in as the width asked for and comes back as the width really built,
        // which is the one that lookups must use.
        result = BuildHuffTable(lengths.data(), static_cast<unsigned>(lengths.size()), s, bases,
                                extras, &table, &lookupBits);
    }
    // Runs for refused codes too, where the table is null. Don't copy a Built: both copies would
    // free the same table.
    ~Built() { FreeHuffTable(table); }
};

std::vector<unsigned> FixedLiteralLengths()
{
    std::vector<unsigned> l(288);
    // The lengths fill the code space exactly: 152 codes of 8 bits take 152/256, 112 of 9 bits
    // 112/512 and 24 of 7 bits 24/128, which adds up to 1.
    for (int v = 0; v < 288; ++v) l[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
    return l;
}

// Width of the sub-table that a code's first-level entry links to (0 for a first-level leaf).
int SubTableWidth(const Built& b, uint32_t code)
{
    // Looks at the first level only, so the result is the width of the next table and not the
    // depth of the whole walk.
    const HuffEntry& e = b.table[code & ((1u << b.lookupBits) - 1)];
    return e.Op > 16 && e.Op != OP_INVALID ? e.Op - 16 : 0;
}

TEST(HuffTableBuild, ResultsAndWidths)
{
    struct Row {
        const char* name;
        std::vector<unsigned> lengths;
        unsigned s;
        int asked;
        int result;
        bool hasTable;
        int width;  // -1: not looked at (a refused code builds nothing)
    };
    // 30 of the 32 possible 5-bit codes, so two stay unused. The row passes 0 for s, which makes
    // every symbol take its entry from the caller's lists; these have 31 places, enough for 30
    // symbols.
    std::vector<unsigned> thirtyFives(30, 5);
    std::vector<unsigned> eobSeven(260, 0);
    for (int v = 0; v < 256; ++v) eobSeven[v] = 9;  // 256 codes of 9 bits use half the space
    eobSeven[256] = 2;                              // end of block: 2 bits, a quarter
    // 1/8 + 1/16 + 1/16 fill the last quarter, so the code is complete. Symbol 256 has a 2-bit
    // code, and the first level is expected to shrink to 2 although 9 is asked for.
    eobSeven[257] = 3;
    eobSeven[258] = 4;
    eobSeven[259] = 4;
    std::vector<Row> rows = {
        {"all lengths zero", std::vector<unsigned>(19, 0), 19, 7, HUFF_COMPLETE, false, 0},
        {"one one-bit code is complete", {0, 1, 0}, 3, 7, HUFF_COMPLETE, true, 1},
        {"fixed distance code is incomplete", thirtyFives, 0, 5, HUFF_INCOMPLETE, true, 5},
        {"three one-bit codes over-subscribe", {1, 1, 1}, 3, 7, HUFF_OVERSUBSCRIBED, false, -1},
        {"over-subscribed at a middle length",
         {2, 2, 2, 2, 3},
         5,
         7,
         HUFF_OVERSUBSCRIBED,
         false,
         -1},
        {"asked width above longest shrinks", {2, 2, 2, 3, 3}, 5, 9, HUFF_COMPLETE, true, 3},
        {"asked width below shortest grows",
         {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
         16,
         1,
         HUFF_COMPLETE,
         true,
         4},
        {"fixed literal code: 7-bit end of block", FixedLiteralLengths(), 257, 7, HUFF_COMPLETE,
         true, 7},
        {"end-of-block code limits first level", eobSeven, 257, 9, HUFF_COMPLETE, true, 2},
        {"incomplete code with room left", {1, 2, 0, 0}, 4, 7, HUFF_INCOMPLETE, true, 2},
        {"length above 16 is refused", {17, 1}, 2, 7, HUFF_OVERSUBSCRIBED, false, -1},
    };
    // Each Built is gone by the end of its round, so the count of live blocks after the loop shows
    // a leak from any row, refused codes included.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Built b(row.lengths, row.s, row.asked, kLengthBase, kLengthExtra);
        EXPECT_EQ(b.result, row.result);
        EXPECT_EQ(b.table != nullptr, row.hasTable);
        if (row.width >= 0) {
            EXPECT_EQ(b.lookupBits, row.width);
        }
    }
    EXPECT_EQ(codecTestSwitches.huffTableBlocksLive, 0);
}

TEST(HuffTableBuild, DummyCodesDecodeAsInvalid)
{
    {
        SCOPED_TRACE("spare one-bit code");
        // Symbol 1 gets the one-bit code 0. Bit 1 belongs to no symbol, yet the result is
        // HUFF_COMPLETE, so the invalid entry is what a decoder has to notice.
        Built b({0, 1, 0}, 3, 7);
        ASSERT_EQ(b.result, HUFF_COMPLETE);
        EXPECT_EQ(b.table[0].Op, OP_LITERAL);
        EXPECT_EQ(b.table[0].Value, 1);
        EXPECT_EQ(b.table[0].Bits, 1);
        EXPECT_EQ(b.table[1].Op, OP_INVALID);
    }
    {
        SCOPED_TRACE("fixed distance codes 30 and 31");
        const uint16_t bases[30] = {};
        const uint16_t extras[30] = {};
        Built b(std::vector<unsigned>(30, 5), 0, 5, bases, extras);
        ASSERT_EQ(b.result, HUFF_INCOMPLETE);
        // Takes 32 lengths, not 30, to obtain the bit patterns of the two codes that the table was
        // built without. They must still report 5 bits used.
        auto codes = CanonicalCodes(std::vector<unsigned>(32, 5));
        for (int v = 0; v < 32; ++v) {
            Decoded d = Lookup(b.table, b.lookupBits, codes[v]);
            EXPECT_EQ(d.op == OP_INVALID, v >= 30) << "distance code " << v;
            EXPECT_EQ(d.bits, 5);
        }
    }
}

TEST(HuffTableBuild, LeavesFromTheCallersLists)
{
    Built b(FixedLiteralLengths(), 257, 7, kLengthBase, kLengthExtra);
    ASSERT_EQ(b.result, HUFF_COMPLETE);
    auto codes = CanonicalCodes(FixedLiteralLengths());
    struct Row {
        const char* name;
        int symbol;
        int op;
        int value;
        int bits;
    };
    // From symbol 257 on, op is the number of extra bits and value the length base. Symbol 265 is
    // index 8 in the lists, hence base 11 and 1 extra bit.
    const Row rows[] = {
        {"literal 0", 0, OP_LITERAL, 0, 8},
        {"literal 255", 255, OP_LITERAL, 255, 9},
        {"end of block", 256, OP_END_OF_BLOCK, 256, 7},
        {"length 3", 257, 0, 3, 7},
        {"length 11 with one extra bit", 265, 1, 11, 7},
        {"length 258", 285, 0, 258, 8},
        {"symbol 286 never occurs", 286, OP_INVALID, -1, 8},
        {"symbol 287 never occurs", 287, OP_INVALID, -1, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Decoded d = Lookup(b.table, b.lookupBits, codes[row.symbol]);
        EXPECT_EQ(d.op, row.op);
        EXPECT_EQ(d.value, row.value);
        EXPECT_EQ(d.bits, row.bits);
    }
}

TEST(HuffTableBuild, SubTableShapes)
{
    {
        SCOPED_TRACE("9-bit first level, sub-table for 16-bit codes is 7 bits wide");
        // Lengths 1..9 once each leave 1/512 of the space: 128 codes of 16 bits.
        std::vector<unsigned> lengths(256, 0);
        for (int l = 1; l <= 9; ++l) lengths[l - 1] = static_cast<unsigned>(l);
        // 128 codes of 16 bits take 128/65536 = 1/512, just the space left over. They share their
        // first 9 bits, so one sub-table has to resolve the other 7.
        for (int v = 9; v < 9 + 128; ++v) lengths[v] = 16;
        Built b(lengths, 256, 9);
        ASSERT_EQ(b.result, HUFF_COMPLETE);
        EXPECT_EQ(b.lookupBits, 9);
        auto codes = CanonicalCodes(lengths);
        EXPECT_EQ(SubTableWidth(b, codes[9]), 7);
        EXPECT_EQ(SubTableWidth(b, codes[8]), 0);  // the 9-bit code sits in the first level
    }
    {
        SCOPED_TRACE("7-bit end of block: codes of 8 and 9 bits go to sub-tables of 1 and 2 bits");
        // 9 bits are asked for, but the 7-bit code of symbol 256 holds the first level to 7. That
        // leaves 1 bit of an 8-bit code and 2 bits of a 9-bit code for the sub-tables.
        Built b(FixedLiteralLengths(), 257, 9, kLengthBase, kLengthExtra);
        ASSERT_EQ(b.result, HUFF_COMPLETE);
        EXPECT_EQ(b.lookupBits, 7);
        auto codes = CanonicalCodes(FixedLiteralLengths());
        EXPECT_EQ(SubTableWidth(b, codes[256]), 0);
        EXPECT_EQ(SubTableWidth(b, codes[0]), 1);    // 8-bit literals
        EXPECT_EQ(SubTableWidth(b, codes[144]), 2);  // 9-bit literals
    }
}

TEST(HuffTableBuild, AllocationFailureLeavesNothing)
{
    // The fixed literal/length code needs a first-level table and several sub-tables; fail
    // each allocation in turn.
    auto lengths = FixedLiteralLengths();
    int blocks = 0;
    {
        Built b(lengths, 257, 7, kLengthBase, kLengthExtra);
        ASSERT_EQ(b.result, HUFF_COMPLETE);
        // Read while the table is still alive, which gives the number of allocations that the loop
        // below has to fail.
        blocks = codecTestSwitches.huffTableBlocksLive;
    }
    ASSERT_GT(blocks, 2);
    for (int failAt = 0; failAt < blocks; ++failAt) {
        SCOPED_TRACE(testing::Message() << "allocation " << failAt << " fails");
        // Lets failAt allocations succeed and fails the next one: with 0 the first-level table
        // fails, with higher values a sub-table. The blocks already allocated must then be freed
        // by the builder itself, as the caller gets a null table.
        codecTestSwitches.huffTableFailCountdown = failAt;
        HuffTable table = reinterpret_cast<HuffTable>(&lengths);  // must be overwritten
        int width = 7;
        int result =
            BuildHuffTable(lengths.data(), 288, 257, kLengthBase, kLengthExtra, &table, &width);
        EXPECT_EQ(result, HUFF_NO_MEMORY);
        EXPECT_EQ(table, nullptr);
        EXPECT_EQ(codecTestSwitches.huffTableBlocksLive, 0);
        // The countdown returns to -1 once it has fired, which proves that the failure took place.
        EXPECT_EQ(codecTestSwitches.huffTableFailCountdown, -1);
    }
    // Disarms the switch, which is shared with other tests, in case a build above did not reach
    // its failing allocation.
    codecTestSwitches.huffTableFailCountdown = -1;
}

TEST(HuffTableBuild, RandomCompleteCodesDecodeEverySymbol)
{
    // The fixed seed repeats the same codes on each run, so a failing round can be found again.
    std::mt19937 random(1951);
    const int widths[] = {1, 5, 7, 9, 12};
    for (int round = 0; round < 300; ++round) {
        // The alphabet repeats every 3 rounds and the width every 5, so 300 rounds meet each of
        // the 15 pairs 20 times.
        int alphabet = round % 3 == 0 ? 288 : round % 3 == 1 ? 64 : 30;
        int maxLength = 1 + static_cast<int>(random() % 16);
        int symbols = 2 + static_cast<int>(random() % (alphabet - 1));
        // Codes of at most maxLength bits have room for 2^maxLength symbols: with a longest length
        // of 1, just two.
        if (symbols > (1 << maxLength)) symbols = 1 << maxLength;
        auto lengths = RandomCompleteLengths(random, symbols, maxLength, alphabet);
        int asked = widths[round % 5];
        SCOPED_TRACE(testing::Message() << "round " << round << " alphabet " << alphabet
                                        << " longest " << maxLength << " width " << asked);
        // s equals the alphabet size, so no symbol reaches the base and extra lists, which are
        // null here.
        Built b(lengths, static_cast<unsigned>(alphabet), asked);
        ASSERT_EQ(b.result, HUFF_COMPLETE);
        auto codes = CanonicalCodes(lengths);
        for (int v = 0; v < alphabet; ++v) {
            if (lengths[v] == 0) continue;
            // Random bits above the code stand for the input that follows it. They must not change
            // the symbol found or the bits used.
            uint64_t noise = static_cast<uint64_t>(random()) << lengths[v];
            Decoded d = Lookup(b.table, b.lookupBits, codes[v] | noise);
            ASSERT_EQ(d.value, v) << "symbol " << v;
            ASSERT_EQ(d.bits, static_cast<int>(lengths[v])) << "symbol " << v;
            // Symbols from 256 up to s - 1 all carry the end-of-block op; just the alphabet of 288
            // has any.
            ASSERT_EQ(d.op, v < 256 ? OP_LITERAL : OP_END_OF_BLOCK);
        }
    }
    EXPECT_EQ(codecTestSwitches.huffTableBlocksLive, 0);
}

}  // namespace
