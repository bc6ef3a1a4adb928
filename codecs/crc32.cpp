// CRC-32 of ZIP: Crc32Lookup is the reflected table of polynomial 0xEDB88320; more tables let
// the portable path take five 8-byte lanes or sixteen bytes per step, and on x86-64 processors
// with carry-less multiplication long runs are folded 64 bytes at a time, or 128 where it works
// on 256-bit registers (bench/bench_codecs_crc32: 12.6 GB/s, 25 GB/s there). All tables and
// constants are built by the compiler (constant data), none at start-up.
#include "codecs/crc32.h"

#include <bit>
#include <cstring>

#include "codecs/byte_loads.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CRC32_FOLDING 1
#include <immintrin.h>
#else
#define CRC32_FOLDING 0
#endif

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

}  // namespace

uint32_t Crc32UpdateSimple(uint32_t crc, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) crc = Crc32Lookup[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

namespace {

// Braided form for long runs: the input is read as blocks of LANES 8-byte words, word k of each
// block belonging to lane k. Each lane folds its word into a 32-bit value that is exactly the
// word's effect on the register one block later, to be XORed into the lane's next word; the
// lanes do not depend on each other, so their lookups overlap. braid[j][n]: the register
// contribution of byte n at offset j of a word, followed by the rest of the block.
constexpr int LANES = 5;
constexpr size_t BLOCK = 8 * LANES;

struct BraidTables {
    uint32_t braid[8][256];
};

constexpr BraidTables MakeBraidTables()
{
    BraidTables tables{};
    for (int j = 0; j < 8; ++j) {
        for (int n = 0; n < 256; ++n) {
            uint32_t r = Crc32Lookup[n];
            for (size_t zero = 0; zero < BLOCK - 1 - static_cast<size_t>(j); ++zero) {
                r = Crc32Lookup[r & 0xFF] ^ (r >> 8);
            }
            tables.braid[j][n] = r;
        }
    }
    return tables;
}

constexpr BraidTables braidTables = MakeBraidTables();

inline uint32_t FoldWord(const uint32_t (&t)[8][256], uint64_t w)
{
    return t[0][w & 0xFF] ^ t[1][(w >> 8) & 0xFF] ^ t[2][(w >> 16) & 0xFF] ^
           t[3][(w >> 24) & 0xFF] ^ t[4][(w >> 32) & 0xFF] ^ t[5][(w >> 40) & 0xFF] ^
           t[6][(w >> 48) & 0xFF] ^ t[7][w >> 56];
}

}  // namespace

uint32_t Crc32UpdatePortable(uint32_t crc, const uint8_t* bytes, size_t count)
{
    const auto& t = sliceTables.slice;
    // 1. Long runs: braided lanes for all blocks but the last, whose words then go through the
    // register one by one with the lanes' pending values XORed in.
    if (count >= 4 * BLOCK) {
        size_t blocks = count / BLOCK;
        uint32_t lane[LANES] = {crc};
        for (size_t b = 1; b < blocks; ++b) {
            for (int k = 0; k < LANES; ++k) {
                lane[k] = FoldWord(braidTables.braid, Load64(bytes + 8 * k) ^ lane[k]);
            }
            bytes += BLOCK;
        }
        crc = 0;
        for (int k = 0; k < LANES; ++k) {
            uint64_t w = Load64(bytes + 8 * k) ^ lane[k] ^ crc;
            crc = t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^
                  t[4][(w >> 24) & 0xFF] ^ t[3][(w >> 32) & 0xFF] ^ t[2][(w >> 40) & 0xFF] ^
                  t[1][(w >> 48) & 0xFF] ^ t[0][w >> 56];
        }
        bytes += BLOCK;
        count -= blocks * BLOCK;
    }
    // 2. Sixteen bytes per step: the first four are folded into the register, then every byte
    // looks up its contribution shifted past the bytes that follow it in the step.
    while (count >= 16) {
        uint32_t w0 = crc ^ Load32(bytes);
        uint32_t w1 = Load32(bytes + 4);
        uint32_t w2 = Load32(bytes + 8);
        uint32_t w3 = Load32(bytes + 12);
        crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^
              t[12][w0 >> 24] ^ t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^
              t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^ t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^
              t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^ t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^
              t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
        bytes += 16;
        count -= 16;
    }
    // 3. The last bytes one at a time.
    return Crc32UpdateSimple(crc, bytes, count);
}

#if CRC32_FOLDING
namespace {

// Carry-less multiplication folds the input 64 bytes at a time. In the reflected bit order of
// this CRC, a 16-byte chunk A (first byte = highest powers) equals A_hi * x^64 + A_lo, and
// A * x^D = A_hi * x^(D+64) + A_lo * x^D, so each half is multiplied by a 32-bit constant
// congruent to its power of x modulo the polynomial. The product of a reflected 64-bit half
// and a reflected 32-bit constant placed in the upper half of its operand lands one bit short
// of its place, hence the exponents D+63 and D-1. The folded chunk is XORed into the chunk D
// bits later; at the end one chunk is left, whose CRC (register 0) the tables finish.
constexpr uint64_t XPowerModP(int n)  // x^n mod P, reflected into 32 bits, in the upper half
{
    uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if ((r & 0x100000000ull) != 0) r ^= 0x104C11DB7ull;
    }
    uint64_t reflected = 0;
    for (int b = 0; b < 32; ++b) reflected |= ((r >> b) & 1) << (31 - b);
    return reflected << 32;
}

constexpr uint64_t FOLD512_HI = XPowerModP(512 + 63), FOLD512_LO = XPowerModP(512 - 1);
constexpr uint64_t FOLD128_HI = XPowerModP(128 + 63), FOLD128_LO = XPowerModP(128 - 1);
constexpr uint64_t FOLD1024_HI = XPowerModP(1024 + 63), FOLD1024_LO = XPowerModP(1024 - 1);

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Folds the last 128-bit register with the whole 16-byte chunks after it, then finishes the
// last chunk and the rest through the tables.
__attribute__((target("pclmul,sse4.1"))) inline uint32_t FinishFolding(__m128i x,
                                                                       const uint8_t* bytes,
                                                                       size_t count)
{
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(FOLD128_LO), static_cast<long long>(FOLD128_HI));
    while (count >= 16) {
        x = _mm_xor_si128(Fold(x, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
        bytes += 16;
        count -= 16;
    }
    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    uint32_t crc = Crc32UpdatePortable(0, last, 16);
    return Crc32UpdatePortable(crc, bytes, count);
}

// Lanes b after a (16 bytes later in the input) folded into one register.
__attribute__((target("pclmul,sse4.1"))) inline __m128i FoldInto(__m128i a, __m128i b)
{
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(FOLD128_LO), static_cast<long long>(FOLD128_HI));
    return _mm_xor_si128(Fold(a, k128), b);
}

// count >= 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32UpdateFolding(uint32_t crc,
                                                                     const uint8_t* bytes,
                                                                     size_t count)
{
    // 1. Four lanes of 16 bytes, the register folded into the first bytes.
    auto load = [](const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(bytes + 16);
    __m128i x2 = load(bytes + 32);
    __m128i x3 = load(bytes + 48);
    bytes += 64;
    count -= 64;
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(FOLD512_LO), static_cast<long long>(FOLD512_HI));
    while (count >= 64) {
        x0 = _mm_xor_si128(Fold(x0, k512), load(bytes));
        x1 = _mm_xor_si128(Fold(x1, k512), load(bytes + 16));
        x2 = _mm_xor_si128(Fold(x2, k512), load(bytes + 32));
        x3 = _mm_xor_si128(Fold(x3, k512), load(bytes + 48));
        bytes += 64;
        count -= 64;
    }
    // 2. Lanes into one, then whole chunks one by one and the rest.
    return FinishFolding(FoldInto(FoldInto(FoldInto(x0, x1), x2), x3), bytes, count);
}

