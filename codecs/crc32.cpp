// CRC-32 of ZIP: Crc32Lookup is the reflected table of polynomial 0xEDB88320, and fifteen more
// tables let Crc32Update fold sixteen bytes per step. All tables are built by the compiler
// (constant data), none at start-up.
#include "codecs/crc32.h"

namespace {

// Eight rounds of the reflected shift-and-XOR applied to n.
constexpr uint32_t CrcOfByte(uint32_t n)
{
    for (int round = 0; round < 8; ++round) n = (n & 1) != 0 ? (n >> 1) ^ 0xEDB88320u : n >> 1;
    return n;
}

}  // namespace

#define CRC_ENTRIES_4(n) CrcOfByte(n), CrcOfByte(n + 1), CrcOfByte(n + 2), CrcOfByte(n + 3)
#define CRC_ENTRIES_16(n) \
    CRC_ENTRIES_4(n), CRC_ENTRIES_4(n + 4), CRC_ENTRIES_4(n + 8), CRC_ENTRIES_4(n + 12)
#define CRC_ENTRIES_64(n) \
    CRC_ENTRIES_16(n), CRC_ENTRIES_16(n + 16), CRC_ENTRIES_16(n + 32), CRC_ENTRIES_16(n + 48)

constexpr uint32_t Crc32Lookup[256] = {CRC_ENTRIES_64(0u), CRC_ENTRIES_64(64u),
                                       CRC_ENTRIES_64(128u), CRC_ENTRIES_64(192u)};

#undef CRC_ENTRIES_4
#undef CRC_ENTRIES_16
#undef CRC_ENTRIES_64

static_assert(Crc32Lookup[1] == 0x77073096u);
static_assert(Crc32Lookup[255] == 0x2D02EF8Du);

namespace {

constexpr int SLICES = 16;

// slice[k][n]: the CRC register contribution of byte n followed by k zero bytes.
struct SliceTables {
    uint32_t slice[SLICES][256];
};

constexpr SliceTables MakeSliceTables()
{
    SliceTables tables{};
    for (int n = 0; n < 256; ++n) tables.slice[0][n] = Crc32Lookup[n];
    for (int k = 1; k < SLICES; ++k) {
        for (int n = 0; n < 256; ++n) {
            uint32_t previous = tables.slice[k - 1][n];
            tables.slice[k][n] = (previous >> 8) ^ Crc32Lookup[previous & 0xFF];
        }
    }
    return tables;
}

constexpr SliceTables sliceTables = MakeSliceTables();

inline uint32_t Load32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t Crc32UpdateSimple(uint32_t crc, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) crc = Crc32Lookup[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, size_t count)
{
    const auto& t = sliceTables.slice;
    // Sixteen bytes per step: the first four are folded into the register, then every byte
    // looks up its contribution shifted past the bytes that follow it in the step.
    while (count >= 16) {
        uint32_t w0 = crc ^ Load32(bytes);
        uint32_t w1 = Load32(bytes + 4);
        uint32_t w2 = Load32(bytes + 8);
        uint32_t w3 = Load32(bytes + 12);
        crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^
              t[12][w0 >> 24] ^ t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^
              t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^ t[7][w2 & 0xFF] ^
              t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
              t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
        bytes += 16;
        count -= 16;
    }
    return Crc32UpdateSimple(crc, bytes, count);
}
