// Inflate (RFC 1951): stored, fixed-code and dynamic-code blocks decoded through DecodeWindow,
// which is handed to WriteOutput each time it fills. Owns the member's bit state and window
// position (`WindowPos` is always below 32768 between steps) and the fixed-code tables, which
// live from the first fixed block of a run until ReleaseFixedTables.
//
// End of input: once the member's bytes are used up TakeByte gives -1, which enters the bit
// buffer as one bits ("filler"). Lookups may look at filler bits, but a member that drops any
// of them has run past its data and is invalid (1); that also bounds every loop by the input.
#include "codecs/inflate.h"

#include <bit>
#include <cstring>

#include "codecs/codec_io.h"
#include "codecs/huff_table.h"

bool inflateSlowPathOnly = false;

namespace {

constexpr int INFLATE_OK = 0;
constexpr int INFLATE_INVALID = 1;
constexpr int INFLATE_BAD_CODE = 2;  // block type 3 or an over-subscribed code

constexpr unsigned WINDOW_SIZE = DECODE_WINDOW_SIZE;
constexpr unsigned MAX_MATCH = 258;

// Length bases and extra bits of symbols 257..287; 286 and 287 decode as invalid (99).
constexpr uint16_t DeflateLengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                            17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                            99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint16_t DeflateLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                             3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Distance bases and extra bits of symbols 0..31; 30 and 31 hold base 0 and no extra bits.
constexpr uint16_t DeflateDistanceBase[32] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
constexpr uint16_t DeflateDistanceExtra[32] = {0,  0,  0,  0,  1,  1,  2,  2,  3, 3, 4,
                                               4,  5,  5,  6,  6,  7,  7,  8,  8, 9, 9,
                                               10, 10, 11, 11, 12, 12, 13, 13, 0, 0};
constexpr uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
static_assert(DeflateLengthBase[285 - 257] == 258 && DeflateDistanceBase[29] == 24577);

// Lookup widths asked of the builder.
constexpr int DYNAMIC_LITERAL_BITS = 9;
constexpr int DYNAMIC_DISTANCE_BITS = 6;
constexpr int CODE_LENGTH_BITS = 7;
constexpr int FIXED_LITERAL_BITS = 7;
constexpr int FIXED_DISTANCE_BITS = 5;

// The fixed-code tables, kept for the run.
struct FixedTables {
    HuffTable literal = nullptr;
    int literalBits = 0;
    HuffTable distance = nullptr;
    int distanceBits = 0;
};
FixedTables fixedTables;

// Bit state of the member: `BitBuffer` holds `BitCount` bits, least significant first; the top
// fillerBits of them came from the end marker. overrun: a drop took filler bits.
struct BitState {
    uint64_t BitBuffer = 0;
    int BitCount = 0;
    int fillerBits = 0;
    bool overrun = false;
};
BitState bits;
unsigned WindowPos = 0;

inline uint64_t Mask(unsigned n)
{
    return (uint64_t{1} << n) - 1;
}

// Need n bits (n <= 16): take bytes until BitCount reaches n; the end marker enters as ones.
inline void NeedBits(int n)
{
    while (bits.BitCount < n) {
        int c = TakeByte();
        if (c < 0) {
            bits.BitBuffer |= ~uint64_t{0} << bits.BitCount;
            bits.fillerBits += 8;
        } else {
            bits.BitBuffer |= static_cast<uint64_t>(c) << bits.BitCount;
        }
        bits.BitCount += 8;
    }
}

inline void DropBits(int n)
{
    if (n > bits.BitCount - bits.fillerBits) bits.overrun = true;
    bits.BitBuffer >>= n;
    bits.BitCount -= n;
    if (bits.fillerBits > bits.BitCount) bits.fillerBits = bits.BitCount;
}

// Need n bits, take them as a number, drop them.
inline unsigned TakeBits(int n)
{
    NeedBits(n);
    unsigned value = static_cast<unsigned>(bits.BitBuffer & Mask(n));
    DropBits(n);
    return value;
}

inline void HandOutWindow()
{
    WriteOutput(decodeContext.DecodeWindow, WINDOW_SIZE, 0);
    WindowPos = 0;
}

inline void PutByte(uint8_t value)
{
    decodeContext.DecodeWindow[WindowPos++] = value;
    if (WindowPos == WINDOW_SIZE) HandOutWindow();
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
void CopyMatch(unsigned distance, unsigned length)
{
    uint8_t* window = decodeContext.DecodeWindow;
    unsigned from = (WindowPos + WINDOW_SIZE - distance) & (WINDOW_SIZE - 1);
    while (length > 0) {
        unsigned chunk = length;
        if (chunk > WINDOW_SIZE - from) chunk = WINDOW_SIZE - from;
        if (chunk > WINDOW_SIZE - WindowPos) chunk = WINDOW_SIZE - WindowPos;
        CopyChunk(window, WindowPos, from, chunk);
        WindowPos += chunk;
        from += chunk;
        length -= chunk;
        if (WindowPos == WINDOW_SIZE) HandOutWindow();
        if (from == WINDOW_SIZE) from = 0;
    }
}

// Looks a symbol up, needing bits before each level; null for an invalid code.
const HuffEntry* DecodeSymbol(HuffTable table, int width)
{
    NeedBits(width);
    const HuffEntry* e = &table[bits.BitBuffer & Mask(width)];
    while (e->Op > OP_LITERAL) {
        if (e->Op == OP_INVALID) return nullptr;
        DropBits(e->Bits);
        int sub = e->Op - 16;
        NeedBits(sub);
        e = &e->Next[bits.BitBuffer & Mask(sub)];
    }
    DropBits(e->Bits);
    return e;
}

enum class Step { Continue, EndOfBlock, Invalid };

// One literal, match or end of block by the checked path.
Step DecodeOneSymbol(HuffTable literal, int literalBits, HuffTable distance, int distanceBits)
{
    // 1. Literal/length symbol.
    const HuffEntry* e = DecodeSymbol(literal, literalBits);
    if (e == nullptr || bits.overrun) return Step::Invalid;
    // 2. Literal.
    if (e->Op == OP_LITERAL) {
        PutByte(static_cast<uint8_t>(e->Value));
        return Step::Continue;
    }
    // 3. End of block.
    if (e->Op == OP_END_OF_BLOCK) return Step::EndOfBlock;
    // 4. Length and distance.
    unsigned length = e->Value + TakeBits(e->Op);
    if (distance == nullptr) return Step::Invalid;
    const HuffEntry* d = DecodeSymbol(distance, distanceBits);
    if (d == nullptr) return Step::Invalid;
    unsigned dist = d->Value + TakeBits(d->Op);
    if (bits.overrun) return Step::Invalid;
    // 5. Copy through the window.
    CopyMatch(dist, length);
    return Step::Continue;
}

// Eight input bytes as a little-endian number (one unaligned load on little-endian hosts).
inline uint64_t Load64(const uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    } else {
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
        return value;
    }
}

enum class Fast { Margin, EndOfBlock, Invalid };

// A match whose source and destination both lie inside the window before its end (distance at
// most pos, pos + length at most the window size). Copies as if one byte at a time but in
// 8-byte pieces where the distance allows: a piece reads only bytes at least 8 behind it, which
// are final. Nothing past pos + length is written: those bytes are the oldest history.
inline void CopyNear(uint8_t* dst, unsigned distance, unsigned length)
{
    const uint8_t* src = dst - distance;
    if (distance >= 8 && length >= 8) {
        uint8_t* const last = dst + length - 8;
        uint64_t piece;
        while (dst < last) {
            std::memcpy(&piece, src, 8);
            std::memcpy(dst, &piece, 8);
            dst += 8;
            src += 8;
        }
        // The final piece ends exactly at the end of the match (it may rewrite a few bytes of
        // the previous one with the same values).
        src -= dst - last;
        std::memcpy(&piece, src, 8);
        std::memcpy(last, &piece, 8);
        return;
    }
    if (distance >= length && length >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + length - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + length - 4, &tail, 4);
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

// The block's two codes as decoder-private packed tables for the fast loop, wider than the
// HuffTable's first level so that most codes take one lookup, and a fifth of a HuffEntry's cache
// footprint: Op in bits 0-7, the code's whole length in 8-15, Value (literal byte, length or
// distance base) in 16-31. A code longer than the packed width, and an invalid one, keep the
// first-level Op (a link or 99); the loop then walks the HuffTable from the same bits.
// Rebuilt at the start of every block's fast decode: 2^11 + 2^10 entries for the usual widths.
constexpr int PACKED_LITERAL_BITS = 10;
constexpr int PACKED_DISTANCE_BITS = 8;
uint32_t packedLiteral[uint32_t{1} << HUFF_MAX_CODE_LENGTH];
uint32_t packedDistance[uint32_t{1} << HUFF_MAX_CODE_LENGTH];

inline unsigned PackedOp(uint32_t p)
{
    return p & 0xFF;
}
inline unsigned PackedBits(uint32_t p)
{
    return (p >> 8) & 0xFF;
}
inline unsigned PackedValue(uint32_t p)
{
    return p >> 16;
}

// Fills packed for every index of packedWidth bits (at least width), following links while
// the code still fits in packedWidth bits.
void PackTable(HuffTable table, int width, int packedWidth, uint32_t* packed)
{
    const uint32_t size = uint32_t{1} << packedWidth;
    for (uint32_t i = 0; i < size; ++i) {
        const HuffEntry* e = &table[i & Mask(width)];
        unsigned used = 0;
        while (e->Op > OP_LITERAL && e->Op != OP_INVALID &&
               used + e->Bits + (e->Op - 16u) <= static_cast<unsigned>(packedWidth)) {
            used += e->Bits;
            e = &e->Next[(i >> used) & Mask(e->Op - 16u)];
        }
        if (e->Op > OP_LITERAL) {
            packed[i] = table[i & Mask(width)].Op;  // walked by the loop
        } else {
            packed[i] = e->Op | (used + e->Bits) << 8 | static_cast<uint32_t>(e->Value) << 16;
        }
    }
}

// The fast literal/match loop. Margins, checked before each round: at least 8 member bytes
// readable in the input block, for one 8-byte refill that takes at most 7 of them and tops the
// bit buffer up to 56..63 bits, and 259 bytes of window left (a literal and a match of 258
// never cross the window end; a match that ends on it hands the window out). A round takes a
// first-level literal (at most 15 bits), a literal/length code (15) and 5 length bits, leaving
// at least 21; before the distance code (15) and its 13 bits, fewer than 28 bits left call for
// a second refill: 8 bytes where the block still has them, else its next byte, which remains
// after the first refill and is enough.
// The bits above `count` are always the next input bits (a refill ORs in the same bytes at the
// same place), so refilling early is harmless: after a match that the next round will follow,
// the loop refills and looks the next code up before the copy, so that the lookup overlaps the
// copy; the next round starts from that entry.
// The bit state lives in locals here and is written back on every exit, with the input
// position moved past the bytes taken into the bit buffer.
Fast DecodeFast(HuffTable literal, int literalBits, int packedLiteralBits, HuffTable distance,
                int distanceBits, int packedDistanceBits)
{
    constexpr int64_t INPUT_MARGIN = 8;
    constexpr unsigned WINDOW_MARGIN = MAX_MATCH + 1;
    DecodeContext& in = decodeContext;
    int64_t available = in.compressedLeft < in.bufferLeft ? in.compressedLeft : in.bufferLeft;
    if (available < INPUT_MARGIN || WindowPos > WINDOW_SIZE - WINDOW_MARGIN) return Fast::Margin;

    const uint8_t* const start = in.buffer + in.bufferPos;
    const uint8_t* next = start;
    const uint8_t* const lastRound = start + (available - INPUT_MARGIN);  // also the last refill
    uint64_t buffer = bits.BitBuffer;
    int count = bits.BitCount;
    uint8_t* const window = in.DecodeWindow;
    unsigned pos = WindowPos;
    const uint64_t literalMask = Mask(literalBits);
    const uint64_t distanceMask = Mask(distanceBits);
    const uint64_t packedLiteralMask = Mask(packedLiteralBits);
    const uint64_t packedDistanceMask = Mask(packedDistanceBits);
    const uint32_t* const fastLiteral = packedLiteral;
    const uint32_t* const fastDistance = packedDistance;
    Fast status = Fast::Margin;
    uint32_t p = 0;           // packed entry of the next literal/length code
    bool preloaded = false;  // p was looked up after the last match's refill

    while (next <= lastRound && pos <= WINDOW_SIZE - WINDOW_MARGIN) {
        if (!preloaded) {
            Refill(buffer, count, next);
            p = fastLiteral[buffer & packedLiteralMask];
        }
        preloaded = false;
        unsigned op = PackedOp(p);
        if (op == OP_LITERAL) {
            // A literal from the first level, and the next code read without a refill.
            buffer >>= PackedBits(p);
            count -= static_cast<int>(PackedBits(p));
            window[pos++] = static_cast<uint8_t>(PackedValue(p));
            p = fastLiteral[buffer & packedLiteralMask];
            op = PackedOp(p);
            if (op == OP_LITERAL) {
                buffer >>= PackedBits(p);
                count -= static_cast<int>(PackedBits(p));
                window[pos++] = static_cast<uint8_t>(PackedValue(p));
                // At least 26 bits remain: a third literal fits; any other code waits for the
                // next round's refill.
                p = fastLiteral[buffer & packedLiteralMask];
                if (PackedOp(p) == OP_LITERAL) {
                    buffer >>= PackedBits(p);
                    count -= static_cast<int>(PackedBits(p));
                    window[pos++] = static_cast<uint8_t>(PackedValue(p));
                }
                continue;
            }
        }
        unsigned length;
        if (op < OP_LITERAL) {
            // A first-level length (or end of block): its extra bits follow its code bits and
            // are dropped with them.
            const unsigned codeBits = PackedBits(p);
            if (op == OP_END_OF_BLOCK) {
                buffer >>= codeBits;
                count -= static_cast<int>(codeBits);
                status = Fast::EndOfBlock;
                break;
            }
            length = PackedValue(p) + static_cast<unsigned>((buffer >> codeBits) & Mask(op));
            buffer >>= codeBits + op;
            count -= static_cast<int>(codeBits + op);
        } else {
            const HuffEntry* e = WalkToLeaf(&literal[buffer & literalMask], buffer, count);
            if (e == nullptr) {
                status = Fast::Invalid;
                break;
            }
            op = e->Op;
            buffer >>= e->Bits;
            count -= e->Bits;
            if (op == OP_LITERAL) {
                window[pos++] = static_cast<uint8_t>(e->Value);
                continue;
            }
            if (op == OP_END_OF_BLOCK) {
                status = Fast::EndOfBlock;
                break;
            }
            length = e->Value + static_cast<unsigned>(buffer & Mask(op));
            buffer >>= op;
            count -= static_cast<int>(op);
        }
        if (distance == nullptr) {
            status = Fast::Invalid;
            break;
        }
        if (count < 28) {
            if (next <= lastRound) {
                Refill(buffer, count, next);
            } else {
                buffer |= static_cast<uint64_t>(*next++) << count;
                count += 8;
            }
        }
        unsigned dist;
        p = fastDistance[buffer & packedDistanceMask];
        op = PackedOp(p);
        if (op < OP_END_OF_BLOCK) {
            const unsigned codeBits = PackedBits(p);
            dist = PackedValue(p) + static_cast<unsigned>((buffer >> codeBits) & Mask(op));
            buffer >>= codeBits + op;
            count -= static_cast<int>(codeBits + op);
        } else {
            const HuffEntry* e = WalkToLeaf(&distance[buffer & distanceMask], buffer, count);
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

        // The next code, looked up before the copy when the next round will run (the same
        // margins), so that the bit state on every exit stays as without the lookahead.
        const unsigned after = pos + length == WINDOW_SIZE ? 0 : pos + length;
        if (next <= lastRound && after <= WINDOW_SIZE - WINDOW_MARGIN) {
            Refill(buffer, count, next);
            p = fastLiteral[buffer & packedLiteralMask];
            preloaded = true;
        }

        // The destination stays inside the window; the source may start near its end.
        if (dist <= pos) {
            if (dist != 0) CopyNear(window + pos, dist, length);  // 0: bytes copy onto themselves
        } else {
            // The source starts ahead of the destination, near the window end, and continues
            // from the window start.
            unsigned from = pos + WINDOW_SIZE - dist;
            unsigned first = WINDOW_SIZE - from < length ? WINDOW_SIZE - from : length;
            CopyAhead(window + pos, window + from, first);
            CopyNear(window + pos + first, pos + first, length - first);
        }
        pos += length;
        if (pos == WINDOW_SIZE) {
            WindowPos = pos;
            HandOutWindow();
            pos = 0;
        }
    }
    int64_t taken = next - start;
    in.bufferPos += static_cast<int32_t>(taken);
    in.bufferLeft -= static_cast<int32_t>(taken);
    in.compressedLeft -= taken;
    bits.BitBuffer = buffer & Mask(static_cast<unsigned>(count));  // drop the partial byte
    bits.BitCount = count;
    WindowPos = pos;
    return status;
}

// Decodes literals and matches until the end of the block: 0, or 1 for invalid data.
int DecodeLiteralsAndMatches(HuffTable literal, int literalBits, HuffTable distance,
                             int distanceBits)
{
    const int packedLiteralBits = literalBits > PACKED_LITERAL_BITS ? literalBits
                                                                      : PACKED_LITERAL_BITS;
    const int packedDistanceBits = distanceBits > PACKED_DISTANCE_BITS ? distanceBits
                                                                         : PACKED_DISTANCE_BITS;
    if (!inflateSlowPathOnly) {
        PackTable(literal, literalBits, packedLiteralBits, packedLiteral);
        if (distance != nullptr) {
            PackTable(distance, distanceBits, packedDistanceBits, packedDistance);
        }
    }
    for (;;) {
        if (!inflateSlowPathOnly) {
            Fast fast = DecodeFast(literal, literalBits, packedLiteralBits, distance, distanceBits,
                                   packedDistanceBits);
            if (fast == Fast::EndOfBlock) return INFLATE_OK;
            if (fast == Fast::Invalid) return INFLATE_INVALID;
        }
        Step step = DecodeOneSymbol(literal, literalBits, distance, distanceBits);
        if (step == Step::EndOfBlock) return INFLATE_OK;
        if (step == Step::Invalid) return INFLATE_INVALID;
    }
}

int CopyStoredBlock()
{
    DecodeContext& in = decodeContext;
    // 1. To the next byte boundary.
    DropBits(bits.BitCount & 7);
    // 2. LEN and its complement NLEN.
    unsigned length = TakeBits(16);
    NeedBits(16);
    unsigned complement = static_cast<unsigned>(bits.BitBuffer & 0xFFFF);
    if (complement != (~length & 0xFFFF)) return INFLATE_INVALID;
    DropBits(16);
    if (bits.overrun) return INFLATE_INVALID;
    // 3. LEN bytes. Once the bit buffer is empty, whole runs are moved straight from the input
    // block, as many as the block, the member and the window allow.
    while (length > 0) {
        if (bits.BitCount == 0 && !inflateSlowPathOnly) {
            int64_t run = in.compressedLeft < in.bufferLeft ? in.compressedLeft : in.bufferLeft;
            if (run > length) run = length;
            if (run > WINDOW_SIZE - WindowPos) run = WINDOW_SIZE - WindowPos;
            if (run > 0) {
                std::memcpy(in.DecodeWindow + WindowPos, in.buffer + in.bufferPos,
                            static_cast<size_t>(run));
                in.bufferPos += static_cast<int32_t>(run);
                in.bufferLeft -= static_cast<int32_t>(run);
                in.compressedLeft -= run;
                WindowPos += static_cast<unsigned>(run);
                length -= static_cast<unsigned>(run);
                if (WindowPos == WINDOW_SIZE) HandOutWindow();
                continue;
            }
        }
        unsigned value = TakeBits(8);
        if (bits.overrun) return INFLATE_INVALID;  // a filler byte never reaches the window
        PutByte(static_cast<uint8_t>(value));
        --length;
    }
    return INFLATE_OK;
}

int DecodeFixedBlock()
{
    // 1. Build the fixed tables on first need.
    if (fixedTables.literal == nullptr) {
        unsigned lengths[288];
        for (int v = 0; v < 288; ++v) lengths[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
        fixedTables.literalBits = FIXED_LITERAL_BITS;
        int result = BuildHuffTable(lengths, 288, 257, DeflateLengthBase, DeflateLengthExtra,
                                    &fixedTables.literal, &fixedTables.literalBits);
        if (result != HUFF_COMPLETE) {
            FreeHuffTable(fixedTables.literal);
            fixedTables.literal = nullptr;
            return result;
        }
        for (int v = 0; v < 30; ++v) lengths[v] = 5;
        fixedTables.distanceBits = FIXED_DISTANCE_BITS;
        result = BuildHuffTable(lengths, 30, 0, DeflateDistanceBase, DeflateDistanceExtra,
                                &fixedTables.distance, &fixedTables.distanceBits);
        if (result > HUFF_INCOMPLETE) {
            FreeHuffTable(fixedTables.literal);
            fixedTables.literal = nullptr;
            fixedTables.distance = nullptr;
            return result;
        }
    }
    // 2. Decode with them.
    return DecodeLiteralsAndMatches(fixedTables.literal, fixedTables.literalBits,
                                    fixedTables.distance, fixedTables.distanceBits) != INFLATE_OK
               ? INFLATE_INVALID
               : INFLATE_OK;
}

// Owns a table built for one dynamic block.
struct ScopedTable {
    HuffTable table = nullptr;
    ~ScopedTable() { FreeHuffTable(table); }
};

int DecodeDynamicBlock()
{
    // 1. Counts of the three lists.
    const unsigned literalCount = TakeBits(5) + 257;
    const unsigned distanceCount = TakeBits(5) + 1;
    const unsigned codeLengthCount = TakeBits(4) + 4;
    if (bits.overrun) return INFLATE_INVALID;

    // 2. The code-length code.
    unsigned lengths[288 + 32];
    for (unsigned i = 0; i < 19; ++i) lengths[CodeLengthOrder[i]] = 0;
    for (unsigned i = 0; i < codeLengthCount; ++i) lengths[CodeLengthOrder[i]] = TakeBits(3);
    if (bits.overrun) return INFLATE_INVALID;
    int lengthBits = CODE_LENGTH_BITS;
    int result;
    {
        ScopedTable lengthCode;
        result = BuildHuffTable(lengths, 19, 19, nullptr, nullptr, &lengthCode.table, &lengthBits);
        if (result != HUFF_COMPLETE) return result;
        if (lengthCode.table == nullptr) return INFLATE_INVALID;

        // 3. The literal/length and distance lengths as one list.
        const unsigned total = literalCount + distanceCount;
        unsigned previous = 0;
        for (unsigned i = 0; i < total;) {
            const HuffEntry* e = DecodeSymbol(lengthCode.table, lengthBits);
            if (e == nullptr || bits.overrun) return INFLATE_INVALID;
            unsigned symbol = e->Value;
            unsigned repeat;
            unsigned value;
            if (symbol < 16) {
                lengths[i++] = symbol;
                previous = symbol;
                continue;
            } else if (symbol == 16) {
                repeat = 3 + TakeBits(2);
                value = previous;
            } else if (symbol == 17) {
                repeat = 3 + TakeBits(3);
                value = 0;
                previous = 0;
            } else {
                repeat = 11 + TakeBits(7);
                value = 0;
                previous = 0;
            }
            if (bits.overrun || repeat > total - i) return INFLATE_INVALID;
            while (repeat-- > 0) lengths[i++] = value;
        }
        // 4. The code-length table is released here.
    }

    // 5. The literal/length code.
    ScopedTable literal;
    int literalBits = DYNAMIC_LITERAL_BITS;
    result = BuildHuffTable(lengths, literalCount, 257, DeflateLengthBase, DeflateLengthExtra,
                            &literal.table, &literalBits);
    if (result == HUFF_COMPLETE && literal.table == nullptr) return INFLATE_INVALID;
    if (result != HUFF_COMPLETE) {
        if (result == HUFF_INCOMPLETE && decodeContext.quiet <= 0) Info("(incomplete l-tree)  ");
        return result;
    }

    // 6. The distance code; an incomplete one is accepted, an empty one means literals only.
    ScopedTable distance;
    int distanceBits = DYNAMIC_DISTANCE_BITS;
    result = BuildHuffTable(lengths + literalCount, distanceCount, 0, DeflateDistanceBase,
                            DeflateDistanceExtra, &distance.table, &distanceBits);
    if (result == HUFF_INCOMPLETE) {
        if (decodeContext.quiet <= 0) Info("(incomplete d-tree)  ");
    } else if (result != HUFF_COMPLETE) {
        return result;
    }

    // 7. Decode; both tables are released on the way out.
    return DecodeLiteralsAndMatches(literal.table, literalBits, distance.table, distanceBits) !=
                   INFLATE_OK
               ? INFLATE_INVALID
               : INFLATE_OK;
}

int DecodeBlock(bool* last)
{
    *last = TakeBits(1) != 0;
    unsigned type = TakeBits(2);
    if (bits.overrun) return INFLATE_INVALID;
    switch (type) {
        case 0:
            return CopyStoredBlock();
        case 1:
            return DecodeFixedBlock();
        case 2:
            return DecodeDynamicBlock();
        default:
            return INFLATE_BAD_CODE;
    }
}

}  // namespace

int InflateMember()
{
    // 1. Fresh bit state and window position.
    WindowPos = 0;
    bits = BitState{};

    // 2. Blocks until the last one; an error returns at once, the window kept back.
    bool last = false;
    do {
        int result = DecodeBlock(&last);
        if (result != INFLATE_OK) return result;
    } while (!last);

    // 3. The rest of the window.
    WriteOutput(decodeContext.DecodeWindow, WindowPos, 0);
    return INFLATE_OK;
}

void ReleaseFixedTables()
{
    if (fixedTables.literal != nullptr) {
        FreeHuffTable(fixedTables.distance);
        FreeHuffTable(fixedTables.literal);
    }
    fixedTables = FixedTables{};
}
