// CRC-32: the constant table against a bitwise reference, known check values, the eight-byte
// path against the one-byte path and zlib at every length and alignment.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/crc32.h"

namespace {

// Bitwise reflected CRC register update, independent of any table.
uint32_t BitwiseUpdate(uint32_t crc, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

TEST(Crc32, TableMatchesTheBitwiseDefinition)
{
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t expected = n;
        for (int bit = 0; bit < 8; ++bit) {
            expected = (expected & 1) != 0 ? (expected >> 1) ^ 0xEDB88320u : expected >> 1;
        }
        ASSERT_EQ(Crc32Lookup[n], expected) << "entry " << n;
    }
}

TEST(Crc32, KnownValues)
{
    struct Row {
        const char* name;
        std::string data;
        uint32_t crc;  // after the initial 0xFFFFFFFF and the final complement
    };
    const Row rows[] = {
        {"empty member: register stays 0xFFFFFFFF, complement is 0", "", 0x00000000u},
        {"check string", "123456789", 0xCBF43926u},
        {"one byte", "a", 0xE8B7BE43u},
        {"longer than one eight-byte step", "The quick brown fox jumps over the lazy dog",
         0x414FA339u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto* bytes = reinterpret_cast<const uint8_t*>(row.data.data());
        EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, bytes, row.data.size()), row.crc);
        EXPECT_EQ(~Crc32UpdateSimple(0xFFFFFFFFu, bytes, row.data.size()), row.crc);
    }
    EXPECT_EQ(Crc32Update(0xFFFFFFFFu, nullptr, 0), 0xFFFFFFFFu);
}

TEST(Crc32, FastPathsAgreeWithOneBytePathAndZlib)
{
    // Lengths around every step size of the fast paths (16-byte steps, 40-byte lane blocks,
    // 64-byte folding rounds from 128 bytes on, 128-byte wide rounds from 256 bytes on), at
    // every alignment.
    std::mt19937 random(32);
    std::vector<uint8_t> data(4096 + 16);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length = 0; length <= 700; ++length) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
            const uint8_t* p = data.data() + offset;
            uint32_t start = static_cast<uint32_t>(random());
            uint32_t simple = Crc32UpdateSimple(start, p, length);
            ASSERT_EQ(Crc32Update(start, p, length), simple);
            ASSERT_EQ(Crc32UpdatePortable(start, p, length), simple);
            if (length < 64) {
                ASSERT_EQ(BitwiseUpdate(start, p, length), simple);
            }
        }
    }
    // Split updates continue the same register; zlib (which complements inside) agrees.
    uint32_t whole = Crc32Update(0xFFFFFFFFu, data.data(), 4096);
    uint32_t split = Crc32Update(0xFFFFFFFFu, data.data(), 1237);
    split = Crc32Update(split, data.data() + 1237, 4096 - 1237);
    EXPECT_EQ(split, whole);
    EXPECT_EQ(~whole, crc32(0, data.data(), 4096));
}

}  // namespace
