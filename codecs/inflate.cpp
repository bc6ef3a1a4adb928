// Inflate (RFC 1951): stored, fixed-code and dynamic-code blocks decoded through the context's
// DecodeWindow, which is handed to WriteOutput each time it fills. Both variants cycle through
// all 64 KiB of it: Deflate64 needs them as history; Inflate's history is 32 KiB, so the 32 KiB
// after its output position are free, and its fast copies may store past the end of a match
// (see CopyOverrunning). The member's bit state, window position (`windowPos` is always below
// 65536 between steps) and packed tables live in an InflateState on the decoder's stack; the fixed-code tables are built once, on first need,
// and shared read-only by every decode until ReleaseFixedTables.
//
// End of input: once the member's bytes are used up TakeByte gives -1, which enters the bit
// buffer as one bits ("filler"). Lookups may look at filler bits, but a member that drops any
// of them has run past its data and is invalid (BadData); that also bounds every loop by the
// input. An output routine that says stop ends the decode at the next hand-out.
#include "codecs/inflate.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>

#include "codecs/byte_loads.h"
#include "codecs/codec_io.h"
#include "codecs/codec_test_seams.h"
#include "codecs/huff_table.h"
#include "codecs/packed_table.h"

namespace {

// Length bases and extra bits of symbols 257..287; 286 and 287 decode as invalid (99).
constexpr uint16_t DeflateLengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                            17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                            99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint16_t DeflateLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                             3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Distance bases and extra bits of symbols 0..31; 30 and 31 hold base 0 and no extra s.bits.
constexpr uint16_t DeflateDistanceBase[32] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
constexpr uint16_t DeflateDistanceExtra[32] = {0,  0,  0,  0,  1,  1,  2,  2,  3, 3, 4,
                                               4,  5,  5,  6,  6,  7,  7,  8,  8, 9, 9,
                                               10, 10, 11, 11, 12, 12, 13, 13, 0, 0};
constexpr uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
static_assert(DeflateLengthBase[285 - 257] == 258 && DeflateDistanceBase[29] == 24577);

// Deflate64 (method 9): a 64 KiB window; length code 285 takes 16 extra bits on base 3, and
// distance codes 30 and 31 take 14 extra bits on 32769 and 49153. Symbol 285's entry carries
// base 0 and no extra bits, which no other length entry has (IsLongLength): the decoders read
// its 16 bits themselves, as the table's Op cannot say 16 extra bits.
constexpr uint16_t Deflate64LengthBase[31] = {3,  4,   5,   6,   7,   8,   9,  10, 11, 13, 15,
                                              17, 19,  23,  27,  31,  35,  43, 51, 59, 67, 83,
                                              99, 115, 131, 163, 195, 227, 0,  0,  0};
constexpr uint16_t Deflate64LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                               3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
constexpr uint16_t Deflate64DistanceBase[32] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint16_t Deflate64DistanceExtra[32] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                 4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr unsigned LONG_LENGTH_BASE = 3;
constexpr int LONG_LENGTH_BITS = 16;

// The two members of the family, as template arguments: everything else is shared.
// WINDOW: the bytes of DecodeWindow the output cycles through (a power of two, handed out each
// time it fills); HISTORY: the farthest a distance reaches.
struct ClassicDeflate {
    static constexpr unsigned WINDOW = DECODE_WINDOW_CAPACITY;
    static constexpr unsigned HISTORY = DECODE_WINDOW_SIZE;
    static constexpr bool LONG_CODES = false;
    static constexpr const uint16_t* LENGTH_BASE = DeflateLengthBase;
    static constexpr const uint16_t* LENGTH_EXTRA = DeflateLengthExtra;
    static constexpr const uint16_t* DISTANCE_BASE = DeflateDistanceBase;
    static constexpr const uint16_t* DISTANCE_EXTRA = DeflateDistanceExtra;
    static constexpr unsigned FIXED_DISTANCES = 30;  // codes 30 and 31 take no part
    static constexpr int MAX_DISTANCE_EXTRA = 13;
};
struct Deflate64 {
    static constexpr unsigned WINDOW = 65536;
    static constexpr unsigned HISTORY = 65536;
    static constexpr bool LONG_CODES = true;
    static constexpr const uint16_t* LENGTH_BASE = Deflate64LengthBase;
    static constexpr const uint16_t* LENGTH_EXTRA = Deflate64LengthExtra;
    static constexpr const uint16_t* DISTANCE_BASE = Deflate64DistanceBase;
    static constexpr const uint16_t* DISTANCE_EXTRA = Deflate64DistanceExtra;
    static constexpr unsigned FIXED_DISTANCES = 32;
    static constexpr int MAX_DISTANCE_EXTRA = 14;
};
static_assert(Deflate64::WINDOW <= DECODE_WINDOW_CAPACITY);
static_assert(ClassicDeflate::WINDOW <= DECODE_WINDOW_CAPACITY &&
              ClassicDeflate::WINDOW - ClassicDeflate::HISTORY >= 258 + 64);

// Bytes past the end of a match that a fast-loop copy may overwrite: the bytes after the output
// position that no distance reaches any more (they are older than the history), or none.
constexpr unsigned OVERRUN_BYTES = 16;
template <typename V>
constexpr unsigned OVERRUN_ROOM = V::WINDOW - V::HISTORY >= 258 + 64 ? OVERRUN_BYTES : 0;

// Length code 285 of Deflate64, whose 16 extra bits the decoders take themselves.
template <typename V>
inline bool IsLongLength(const HuffEntry& e)
{
    return V::LONG_CODES && e.Op == 0 && e.Value == 0;
}

// Lookup widths asked of the builder.
constexpr int DYNAMIC_LITERAL_BITS = 9;
constexpr int DYNAMIC_DISTANCE_BITS = 6;
constexpr int CODE_LENGTH_BITS = 7;
constexpr int FIXED_LITERAL_BITS = 7;
constexpr int FIXED_DISTANCE_BITS = 5;

// The block's two codes as packed tables for the fast loop and the checked path.
constexpr int PACKED_LITERAL_BITS = 10;
constexpr int PACKED_DISTANCE_BITS = 8;
// With room for the sub-tables of the longer codes: a complete code's sub-table of w index bits
// holds at least w + 1 codes, so w <= 5 (literal/length codes of up to 15 bits) needs at most
// 2^5 / 6 entries per code of the 288, and w <= 7 (distance) 2^7 / 8 per code of the 32. An
// incomplete distance code may need more; its codes without room are walked.
constexpr uint32_t PACKED_LITERAL_ENTRIES = (uint32_t{1} << PACKED_LITERAL_BITS) + 288 * 32 / 6;
constexpr uint32_t PACKED_DISTANCE_ENTRIES = (uint32_t{1} << PACKED_DISTANCE_BITS) + 32 * 128 / 8;

// The fixed-code tables and their packed forms: built once under fixedMutex, read-only after.
struct FixedCodes {
    HuffTable literal = nullptr;
    int literalBits = 0;
    HuffTable distance = nullptr;
    int distanceBits = 0;
    uint32_t packedLiteral[uint32_t{1} << PACKED_LITERAL_BITS];
    uint32_t packedDistance[uint32_t{1} << PACKED_DISTANCE_BITS];
};
std::mutex fixedMutex;
template <typename V>
std::atomic<FixedCodes*> fixedCodes{nullptr};

// Bit state of the member: `BitBuffer` holds `BitCount` bits, least significant first; the top
// fillerBits of them came from the end marker. overrun: a drop took filler bits.
struct BitState {
    uint64_t BitBuffer = 0;
    int BitCount = 0;
    int fillerBits = 0;
    bool overrun = false;
};

// One member's decode: its context, bit state and window position, the packed tables of the
// current dynamic block, the packed tables the fast loop reads (those, or the fixed code's),
// and what the output routine said last.
struct InflateState {
    DecodeContext& in;
    uint8_t* const window;
    BitState bits;
    unsigned windowPos = 0;
    bool slowOnly = false;
    DecodeResult output = DecodeResult::Ok;
    const uint32_t* fastLiteral = nullptr;
    const uint32_t* fastDistance = nullptr;
    uint32_t packedLiteral[PACKED_LITERAL_ENTRIES];
    uint32_t packedDistance[PACKED_DISTANCE_ENTRIES];