// The same with 256-bit carry-less multiplication: eight lanes of 16 bytes in four registers,
// 128 bytes a round, each lane folded over 1024 bits. Twice the bytes per multiplication of
// the form above, and four independent chains hide the multiplication's latency. count >= 128.
// (Written out: a helper returning a 256-bit value would change the calling convention.)
#define CRC32_LOAD256(p) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
#define CRC32_FOLD256(y, p)                                                          \
    y = _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(y, k1024, 0x00),  \
                                          _mm256_clmulepi64_epi128(y, k1024, 0x11)), \
                         CRC32_LOAD256(p))

__attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1"))) uint32_t Crc32UpdateWide(
    uint32_t crc, const uint8_t* bytes, size_t count)
{
    __m256i y0 = _mm256_xor_si256(CRC32_LOAD256(bytes),
                                  _mm256_setr_epi32(static_cast<int>(crc), 0, 0, 0, 0, 0, 0, 0));
    __m256i y1 = CRC32_LOAD256(bytes + 32);
    __m256i y2 = CRC32_LOAD256(bytes + 64);
    __m256i y3 = CRC32_LOAD256(bytes + 96);
    bytes += 128;
    count -= 128;
    const __m256i k1024 =
        _mm256_set_epi64x(static_cast<long long>(FOLD1024_LO), static_cast<long long>(FOLD1024_HI),
                          static_cast<long long>(FOLD1024_LO), static_cast<long long>(FOLD1024_HI));
    while (count >= 128) {
        CRC32_FOLD256(y0, bytes);
        CRC32_FOLD256(y1, bytes + 32);
        CRC32_FOLD256(y2, bytes + 64);
        CRC32_FOLD256(y3, bytes + 96);
        bytes += 128;
        count -= 128;
    }
    // The eight lanes into one, in the order of the input.
    __m128i x = _mm256_castsi256_si128(y0);
    x = FoldInto(x, _mm256_extracti128_si256(y0, 1));
    x = FoldInto(x, _mm256_castsi256_si128(y1));
    x = FoldInto(x, _mm256_extracti128_si256(y1, 1));
    x = FoldInto(x, _mm256_castsi256_si128(y2));
    x = FoldInto(x, _mm256_extracti128_si256(y2, 1));
    x = FoldInto(x, _mm256_castsi256_si128(y3));
    x = FoldInto(x, _mm256_extracti128_si256(y3, 1));
    return FinishFolding(x, bytes, count);
}

#undef CRC32_LOAD256
#undef CRC32_FOLD256

bool HaveFolding()
{
    static const bool have = (__builtin_cpu_init(),
                              __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"));
    return have;
}

bool HaveWideFolding()
{
    static const bool have =
        HaveFolding() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
    return have;
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, size_t count)
{
    if (count >= 256 && HaveWideFolding()) return Crc32UpdateWide(crc, bytes, count);
    if (count >= 128 && HaveFolding()) return Crc32UpdateFolding(crc, bytes, count);
    return Crc32UpdatePortable(crc, bytes, count);
}
#else
uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, size_t count)
{
    return Crc32UpdatePortable(crc, bytes, count);
}
#endif
