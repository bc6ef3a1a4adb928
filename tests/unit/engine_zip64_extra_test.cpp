// ReadZip64Extra: the values of exactly the escaped fields, in the format's order, from the
// 0x0001 block wherever it stands in the extra field; a block that is missing, too short for
// the escaped fields or longer than its field gives no values.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/extra_fields.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low width bytes of value, lowest byte first, as ZIP stores numbers: 0x5455 with
// width 2 becomes 0x55, 0x54.
void Put(Bytes& out, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A block: id, stated size (the real size unless given), data.
Bytes Block(uint16_t id, const Bytes& data, int statedSize = -1)
{
    Bytes out;
    Put(out, id, 2);
    // A stated size that differs from the data builds a damaged block: Block(1, eight bytes, 16)
    // promises 16 bytes but holds 8.
    Put(out, statedSize < 0 ? data.size() : static_cast<size_t>(statedSize), 2);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The 8-byte values come first and the 4-byte disk number last; diskValue is ignored unless disk
// is true.
Bytes Values(std::initializer_list<uint64_t> eights, bool disk = false, uint32_t diskValue = 0)
{
    Bytes out;
    for (uint64_t v : eights) Put(out, v, 8);
    if (disk) Put(out, diskValue, 4);
    return out;
}

// Sets one flag per letter, so "uc" marks both sizes as escaped. The order of the letters has no
// effect.
Zip64Fields Escaped(const char* which)
{
    Zip64Fields f;
    for (const char* c = which; *c; ++c) {
        if (*c == 'u') f.uncompressedSize = true;
        if (*c == 'c') f.compressedSize = true;
        if (*c == 'o') f.localOffset = true;
        if (*c == 'd') f.diskStart = true;
    }
    return f;
}

// Each value needs more than 32 bits and differs from the others, so a cut or swapped field shows.
const uint64_t BIG_U = 0x123456789ULL;
const uint64_t BIG_C = 0x234567890ULL;
const uint64_t BIG_O = 0x345678901ULL;

TEST(Zip64Extra, TakesExactlyTheEscapedFieldsInOrder)
{
    const Bytes unixTime = Block(0x5455, {1, 2, 3, 4, 5});
    struct Row {
        const char* name;
        Bytes field;
        const char* escaped;
        bool ok;
        Zip64Values want;
    };
    Bytes afterAnother = unixTime;
    Bytes all = Block(1, Values({BIG_U, BIG_C, BIG_O}, true, 7));
    afterAnother.insert(afterAnother.end(), all.begin(), all.end());
    // Values have no fixed position: with only "c" escaped, the compressed size is the first value
    // in the block. "od" needs 8 + 4 bytes, so a block of 8 fails as a whole, and so does a field
    // of 3 bytes, one short of a block header.
    const Row rows[] = {
        {"nothing escaped needs no block", {}, "", true, {}},
        {"all four", all, "ucod", true, {BIG_U, BIG_C, BIG_O, 7}},
        {"after another block", afterAnother, "ucod", true, {BIG_U, BIG_C, BIG_O, 7}},
        {"compressed size alone is the first value",
         Block(1, Values({BIG_C})),
         "c",
         true,
         {0, BIG_C, 0, 0}},
        {"offset alone", Block(1, Values({BIG_O})), "o", true, {0, 0, BIG_O, 0}},
        {"sizes, with a longer block (the rest ignored)",
         Block(1, Values({BIG_U, BIG_C, 9})),
         "uc",
         true,
         {BIG_U, BIG_C, 0, 0}},
        {"no block", unixTime, "u", false, {}},
        {"block one value short", Block(1, Values({BIG_U, BIG_C})), "uco", false, {}},
        {"disk number cut short", Block(1, Values({BIG_O}, false), -1), "od", false, {}},
        {"block longer than its field", Block(1, Values({BIG_U}), 16), "u", false, {}},
        {"field ends inside the block header", Bytes{1, 0, 8}, "u", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Zip64Values got;
        ASSERT_EQ(row.ok, ReadZip64Extra(row.field.data(), static_cast<uint32_t>(row.field.size()),
                                         Escaped(row.escaped), &got));
        // After a failure only the return value is checked; what got holds then is left open.
        if (!row.ok) continue;
        EXPECT_EQ(row.want.uncompressedSize, got.uncompressedSize);
        EXPECT_EQ(row.want.compressedSize, got.compressedSize);
        EXPECT_EQ(row.want.localOffset, got.localOffset);
        EXPECT_EQ(row.want.diskStart, got.diskStart);
    }
}

}  // namespace