    explicit InflateState(DecodeContext& context) : in(context), window(context.DecodeWindow) {}
    bool Stopped() const { return output != DecodeResult::Ok; }
};

inline uint64_t Mask(unsigned n) { return (uint64_t{1} << n) - 1; }

// Need n bits (n <= 56): take bytes until BitCount reaches n; the end marker enters as ones.
inline void NeedBits(InflateState& s, int n)
{
    while (s.bits.BitCount < n) {
        int c = TakeByte(s.in);
        if (c < 0) {
            s.bits.BitBuffer |= ~uint64_t{0} << s.bits.BitCount;
            s.bits.fillerBits += 8;
        } else {
            s.bits.BitBuffer |= static_cast<uint64_t>(c) << s.bits.BitCount;
        }
        s.bits.BitCount += 8;
    }
}

inline void DropBits(InflateState& s, int n)
{
    if (n > s.bits.BitCount - s.bits.fillerBits) s.bits.overrun = true;
    s.bits.BitBuffer >>= n;
    s.bits.BitCount -= n;
    if (s.bits.fillerBits > s.bits.BitCount) s.bits.fillerBits = s.bits.BitCount;
}

// Need n bits, take them as a number, drop them.
inline unsigned TakeBits(InflateState& s, int n)
{
    NeedBits(s, n);
    unsigned value = static_cast<unsigned>(s.bits.BitBuffer & Mask(n));
    DropBits(s, n);
    return value;
}

// Hands the full window to the output routine; a stop is kept for the loops to see.
template <typename V>
inline void HandOutWindow(InflateState& s)
{
    DecodeResult result = WriteOutput(s.in, s.window, V::WINDOW, 0);
    if (result != DecodeResult::Ok) s.output = result;
    s.windowPos = 0;
}

template <typename V>
inline void PutByte(InflateState& s, uint8_t value)
{
    s.window[s.windowPos++] = value;
    if (s.windowPos == V::WINDOW) HandOutWindow<V>(s);
}

// Copies len bytes from src to dst (src <= dst, no window end inside) as if one byte at a time,
// so that a gap shorter than len repeats the bytes just written.
inline void CopyForward(uint8_t* dst, const uint8_t* src, unsigned len)
{
    size_t gap = static_cast<size_t>(dst - src);
    if (gap == 0) return;  // every byte copies onto itself
    if (gap >= len) {
        std::memcpy(dst, src, len);
        return;
    }
    if (gap == 1) {
        std::memset(dst, *src, len);
        return;
    }
    // The bytes from src on repeat with period gap: copy runs of whole periods, each as long as
    // everything written so far, so every run reads only finished bytes.
    uint8_t* end = dst + len;
    while (dst < end) {
        size_t run = static_cast<size_t>(dst - src);
        if (run > static_cast<size_t>(end - dst)) run = static_cast<size_t>(end - dst);
        std::memcpy(dst, src, run);
        dst += run;
    }
}

// Copies one chunk inside the window as if forward one byte at a time (no window end inside).
inline void CopyChunk(uint8_t* window, unsigned to, unsigned from, unsigned len)
{
    if (from < to) {
        CopyForward(window + to, window + from, len);
    } else if (from > to) {
        std::memmove(window + to, window + from, len);  // source ahead: a forward copy is a move
    }
}

// A match through the window with the hand-out at its end: chunks stop where source or
// destination reaches the end of the window.
template <typename V>
void CopyMatch(InflateState& s, unsigned distance, unsigned length)
{
    uint8_t* window = s.window;
    unsigned from = (s.windowPos + V::WINDOW - distance) & (V::WINDOW - 1);
    while (length > 0) {
        unsigned chunk = length;
        if (chunk > V::WINDOW - from) chunk = V::WINDOW - from;
        if (chunk > V::WINDOW - s.windowPos) chunk = V::WINDOW - s.windowPos;
        CopyChunk(window, s.windowPos, from, chunk);
        s.windowPos += chunk;
        from += chunk;
        length -= chunk;
        if (s.windowPos == V::WINDOW) HandOutWindow<V>(s);
        if (from == V::WINDOW) from = 0;
    }
}

// Looks a symbol up, needing bits before each level; null for an invalid code.
const HuffEntry* DecodeSymbol(InflateState& s, HuffTable table, int width)
{
    NeedBits(s, width);
    const HuffEntry* e = &table[s.bits.BitBuffer & Mask(width)];
    while (e->Op > OP_LITERAL) {
        if (e->Op == OP_INVALID) return nullptr;
        DropBits(s, e->Bits);
        int sub = e->Op - 16;
        NeedBits(s, sub);
        e = &e->Next[s.bits.BitBuffer & Mask(sub)];
    }
    DropBits(s, e->Bits);
    return e;
}

// The HuffTables of a block's codes, for the walks of the packed tables' PACKED_WALK entries.
// A dynamic block's are built from its lengths on first need (BuildWalkTables; many blocks
// never walk) and released with the BlockCodes; the fixed codes' are shared. distance null
// once built: the block has no distance code.
struct BlockCodes {
    HuffTable literal = nullptr;
    int literalBits = 0;
    HuffTable distance = nullptr;
    int distanceBits = 0;
    const unsigned* lengths = nullptr;  // not null: the tables are still to be built from these
    unsigned literalCount = 0;
    unsigned distanceCount = 0;
    bool owned = false;

