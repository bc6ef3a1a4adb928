// Explode (method 6): a 4 KB or 8 KB sliding dictionary coded with two or three Shannon-Fano
// trees, decoded through DecodeWindow and handed out in 32768-byte pieces. Owns the three trees
// of one member (released on every exit) and a local bit state. Window positions are masked and
// distances are at most 8192, so copies stay inside the window; decoding ends with BadData as
// soon as the bits consumed lie past the end of the member's data.
#include "codecs/explode.h"

#include <bit>
#include <climits>
#include <cstring>

#include "codecs/codec_io.h"
#include "codecs/legacy_copy.h"
#include "codecs/huff_table.h"

namespace {

constexpr uint32_t WINDOW_MASK = DECODE_WINDOW_SIZE - 1;
constexpr int64_t EIGHT_BIT_DISTANCE_THRESHOLD = 200000;

// Constant lists of the length and distance codes 0 to 63.
struct ImplodeTables {
    uint16_t lengthBase3[64];
    uint16_t lengthBase2[64];
    uint16_t extraBits[64];
    uint16_t distanceBase8K[64];
    uint16_t distanceBase4K[64];
};
constexpr ImplodeTables MakeImplodeTables()
{
    ImplodeTables t{};
    for (int code = 0; code < 64; ++code) {
        t.lengthBase3[code] = uint16_t(3 + code);
        t.lengthBase2[code] = uint16_t(2 + code);
        t.extraBits[code] = code == 63 ? 8 : 0;
        t.distanceBase8K[code] = uint16_t(1 + 128 * code);
        t.distanceBase4K[code] = uint16_t(1 + 64 * code);
    }
    return t;
}
constexpr ImplodeTables IMPLODE_TABLES = MakeImplodeTables();

// One decode tree and its first-level width; released when the owner goes.
struct Tree {
    HuffTable table = nullptr;
    int bits = 0;
    Tree() = default;
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree() { FreeHuffTable(table); }
};

// Reads a tree's bit-length list (whole bytes): a count byte, then runs of (length, repeat).
DecodeResult ReadBitLengthList(DecodeContext& in, unsigned count, unsigned* lengths)
{
    // 1. An end marker as the count byte lets the list run on until it overflows.
    int first = TakeByte(in);
    int descriptionBytes = first < 0 ? INT_MAX : first + 1;
    unsigned filled = 0;
    // 2. Runs; the end marker reads as 255 (16 codes of length 16).
    for (int i = 0; i < descriptionBytes; ++i) {
        int byte = TakeByte(in);
        if (byte < 0) byte = 255;
        unsigned length = unsigned(byte & 0x0F) + 1;
        unsigned repeat = unsigned(byte >> 4) + 1;
        if (filled + repeat > count) return DecodeResult::BadLengthList;
        while (repeat-- > 0) lengths[filled++] = length;
    }
    // 3.
    return filled == count ? DecodeResult::Ok : DecodeResult::BadLengthList;
}

// Reads a list and builds its tree; an incomplete tree is invalid.
DecodeResult ReadTree(DecodeContext& in, unsigned count, unsigned plainSymbols,
                      const uint16_t* bases, Tree& tree)
{
    unsigned lengths[256];
    DecodeResult listed = ReadBitLengthList(in, count, lengths);
    if (listed != DecodeResult::Ok) return listed;
    HuffResult result = BuildHuffTable(lengths, count, plainSymbols, bases,
                                       IMPLODE_TABLES.extraBits, &tree.table, &tree.bits);
    return AsDecodeResult(result);  // an incomplete tree is BadData
}

// Bit state of one member, least significant bit first, held in locals by ExplodeData. Bytes
// past the end of the member's data enter as one bits and are counted in fillerBits; they sit
// above every real bit, so bitCount < fillerBits means that consumed bits passed the end.
struct BitState {
    DecodeContext& in;
    uint64_t bitBuffer = 0;
    int bitCount = 0;
    int64_t fillerBits = 0;