    BlockCodes() = default;
    BlockCodes(const BlockCodes&) = delete;
    BlockCodes& operator=(const BlockCodes&) = delete;
    ~BlockCodes()
    {
        if (owned) {
            FreeHuffTable(distance);
            FreeHuffTable(literal);
        }
    }
};

// Builds a dynamic block's HuffTables from its lengths (which the packed builder found
// valid); false when out of memory.
template <typename V>
[[gnu::noinline]] bool BuildWalkTables(BlockCodes& codes)
{
    const unsigned* const lengths = codes.lengths;
    codes.lengths = nullptr;
    codes.owned = true;
    codes.literalBits = DYNAMIC_LITERAL_BITS;
    HuffResult result = BuildHuffTable(lengths, codes.literalCount, 257, V::LENGTH_BASE,
                                       V::LENGTH_EXTRA, &codes.literal, &codes.literalBits);
    if (result == HUFF_NO_MEMORY) return false;
    codes.distanceBits = DYNAMIC_DISTANCE_BITS;
    result = BuildHuffTable(lengths + codes.literalCount, codes.distanceCount, 0, V::DISTANCE_BASE,
                            V::DISTANCE_EXTRA, &codes.distance, &codes.distanceBits);
    return result != HUFF_NO_MEMORY;
}

enum class Step { Continue, EndOfBlock, Invalid, NoMemory };

// The sub-table entry that a link p leads to by the bits in buffer (which p's own bits still
// lead), or PACKED_WALK when p is no link.
inline uint32_t SubEntry(const uint32_t* table, uint32_t p, uint64_t buffer)
{
    if (!PackedLink(p)) return PACKED_WALK;
    return table[PackedValue(p) + ((buffer >> PackedDrop(p)) & Mask(PackedLinkBits(p)))];
}

// The entry of the code the next bits hold by the checked path, as one entry whose drop count
// runs from the first bit (a sub-table's entry takes the link's bits as well), or PACKED_WALK.
inline uint32_t CheckedEntry(InflateState& s, const uint32_t* table, int width)
{
    NeedBits(s, width);
    const uint32_t p = table[s.bits.BitBuffer & Mask(static_cast<unsigned>(width))];
    if (!PackedLink(p)) return p;
    NeedBits(s, PackedDropCount(p) + static_cast<int>(PackedLinkBits(p)));
    const uint32_t q = SubEntry(table, p, s.bits.BitBuffer);
    return q == PACKED_WALK ? PACKED_WALK : q + PackedDrop(p);
}

// Takes a packed entry's code and extra bits by the checked path: the extra bits as a number
// (they follow the code bits; none for a literal or the end of block).
inline unsigned TakePacked(InflateState& s, uint32_t p)
{
    const int drop = PackedDropCount(p);
    const unsigned op = PackedOp(p) < OP_END_OF_BLOCK ? PackedOp(p) : 0;
    NeedBits(s, drop);
    const unsigned extra =
        static_cast<unsigned>((s.bits.BitBuffer >> (static_cast<unsigned>(drop) - op)) & Mask(op));
    DropBits(s, drop);
    return extra;
}

// One literal, match or end of block by the checked path: through the packed tables, walking
// the HuffTables for their PACKED_WALK entries.
template <typename V>
Step DecodeOneSymbol(InflateState& s, BlockCodes& codes)
{
    // 1. Literal/length symbol.
    const uint32_t p = CheckedEntry(s, s.fastLiteral, PACKED_LITERAL_BITS);
    unsigned length;
    if (p != PACKED_WALK) {
        const unsigned extra = TakePacked(s, p);
        if (s.bits.overrun) return Step::Invalid;
        // 2. Literal.
        if (PackedOp(p) == OP_LITERAL) {
            PutByte<V>(s, static_cast<uint8_t>(PackedValue(p)));
            return Step::Continue;
        }
        // 3. End of block.
        if (PackedOp(p) == OP_END_OF_BLOCK) return Step::EndOfBlock;
        length = PackedValue(p) + extra;
    } else {
        if (codes.lengths != nullptr && !BuildWalkTables<V>(codes)) return Step::NoMemory;
        const HuffEntry* e = DecodeSymbol(s, codes.literal, codes.literalBits);
        if (e == nullptr || s.bits.overrun) return Step::Invalid;
        if (e->Op == OP_LITERAL) {
            PutByte<V>(s, static_cast<uint8_t>(e->Value));
            return Step::Continue;
        }
        if (e->Op == OP_END_OF_BLOCK) return Step::EndOfBlock;
        length = IsLongLength<V>(*e) ? LONG_LENGTH_BASE + TakeBits(s, LONG_LENGTH_BITS)
                                     : e->Value + TakeBits(s, e->Op);
    }
    // 4. Distance.
    const uint32_t d = CheckedEntry(s, s.fastDistance, PACKED_DISTANCE_BITS);
    unsigned dist;
    if (d != PACKED_WALK) {
        dist = PackedValue(d) + TakePacked(s, d);
    } else {
        if (codes.lengths != nullptr && !BuildWalkTables<V>(codes)) return Step::NoMemory;
        if (codes.distance == nullptr) return Step::Invalid;
        const HuffEntry* e = DecodeSymbol(s, codes.distance, codes.distanceBits);
        if (e == nullptr) return Step::Invalid;
        dist = e->Value + TakeBits(s, e->Op);
    }
    if (s.bits.overrun) return Step::Invalid;
    // 5. Copy through the window.
    CopyMatch<V>(s, dist, length);
    return Step::Continue;
}

// Margin: the checked path takes the next symbol, as the margins stand; Checked: the checked
// path takes it whatever the margins (a Deflate64 length code 285).
enum class Fast { Margin, Checked, EndOfBlock, Invalid, NoMemory };

// Piece copies through a register: each reads its whole source before writing.
inline void Copy16(uint8_t* dst, const uint8_t* src)
{
    uint8_t piece[16];
    std::memcpy(piece, src, 16);
    std::memcpy(dst, piece, 16);
}
template <typename Word>
inline void CopyEnds(uint8_t* dst, const uint8_t* src, unsigned length)
{
    // Two pieces, from the start and ending at the end; they cover lengths up to twice the
    // piece (the middle bytes get the same values twice).
    Word head, tail;
    std::memcpy(&head, src, sizeof head);
    std::memcpy(&tail, src + length - sizeof tail, sizeof tail);
    std::memcpy(dst, &head, sizeof head);
    std::memcpy(dst + length - sizeof tail, &tail, sizeof tail);
}

// Copies length bytes between ranges that do not overlap.
inline void CopyApart(uint8_t* dst, const uint8_t* src, unsigned length)
{
    if (length >= 16) {
        const unsigned last = length - 16;
        for (unsigned i = 0; i < last; i += 16) Copy16(dst + i, src + i);
        Copy16(dst + last, src + last);
    } else if (length >= 8) {
        CopyEnds<uint64_t>(dst, src, length);
    } else if (length >= 4) {
        CopyEnds<uint32_t>(dst, src, length);
    } else if (length >= 2) {
        CopyEnds<uint16_t>(dst, src, length);
    } else if (length == 1) {
        *dst = *src;
    }
}

// A match as for CopyNear, with distance at least 16 and 16 more window bytes after its end:
// 16-byte pieces may run past the end, and the 16 bytes there (the oldest history, which a
// later match may still read) are put back afterwards, so that no test on the length stands
// in the way. Every piece reads bytes at least 16 behind it, all before the end of the match.
inline void CopySpilling(uint8_t* dst, unsigned distance, unsigned length)
{
    const uint8_t* src = dst - distance;
    uint8_t kept[16];
    std::memcpy(kept, dst + length, 16);
    Copy16(dst, src);
    for (unsigned i = 16; i < length; i += 16) Copy16(dst + i, src + i);
    std::memcpy(dst + length, kept, 16);
}

// Distances from which CopySpilling serves. Below it the whole-piece loads would mostly read
// bytes just written by several smaller stores, which the processor cannot forward (binary
// data with short records loses that way); measured.
constexpr unsigned SPILL_DISTANCE = 32;

// A match whose source and destination both lie inside the window before its end (1 <=
// distance <= pos, pos + length at most the window size). Copies as if one byte at a time but
// in pieces where the distance allows: a piece reads only bytes at least its own size behind
// it, which are final. Nothing past pos + length is left changed: those bytes are the oldest
// history. roomAfter: 16 window bytes follow the match, for CopySpilling.
[[gnu::aligned(64)]] inline void CopyNear(uint8_t* dst, unsigned distance, unsigned length,
                                          bool roomAfter = false)
{
    const uint8_t* src = dst - distance;
    if (distance >= SPILL_DISTANCE && roomAfter) {
        CopySpilling(dst, distance, length);
        return;
    }
    if (distance >= 16 && length >= 16) {
        // The final piece ends exactly at the end of the match (it may rewrite a few bytes of
        // the previous one with the same values).
        uint8_t* const last = dst + length - 16;
        while (dst < last) {
            Copy16(dst, src);
            dst += 16;
            src += 16;
        }
        Copy16(last, last - distance);
        return;
    }
    if (distance >= length) {
        CopyApart(dst, src, length);  // the short matches of binary data land here
        return;
    }
    if (distance >= 8) {
        uint8_t* const last = dst + length - 8;
        uint64_t piece;
        while (dst < last) {
            std::memcpy(&piece, src, 8);
            std::memcpy(dst, &piece, 8);
            dst += 8;
            src += 8;
        }
        std::memcpy(&piece, last - distance, 8);
        std::memcpy(last, &piece, 8);
        return;
    }
    if (distance == 1) {
        std::memset(dst, *src, length);
        return;
    }
    // Distances 2..7: the output repeats with every multiple of the distance as well, so once
    // the first `period` bytes (the smallest multiple of at least 8) stand, the rest copies in
    // 8-byte pieces from period bytes back. Needs length >= period + 8, so that the final
    // piece reads from inside the match.
    const unsigned period = distance * ((8 + distance - 1) / distance);
    if (length >= period + 8) {
        for (unsigned i = 0; i < period; ++i) dst[i] = src[i];
        uint8_t* const last = dst + length - 8;
        uint8_t* to = dst + period;
        uint64_t piece;
        while (to < last) {
            std::memcpy(&piece, to - period, 8);
            std::memcpy(to, &piece, 8);
            to += 8;
        }
        std::memcpy(&piece, last - period, 8);
        std::memcpy(last, &piece, 8);
        return;
    }
    for (unsigned i = 0; i < length; ++i) dst[i] = src[i];
}

// Little-endian store of 8 bytes (the counterpart of Load64).
inline void Store64(uint8_t* p, uint64_t value)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, sizeof value);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// For distances 1..7: the low `distance` bytes of a word (mask), the factor that repeats them
// over all 8 bytes (the shifted copies occupy separate bytes, so the product is their OR,
// truncated to 64 bits), and the largest multiple of the distance up to 8 (stride).
struct Pattern {
    uint64_t mask;
    uint64_t spread;
    unsigned stride;
};
constexpr Pattern MakePattern(unsigned distance)
{
    uint64_t spread = 0;
    for (unsigned shift = 0; shift < 64; shift += 8 * distance) spread |= uint64_t{1} << shift;
    return {(uint64_t{1} << (8 * distance)) - 1, spread, 8 - 8 % distance};
}
constexpr Pattern Patterns[8] = {{},
                                 MakePattern(1),
                                 MakePattern(2),
                                 MakePattern(3),
                                 MakePattern(4),
                                 MakePattern(5),
                                 MakePattern(6),
                                 MakePattern(7)};
static_assert(Patterns[3].spread == 0x0001000001000001u && Patterns[5].stride == 5);

// A match (1 <= distance <= pos) whose copy may store anything in the OVERRUN_BYTES after its
// end (OVERRUN_ROOM): whole pieces with no test on the length but the loop's, so
// that the short matches take one branch on the distance and one on the length.
//  - distance >= 16: 16-byte pieces, each reading bytes at least 16 behind it (final ones);
//  - 8..15: 8-byte pieces likewise;
//  - 1..7: the distance's bytes repeated over a word (final bytes: the word loads 8 bytes
//    from the source but keeps only the distance's), stored at strides of a multiple of the
//    distance, so that every store writes the pattern in its right phase.
[[gnu::always_inline]] inline void CopyOverrunning(uint8_t* dst, unsigned distance, unsigned length)
{
    const uint8_t* src = dst - distance;
    uint8_t* const end = dst + length;
    if (distance >= 16) {
        do {
            Copy16(dst, src);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else if (distance >= 8) {
        do {
            Store64(dst, Load64(src));
            dst += 8;
            src += 8;
        } while (dst < end);
    } else {
        const Pattern& pattern = Patterns[distance];
        const uint64_t piece = (Load64(src) & pattern.mask) * pattern.spread;
        const unsigned stride = pattern.stride;
        // Two stores a turn; the last turn starts before the end, so it stores at most
        // stride + 7 <= 15 bytes past it.
        do {
            Store64(dst, piece);
            Store64(dst + stride, piece);
            dst += 2 * stride;
        } while (dst < end);
    }
}

// Copies len bytes forward from src to dst where src lies ahead of dst (as one byte at a time,
// that is as a move). With src at least 8 ahead, 8-byte pieces only read bytes not yet
// overwritten; the final piece ends exactly at the end of both ranges.
inline void CopyAhead(uint8_t* dst, const uint8_t* src, unsigned len)
{
    if (src - dst < 8 || len < 8) {
        std::memmove(dst, src, len);
        return;
    }
    uint64_t piece;
    for (unsigned i = 0; i + 8 < len; i += 8) {
        std::memcpy(&piece, src + i, 8);
        std::memcpy(dst + i, &piece, 8);
    }
    std::memcpy(&piece, src + len - 8, 8);
    std::memcpy(dst + len - 8, &piece, 8);
}

// The matches the fast loop leaves aside: a source that starts ahead of the destination (near
// the window end, continuing from its start), distance 0 (bytes copy onto themselves) and a
// destination that crosses the window end (handed out on the way). Returns the new position.
template <typename V>
[[gnu::noinline]] unsigned CopyFar(InflateState& s, unsigned pos, unsigned distance,
                                   unsigned length)
{
    uint8_t* const window = s.window;
    if (distance > pos && pos + length <= V::WINDOW) {
        const unsigned from = pos + V::WINDOW - distance;
        if (from - pos >= length && from + length <= V::WINDOW) {
            CopyApart(window + pos, window + from, length);  // the usual case: one piece
            return pos + length;
        }
        const unsigned first = V::WINDOW - from < length ? V::WINDOW - from : length;
        CopyAhead(window + pos, window + from, first);
        CopyNear(window + pos + first, pos + first, length - first);
        return pos + length;
    }
    s.windowPos = pos;
    CopyMatch<V>(s, distance, length);
    return s.windowPos;
}

// Refills the bit buffer to 56..63 bits: ORs in 8 bytes and counts only the whole bytes that
// fit (the bits above the count are not valid until counted).
inline void Refill(uint64_t& buffer, int& count, const uint8_t*& next)
{
    buffer |= Load64(next) << count;
    next += (63 - count) >> 3;
    count |= 56;
}

// Follows links from e down to a leaf, dropping each level's bits; null for an invalid code.
inline const HuffEntry* WalkToLeaf(const HuffEntry* e, uint64_t& buffer, int& count)
{
    unsigned op = e->Op;
    while (op > OP_LITERAL) {
        if (op == OP_INVALID) return nullptr;
        buffer >>= e->Bits;
        count -= e->Bits;
        e = &e->Next[buffer & Mask(op - 16)];
        op = e->Op;
    }
    return e;
}

// The block's two codes as decoder-private packed tables (packed_table.h) for the fast loop,
// wider than the HuffTable's first level so that most codes take one lookup, and a fifth of a
// HuffEntry's cache footprint; their PACKED_WALK entries are resolved by walking the HuffTable
// from the same bits. Built straight from the lengths for every dynamic block, into the
// InflateState (the HuffTables only on first need); the fixed code is packed once, with its
// tables.

constexpr int64_t INPUT_MARGIN = 8;
constexpr int ROUND_LITERALS = 4;
constexpr unsigned LITERAL_MARGIN = ROUND_LITERALS;
// The most one round drops: packed literals, or a match (15 + 5 + 15 + 13, or 14 distance bits
// with Deflate64; its length code 285 goes to the checked path).
template <typename V>
constexpr int ROUND_BITS = ROUND_LITERALS* PACKED_LITERAL_BITS > 35 + V::MAX_DISTANCE_EXTRA
                               ? ROUND_LITERALS* PACKED_LITERAL_BITS
                               : 35 + V::MAX_DISTANCE_EXTRA;
static_assert(ROUND_BITS<ClassicDeflate> == 48);
static_assert(ROUND_BITS<Deflate64> <= 56 && 64 - ROUND_BITS<Deflate64> >= PACKED_LITERAL_BITS);

// The fast literal/match loop. Margins, checked before each round: 8 member bytes readable in
// the input block, for one 8-byte refill that takes at most 7 of them and tops the bit buffer
// up to 56..63 bits, and room for 4 literals in the window. A round is up to four packed
// literals (at most 40 bits: a packed literal code fits the packed width), one walked literal
// (15), the end of the block, or one match: a literal/length code (15) and 5 length bits, a
// distance code (15) and 13 distance bits, 48 bits (ROUND_BITS) in all. A match that would
// cross the window end goes through the checked copy, which hands the window out; one that
// ends on it, or literals that fill it, leave the hand-out to the end of the round.
// A refill puts real input bits in all 64 bits of the buffer, and a round drops at most 48 of
// them, so every lookup in the round sees at least 16 real bits, more than a packed index:
// each round looks the next literal/length code up before its refill (and a match before its
// copy), so that the lookup overlaps them. The bits above `count` are always the next input
// bits (a refill ORs in the same bytes at the same place).
// Near the end of the input block the last bytes enter one at a time; rounds then go on while
// ROUND_BITS are counted, and each looks its code up afresh (the bits above the count are
// zeros there).
// The bit state lives in locals here and is written back on every exit, with the input
// position moved past the bytes taken into the bit buffer.
// Aligned to a cache line, as is CopyNear: where their branch targets fall otherwise moves with
// every change elsewhere in the file, and the speed with it (measured: 4 % on Deflate64 text).
template <typename V>
[[gnu::noinline, gnu::aligned(64)]] Fast FastRounds(InflateState& s, BlockCodes& codes)
{
    const uint32_t* const fastLiteral = s.fastLiteral;
    const uint32_t* const fastDistance = s.fastDistance;
    constexpr uint64_t packedLiteralMask = (uint64_t{1} << PACKED_LITERAL_BITS) - 1;
    constexpr uint64_t packedDistanceMask = (uint64_t{1} << PACKED_DISTANCE_BITS) - 1;
    DecodeContext& in = s.in;
    const int64_t available = BytesAvailable(in);
    if (available < INPUT_MARGIN || s.windowPos > V::WINDOW - LITERAL_MARGIN ||
        s.bits.fillerBits != 0) {
        return Fast::Margin;
    }

    const uint8_t* const start = PeekBytes(in);
    const uint8_t* next = start;
    const uint8_t* const lastRound = next + (available - INPUT_MARGIN);  // the last 8-byte refill
    uint64_t buffer = s.bits.BitBuffer;
    int count = s.bits.BitCount;
    uint8_t* const window = s.window;
    unsigned pos = s.windowPos;
    Fast status = Fast::Margin;

    Refill(buffer, count, next);
    uint32_t p = fastLiteral[buffer & packedLiteralMask];  // the next literal/length code
    for (;;) {
        unsigned op = PackedOp(p);
        if (op == OP_LITERAL) {
            // Up to four packed literals (ROUND_LITERALS); a code of another kind waits for
            // the next round. Written out: a loop here costs more than it saves.
            buffer >>= PackedDrop(p);
            count -= PackedDropCount(p);
            window[pos++] = static_cast<uint8_t>(PackedValue(p));
            p = fastLiteral[buffer & packedLiteralMask];
            if (PackedLiteral(p)) {
                buffer >>= PackedDrop(p);
                count -= PackedDropCount(p);
                window[pos++] = static_cast<uint8_t>(PackedValue(p));
                p = fastLiteral[buffer & packedLiteralMask];
                if (PackedLiteral(p)) {
                    buffer >>= PackedDrop(p);
                    count -= PackedDropCount(p);
                    window[pos++] = static_cast<uint8_t>(PackedValue(p));
                    p = fastLiteral[buffer & packedLiteralMask];
                    if (PackedLiteral(p)) {
                        buffer >>= PackedDrop(p);
                        count -= PackedDropCount(p);
                        window[pos++] = static_cast<uint8_t>(PackedValue(p));
                        p = fastLiteral[buffer & packedLiteralMask];
                    }
                }
            }
        } else {
            unsigned length;
            if (op < OP_END_OF_BLOCK) {
                // A packed length: its extra bits follow its code bits and go with them.
                const uint64_t saved = buffer;
                buffer >>= PackedDrop(p);
                count -= static_cast<int>(PackedDrop(p));
                length = PackedValue(p) +
                         static_cast<unsigned>((saved >> (PackedDrop(p) - op)) & Mask(op));
            } else if (op == OP_END_OF_BLOCK) {
                buffer >>= PackedDrop(p);
                count -= static_cast<int>(PackedDrop(p));
                status = Fast::EndOfBlock;
                break;
            } else if (const uint32_t q = SubEntry(fastLiteral, p, buffer); q != PACKED_WALK) {
                // A code longer than the first level: the link's bits, then the sub-table's.
                buffer >>= PackedDrop(p);
                count -= PackedDropCount(p);
                const unsigned subOp = PackedOp(q);
                const uint64_t saved = buffer;
                buffer >>= PackedDrop(q);
                count -= PackedDropCount(q);
                if (subOp == OP_LITERAL) {
                    window[pos++] = static_cast<uint8_t>(PackedValue(q));
                    length = 0;
                } else if (subOp == OP_END_OF_BLOCK) {
                    status = Fast::EndOfBlock;
                    break;
                } else {
                    length = PackedValue(q) + static_cast<unsigned>(
                                                  (saved >> (PackedDrop(q) - subOp)) & Mask(subOp));
                }
            } else {
                [[maybe_unused]] const uint64_t before = buffer;
                [[maybe_unused]] const int countBefore = count;
                if (codes.lengths != nullptr && !BuildWalkTables<V>(codes)) {
                    status = Fast::NoMemory;
                    break;
                }
                const HuffEntry* e =
                    WalkToLeaf(&codes.literal[buffer & Mask(codes.literalBits)], buffer, count);
                if (e == nullptr) {
                    status = Fast::Invalid;
                    break;
                }
                if (IsLongLength<V>(*e)) {
                    // 16 extra bits do not fit the round: the checked path takes this code.
                    buffer = before;
                    count = countBefore;
                    status = Fast::Checked;
                    break;
                }
                op = e->Op;
                buffer >>= e->Bits;
                count -= e->Bits;
                if (op == OP_END_OF_BLOCK) {
                    status = Fast::EndOfBlock;
                    break;
                }
                if (op == OP_LITERAL) {
                    window[pos++] = static_cast<uint8_t>(e->Value);
                    length = 0;
                } else {
                    length = e->Value + static_cast<unsigned>(buffer & Mask(op));
                    buffer >>= op;
                    count -= static_cast<int>(op);
                }
            }
            if (length != 0) {
                unsigned dist;
                const uint32_t d = fastDistance[buffer & packedDistanceMask];
                op = PackedOp(d);
                if (op < OP_END_OF_BLOCK) {
                    const uint64_t saved = buffer;
                    buffer >>= PackedDrop(d);
                    count -= static_cast<int>(PackedDrop(d));
                    dist = PackedValue(d) +
                           static_cast<unsigned>((saved >> (PackedDrop(d) - op)) & Mask(op));
                } else if (const uint32_t q = SubEntry(fastDistance, d, buffer); q != PACKED_WALK) {
                    buffer >>= PackedDrop(d);
                    count -= PackedDropCount(d);
                    const unsigned subOp = PackedOp(q);
                    const uint64_t saved = buffer;
                    buffer >>= PackedDrop(q);
                    count -= PackedDropCount(q);
                    dist = PackedValue(q) +
                           static_cast<unsigned>((saved >> (PackedDrop(q) - subOp)) & Mask(subOp));
                } else {
                    // An invalid code, symbol 30 or 31, a code without room in the packed
                    // table, or no distance code at all.
                    if (codes.lengths != nullptr && !BuildWalkTables<V>(codes)) {
                        status = Fast::NoMemory;
                        break;
                    }
                    const HuffEntry* e =
                        codes.distance == nullptr
                            ? nullptr
                            : WalkToLeaf(&codes.distance[buffer & Mask(codes.distanceBits)], buffer,
                                         count);
                    if (e == nullptr) {
                        status = Fast::Invalid;
                        break;
                    }
                    op = e->Op;
                    buffer >>= e->Bits;
                    count -= e->Bits;
                    dist = e->Value + static_cast<unsigned>(buffer & Mask(op));
                    buffer >>= op;
                    count -= static_cast<int>(op);
                }
                p = fastLiteral[buffer & packedLiteralMask];
                // dist - 1 < pos: 1 <= dist <= pos.
                if (OVERRUN_ROOM<V> != 0 && dist - 1 < pos &&
                    pos + length + OVERRUN_ROOM<V> <= V::WINDOW) {
                    CopyOverrunning(window + pos, dist, length);
                    pos += length;
                } else if (dist - 1 < pos && pos + length <= V::WINDOW) {
                    CopyNear(window + pos, dist, length, pos + length + 16 <= V::WINDOW);
                    pos += length;
                } else {
                    pos = CopyFar<V>(s, pos, dist, length);
                }
            } else {
                p = fastLiteral[buffer & packedLiteralMask];
            }
        }
        // Round end: the margins for the next one.
        if (pos > V::WINDOW - LITERAL_MARGIN) {
            if (pos != V::WINDOW) break;
            s.windowPos = pos;
            HandOutWindow<V>(s);
            pos = 0;
            if (s.Stopped()) break;
        }
        if (next <= lastRound) {
            Refill(buffer, count, next);
            continue;
        }
        // The block's last bytes, one at a time.
        while (count < 56 && next < lastRound + INPUT_MARGIN) {
            buffer |= static_cast<uint64_t>(*next++) << count;
            count += 8;
        }
        if (count < ROUND_BITS<V>) break;
        p = fastLiteral[buffer & packedLiteralMask];
    }
    TakeBulk(in, static_cast<uint32_t>(next - start));
    s.bits.BitBuffer = buffer & Mask(static_cast<unsigned>(count));  // drop the partial byte
    s.bits.BitCount = count;
    s.windowPos = pos;
    return status;
}

// Fast rounds, going on past the end of each input block: the block's last few bytes and the
// next block's first ones enter the bit buffer through the byte-taking step (which loads the
// next block) when the buffer has room for all of them. Margin: the checked path must take
// the next symbol (window end, member end, a failed read, or no room).
template <typename V>
Fast DecodeFast(InflateState& s, BlockCodes& codes)
{
    DecodeContext& in = s.in;
    for (;;) {
        Fast status = FastRounds<V>(s, codes);
        if (status == Fast::Checked) return Fast::Margin;
        if (status != Fast::Margin || s.Stopped()) return status;
        if (s.bits.fillerBits != 0 || s.windowPos > V::WINDOW - LITERAL_MARGIN ||
            in.bufferLeft >= INPUT_MARGIN || in.compressedLeft - in.bufferLeft <= INPUT_MARGIN ||
            s.bits.BitCount + 8 * in.bufferLeft >= 56) {
            return Fast::Margin;
        }
        while (s.bits.BitCount < 56 && s.bits.fillerBits == 0) NeedBits(s, s.bits.BitCount + 1);
        if (s.bits.fillerBits != 0 || in.bufferLeft < INPUT_MARGIN) return Fast::Margin;
    }
}

// Decodes literals and matches until the end of the block with the packed tables in
// s.fastLiteral and s.fastDistance: Ok, BadData, NoMemory, or the output's stop.
template <typename V>
DecodeResult DecodeLiteralsAndMatches(InflateState& s, BlockCodes& codes)
{
    for (;;) {
        if (s.Stopped()) return s.output;
        if (!s.slowOnly) {
            Fast fast = DecodeFast<V>(s, codes);
            if (fast == Fast::EndOfBlock) return DecodeResult::Ok;
            if (fast == Fast::Invalid) return DecodeResult::BadData;
            if (fast == Fast::NoMemory) return DecodeResult::NoMemory;
            if (s.Stopped()) return s.output;
        }
        Step step = DecodeOneSymbol<V>(s, codes);
        if (step == Step::EndOfBlock) return DecodeResult::Ok;
        if (step == Step::Invalid) return DecodeResult::BadData;
        if (step == Step::NoMemory) return DecodeResult::NoMemory;
    }
}

template <typename V>
DecodeResult CopyStoredBlock(InflateState& s)
{
    DecodeContext& in = s.in;
    // 1. To the next byte boundary.
    DropBits(s, s.bits.BitCount & 7);
    // 2. LEN and its complement NLEN.
    unsigned length = TakeBits(s, 16);
    NeedBits(s, 16);
    unsigned complement = static_cast<unsigned>(s.bits.BitBuffer & 0xFFFF);
    if (complement != (~length & 0xFFFF)) return DecodeResult::BadData;
    DropBits(s, 16);
    if (s.bits.overrun) return DecodeResult::BadData;
    // 3. LEN bytes. Once the bit buffer is empty, whole runs are moved straight from the input
    // block, as many as the block, the member and the window allow.
    while (length > 0) {
        if (s.Stopped()) return s.output;
        if (s.bits.BitCount == 0 && !s.slowOnly) {
            uint32_t run = BytesAvailable(in);
            if (run > length) run = length;
            if (run > V::WINDOW - s.windowPos) run = V::WINDOW - s.windowPos;
            if (run > 0) {
                std::memcpy(s.window + s.windowPos, TakeBulk(in, run), run);
                s.windowPos += run;
                length -= run;
                if (s.windowPos == V::WINDOW) HandOutWindow<V>(s);
                continue;
            }
        }
        unsigned value = TakeBits(s, 8);
        if (s.bits.overrun) return DecodeResult::BadData;  // a filler byte never reaches the window
        PutByte<V>(s, static_cast<uint8_t>(value));
        --length;
    }
    return DecodeResult::Ok;
}

// The fixed codes, built on first need (another thread building them at the same time waits
// for the one build). Null with the builder's result when a build fails; the next call tries
// again.
template <typename V>
const FixedCodes* ObtainFixedCodes(HuffResult* failure)
{
    FixedCodes* codes = fixedCodes<V>.load(std::memory_order_acquire);
    if (codes != nullptr) return codes;
    std::lock_guard<std::mutex> lock(fixedMutex);
    codes = fixedCodes<V>.load(std::memory_order_relaxed);
    if (codes != nullptr) return codes;

    codes = new (std::nothrow) FixedCodes;
    if (codes == nullptr) {
        *failure = HUFF_NO_MEMORY;
        return nullptr;
    }
    unsigned lengths[288];
    for (int v = 0; v < 288; ++v) lengths[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
    codes->literalBits = FIXED_LITERAL_BITS;
    HuffResult result = BuildHuffTable(lengths, 288, 257, V::LENGTH_BASE, V::LENGTH_EXTRA,
                                       &codes->literal, &codes->literalBits);
    if (result == HUFF_COMPLETE) {
        for (unsigned v = 0; v < V::FIXED_DISTANCES; ++v) lengths[v] = 5;
        codes->distanceBits = FIXED_DISTANCE_BITS;
        result = BuildHuffTable(lengths, V::FIXED_DISTANCES, 0, V::DISTANCE_BASE, V::DISTANCE_EXTRA,
                                &codes->distance, &codes->distanceBits);
        if (result == HUFF_INCOMPLETE) result = HUFF_COMPLETE;  // 30 of 32 codes: as meant
    }
    if (result != HUFF_COMPLETE) {
        FreeHuffTable(codes->distance);
        FreeHuffTable(codes->literal);
        delete codes;
        *failure = result;
        return nullptr;
    }
    PackTable(codes->literal, codes->literalBits, PACKED_LITERAL_BITS, codes->packedLiteral);
    PackTable(codes->distance, codes->distanceBits, PACKED_DISTANCE_BITS, codes->packedDistance);
    fixedCodes<V>.store(codes, std::memory_order_release);
    return codes;
}

template <typename V>
DecodeResult DecodeFixedBlock(InflateState& s)
{
    // 1. The fixed tables, built on first need.
    HuffResult failure = HUFF_COMPLETE;
    const FixedCodes* codes = ObtainFixedCodes<V>(&failure);
    if (codes == nullptr) return AsDecodeResult(failure);
    // 2. Decode with them.
    BlockCodes walk;
    walk.literal = codes->literal;
    walk.literalBits = codes->literalBits;
    walk.distance = codes->distance;
    walk.distanceBits = codes->distanceBits;
    s.fastLiteral = codes->packedLiteral;
    s.fastDistance = codes->packedDistance;
    return DecodeLiteralsAndMatches<V>(s, walk);
}

// Decodes code lengths as step 3 of DecodeDynamicBlock does while the input block holds 8
// readable bytes of the member, with the bit state in locals as in the fast loop (a symbol and
// its repeat bits take at most 14 bits: one refill each). Goes on from *index and *previous
// and leaves them, and the bit state, where the checked loop takes over; a code that is not a
// plain symbol (the spare code of an incomplete-looking code) is left to that loop. BadData
// for a repeat past the end of the list.
DecodeResult ReadLengthsFast(InflateState& s, const uint32_t* table, unsigned* lengths,
                             unsigned total, unsigned* index, unsigned* previous)
{
    DecodeContext& in = s.in;
    const int64_t available = BytesAvailable(in);
    if (s.slowOnly || available < INPUT_MARGIN || s.bits.fillerBits != 0) {
        return DecodeResult::Ok;
    }
    const uint8_t* const start = PeekBytes(in);
    const uint8_t* next = start;
    const uint8_t* const lastRefill = next + (available - INPUT_MARGIN);
    uint64_t buffer = s.bits.BitBuffer;
    int count = s.bits.BitCount;
    const uint64_t mask = Mask(CODE_LENGTH_BITS);
    unsigned i = *index;
    unsigned last = *previous;
    DecodeResult result = DecodeResult::Ok;
    while (i < total && next <= lastRefill) {
        Refill(buffer, count, next);
        const uint32_t e = table[buffer & mask];
        if (!PackedLiteral(e)) break;
        buffer >>= PackedDrop(e);
        count -= PackedDropCount(e);
        const unsigned symbol = static_cast<uint8_t>(PackedValue(e));
        if (symbol < 16) {
            lengths[i++] = symbol;
            last = symbol;
            continue;
        }
        unsigned repeat;
        unsigned value = 0;
        if (symbol == 16) {
            repeat = 3 + static_cast<unsigned>(buffer & 3);
            buffer >>= 2;
            count -= 2;
            value = last;
        } else if (symbol == 17) {
            repeat = 3 + static_cast<unsigned>(buffer & 7);
            buffer >>= 3;
            count -= 3;
            last = 0;
        } else {
            repeat = 11 + static_cast<unsigned>(buffer & 127);
            buffer >>= 7;
            count -= 7;
            last = 0;
        }
        if (repeat > total - i) {
            result = DecodeResult::BadData;
            break;
        }
        while (repeat-- > 0) lengths[i++] = value;
    }
    TakeBulk(in, static_cast<uint32_t>(next - start));
    s.bits.BitBuffer = buffer & Mask(static_cast<unsigned>(count));
    s.bits.BitCount = count;
    *index = i;
    *previous = last;
    return result;
}

template <typename V>
DecodeResult DecodeDynamicBlock(InflateState& s)
{
    // 1. Counts of the three lists.
    const unsigned literalCount = TakeBits(s, 5) + 257;
    const unsigned distanceCount = TakeBits(s, 5) + 1;
    const unsigned codeLengthCount = TakeBits(s, 4) + 4;
    if (s.bits.overrun) return DecodeResult::BadData;

    // 2. The code-length code.
    unsigned lengths[288 + 32];
    for (unsigned i = 0; i < 19; ++i) lengths[CodeLengthOrder[i]] = 0;
    for (unsigned i = 0; i < codeLengthCount; ++i) lengths[CodeLengthOrder[i]] = TakeBits(s, 3);
    if (s.bits.overrun) return DecodeResult::BadData;
    // Its codes take at most 7 bits: the packed table holds them all, its PACKED_WALK entries
    // are the unused code space of a one-code code.
    uint32_t lengthCode[uint32_t{1} << CODE_LENGTH_BITS];
    bool empty = false;
    HuffResult result = BuildPackedTable(lengths, 19, 19, nullptr, nullptr, CODE_LENGTH_BITS,
                                         uint32_t{1} << CODE_LENGTH_BITS, lengthCode, &empty);
    if (result != HUFF_COMPLETE) return AsDecodeResult(result);
    if (empty) return DecodeResult::BadData;

    // 3. The literal/length and distance lengths as one list: fast while the input block
    // lasts, then checked.
    const unsigned total = literalCount + distanceCount;
    unsigned previous = 0;
    unsigned i = 0;
    if (ReadLengthsFast(s, lengthCode, lengths, total, &i, &previous) != DecodeResult::Ok) {
        return DecodeResult::BadData;
    }
    while (i < total) {
        NeedBits(s, CODE_LENGTH_BITS);
        const uint32_t e = lengthCode[s.bits.BitBuffer & Mask(CODE_LENGTH_BITS)];
        if (!PackedLiteral(e)) return DecodeResult::BadData;
        DropBits(s, PackedDropCount(e));
        if (s.bits.overrun) return DecodeResult::BadData;
        unsigned symbol = static_cast<uint8_t>(PackedValue(e));
        unsigned repeat;
        unsigned value;
        if (symbol < 16) {
            lengths[i++] = symbol;
            previous = symbol;
            continue;
        } else if (symbol == 16) {
            repeat = 3 + TakeBits(s, 2);
            value = previous;
        } else if (symbol == 17) {
            repeat = 3 + TakeBits(s, 3);
            value = 0;
            previous = 0;
        } else {
            repeat = 11 + TakeBits(s, 7);
            value = 0;
            previous = 0;
        }
        if (s.bits.overrun || repeat > total - i) return DecodeResult::BadData;
        while (repeat-- > 0) lengths[i++] = value;
    }

    // 4. The literal/length code, packed.
    result = BuildPackedTable(lengths, literalCount, 257, V::LENGTH_BASE, V::LENGTH_EXTRA,
                              PACKED_LITERAL_BITS, PACKED_LITERAL_ENTRIES, s.packedLiteral, &empty);
    if (result == HUFF_COMPLETE && empty) return DecodeResult::BadData;
    if (result != HUFF_COMPLETE) {
        if (result == HUFF_INCOMPLETE && s.in.quiet <= 0)
            DecodeMessage(s.in, "(incomplete l-tree)  ");
        return AsDecodeResult(result);
    }

    // 5. The distance code, packed; an incomplete one is accepted, an empty one means literals
    // only.
    result = BuildPackedTable(lengths + literalCount, distanceCount, 0, V::DISTANCE_BASE,
                              V::DISTANCE_EXTRA, PACKED_DISTANCE_BITS, PACKED_DISTANCE_ENTRIES,
                              s.packedDistance, &empty);
    if (result == HUFF_INCOMPLETE) {
        if (s.in.quiet <= 0) DecodeMessage(s.in, "(incomplete d-tree)  ");
    } else if (result != HUFF_COMPLETE) {
        return AsDecodeResult(result);
    }

    // 6. Decode; the HuffTables are built if a walk needs them, and released on the way out.
    BlockCodes codes;
    codes.lengths = lengths;
    codes.literalCount = literalCount;
    codes.distanceCount = distanceCount;
    s.fastLiteral = s.packedLiteral;
    s.fastDistance = s.packedDistance;
    return DecodeLiteralsAndMatches<V>(s, codes);
}

template <typename V>
DecodeResult DecodeBlock(InflateState& s, bool* last)
{
    *last = TakeBits(s, 1) != 0;
    unsigned type = TakeBits(s, 2);
    if (s.bits.overrun) return DecodeResult::BadData;
    switch (type) {
    case 0: return CopyStoredBlock<V>(s);
    case 1: return DecodeFixedBlock<V>(s);
    case 2: return DecodeDynamicBlock<V>(s);
    default: return DecodeResult::BadCodes;
    }
}

template <typename V>
DecodeResult InflateRun(DecodeContext& in)
{
    // 1. Fresh bit state and window position.
    InflateState s(in);
    s.slowOnly = codecTestSwitches.inflateSlowPathOnly.load(std::memory_order_relaxed);

    // 2. Blocks until the last one; an error returns at once, the window kept back.
    bool last = false;
    do {
        DecodeResult result = DecodeBlock<V>(s, &last);
        if (result != DecodeResult::Ok) return result;
        if (s.Stopped()) return s.output;
    } while (!last);

    // 3. The rest of the window.
    return WriteOutput(in, s.window, s.windowPos, 0);
}

template <typename V>
void ReleaseFixedCodes()
{
    FixedCodes* codes = fixedCodes<V>.exchange(nullptr, std::memory_order_acq_rel);
    if (codes == nullptr) return;
    FreeHuffTable(codes->distance);
    FreeHuffTable(codes->literal);
    delete codes;
}

}  // namespace

DecodeResult InflateMember(DecodeContext& in) { return InflateRun<ClassicDeflate>(in); }

DecodeResult Deflate64Member(DecodeContext& in) { return InflateRun<Deflate64>(in); }

void ReleaseFixedTables()
{
    std::lock_guard<std::mutex> lock(fixedMutex);
    ReleaseFixedCodes<ClassicDeflate>();
    ReleaseFixedCodes<Deflate64>();
}