    // Tops the buffer up to at least 57 bits: enough for a whole match (1 + 7 + 16 + 16 + 8).
    // Filler (the end marker's one bits) only ever lands on zero bits above a bulk load.
    void Refill()
    {
        if (BulkRefill(in, bitBuffer, bitCount)) return;
        while (bitCount <= 56) {
            int byte = TakeByte(in);
            if (byte < 0) {
                byte = 0xFF;
                fillerBits += 8;
            }
            bitBuffer |= uint64_t(byte) << bitCount;
            bitCount += 8;
        }
    }
    uint32_t Peek(int n) const { return uint32_t(bitBuffer) & ((1u << n) - 1); }
    // The trees index with the complement of the next bits.
    uint32_t PeekInverted(int n) const { return ~uint32_t(bitBuffer) & ((1u << n) - 1); }
    void Drop(int n)
    {
        bitBuffer >>= n;
        bitCount -= n;
    }
    bool PastEnd() const { return bitCount < fillerBits; }
};

// Looks a symbol up with inverted bits and drops its code; null for an invalid code.
inline const HuffEntry* Decode(BitState& bits, const Tree& tree)
{
    const HuffEntry* entry = tree.table + bits.PeekInverted(tree.bits);
    while (entry->Op > OP_LITERAL) {
        if (entry->Op == OP_INVALID) return nullptr;
        bits.Drop(entry->Bits);
        entry = entry->Next + bits.PeekInverted(entry->Op - OP_LITERAL);
    }
    bits.Drop(entry->Bits);
    return entry;
}

struct ExplodeVariant {
    bool literalTree;
    int lowDistanceBits;  // 7 for the 8 KB dictionary, 6 for 4 KB
};

DecodeResult ExplodeData(DecodeContext& context, const Tree& literals, const Tree& lengths,
                         const Tree& distances, ExplodeVariant variant)
{
    uint8_t* const window = context.DecodeWindow;
    uint32_t position = 0;
    bool firstPass = true;
    int64_t expected = context.uncompressedSize;
    // Bit state in locals for the loop (registers).
    BitState bits{context};

    while (expected > 0) {
        if (bits.bitCount < 48) bits.Refill();
        // 1. Flag bit.
        uint32_t flag = bits.Peek(1);
        bits.Drop(1);
        if (flag) {
            // 2. Literal, from the literal tree or as 8 plain bits.
            uint8_t literal;
            if (variant.literalTree) {
                const HuffEntry* entry = Decode(bits, literals);
                if (entry == nullptr) return DecodeResult::BadData;
                literal = uint8_t(entry->Value);
            } else {
                literal = uint8_t(bits.Peek(8));
                bits.Drop(8);
            }
            if (bits.PastEnd()) return DecodeResult::BadData;
            window[position++] = literal;
            --expected;
            if (position == DECODE_WINDOW_SIZE) {
                DecodeResult written = WriteOutput(context, window, DECODE_WINDOW_SIZE, 0);
                if (written != DecodeResult::Ok) return written;
                position = 0;
                firstPass = false;
            }
            continue;
        }
        // 3. Match.
        // 3.1 Low distance bits.
        uint32_t distance = bits.Peek(variant.lowDistanceBits);
        bits.Drop(variant.lowDistanceBits);
        // 3.2 Distance code.
        const HuffEntry* entry = Decode(bits, distances);
        if (entry == nullptr) return DecodeResult::BadData;
        distance += entry->Value;
        // 3.3 Length code; code 63 takes 8 more bits.
        entry = Decode(bits, lengths);
        if (entry == nullptr) return DecodeResult::BadData;
        uint32_t length = entry->Value;
        if (entry->Op != 0) {
            length += bits.Peek(8);
            bits.Drop(8);
        }
        if (bits.PastEnd()) return DecodeResult::BadData;
        // 3.4
        expected -= length;
        // 3.5 Copy in chunks that end where source or destination reaches the end of the
        //     window; before the member's first byte the copy yields zeros.
        uint32_t source = (position - distance) & WINDOW_MASK;
        while (length > 0) {
            uint32_t chunk = length;
            if (chunk > DECODE_WINDOW_SIZE - source) chunk = DECODE_WINDOW_SIZE - source;
            if (chunk > DECODE_WINDOW_SIZE - position) chunk = DECODE_WINDOW_SIZE - position;
            if (firstPass && source >= position) {
                std::memset(window + position, 0, chunk);
            } else if (source + chunk <= position || position + chunk <= source) {
                CopyDisjoint(window + position, window + source, chunk);
            } else {
                for (uint32_t i = 0; i < chunk; ++i) window[position + i] = window[source + i];
            }
            length -= chunk;
            position += chunk;
            source = (source + chunk) & WINDOW_MASK;
            if (position == DECODE_WINDOW_SIZE) {
                DecodeResult written = WriteOutput(context, window, DECODE_WINDOW_SIZE, 0);
                if (written != DecodeResult::Ok) return written;
                position = 0;
                firstPass = false;
            }
        }
    }

    // 4. The rest of the window, then the size check: whole bytes still in the bit buffer were
    //    taken but not used.
    if (position > 0) {
        DecodeResult written = WriteOutput(context, window, position, 0);
        if (written != DecodeResult::Ok) return written;
    }
    int64_t used = int64_t(context.compressedSize) - context.compressedLeft - bits.bitCount / 8;
    if (used == int64_t(context.compressedSize)) return DecodeResult::Ok;
    context.bytesUsed = used;
    return DecodeResult::SizeMismatch;
}

}  // namespace

DecodeResult ExplodeMember(DecodeContext& context)
{
    const bool literalTree = (context.generalFlags & 0x04) != 0;
    const bool bigDictionary = (context.generalFlags & 0x02) != 0;

    // 1. First-level widths.
    Tree literals, lengths, distances;
    literals.bits = 9;
    lengths.bits = 7;
    distances.bits = context.compressedLeft > EIGHT_BIT_DISTANCE_THRESHOLD ? 8 : 7;

    // 2.-5. The trees; each owner releases its tree on every return.
    DecodeResult result;
    if (literalTree) {
        result = ReadTree(context, 256, 256, nullptr, literals);
        if (result != DecodeResult::Ok) return result;
    }
    result =
        ReadTree(context, 64, 0,
                 literalTree ? IMPLODE_TABLES.lengthBase3 : IMPLODE_TABLES.lengthBase2, lengths);
    if (result != DecodeResult::Ok) return result;
    result = ReadTree(context, 64, 0,
                      bigDictionary ? IMPLODE_TABLES.distanceBase8K : IMPLODE_TABLES.distanceBase4K,
                      distances);
    if (result != DecodeResult::Ok) return result;

    // 6.
    return ExplodeData(context, literals, lengths, distances, {literalTree, bigDictionary ? 7 : 6});
}
