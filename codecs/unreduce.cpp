// Unreduce (methods 2 to 5): bytes coded against per-byte follower sets, then the 144 marker
// layer of runs and back-references, written through the lower 16384 bytes of DecodeWindow and
// handed out in 16384-byte pieces. The follower sets take the upper 16384 bytes (one 64-byte row
// per byte value); indexes are at most 6 bits and positions are masked, so nothing leaves the
// window. Decoding stops as soon as a read consumes bits past the end of the member's data.
#include "codecs/unreduce.h"

#include <bit>
#include <cstring>

#include "codecs/codec_io.h"
#include "codecs/legacy_copy.h"
#include "codecs/unshrink.h"

namespace {

constexpr uint32_t OUTPUT_WINDOW = 16384;
constexpr uint32_t OUTPUT_MASK = OUTPUT_WINDOW - 1;
constexpr int FOLLOWER_OFFSET = 16384;
constexpr int FOLLOWER_ROW = 64;
constexpr uint8_t MARKER = 144;
static_assert(FOLLOWER_OFFSET + 256 * FOLLOWER_ROW == DECODE_WINDOW_SIZE,
              "the follower sets fill the upper half of DecodeWindow");

struct ReduceConstants {
    uint8_t lengthMask;
    uint8_t distanceShift;
    uint8_t distanceMask;
};
// By ReduceFactor 1 to 4.
constexpr ReduceConstants REDUCE_CONSTANTS[5] = {
    {0, 0, 0}, {0x7F, 7, 0x01}, {0x3F, 6, 0x03}, {0x1F, 5, 0x07}, {0x0F, 4, 0x0F}};

// Smallest b >= 1 with 2^b >= n, for set sizes 0 to 63.
constexpr uint8_t IndexWidth(int n)
{
    int bits = 1;
    while ((1 << bits) < n) ++bits;
    return uint8_t(bits);
}

// The output half of the window with its write position and first-pass flag.
struct OutputWindow {
    DecodeContext& context;
    uint8_t* bytes;
    uint32_t position = 0;
    bool firstPass = true;
    DecodeResult written = DecodeResult::Ok;  // what the output routine said last

    void HandOut()
    {
        DecodeResult result = WriteOutput(context, bytes, position, 0);
        if (result != DecodeResult::Ok) written = result;
        position = 0;
        firstPass = false;
    }
    void Put(uint8_t byte)
    {
        bytes[position++] = byte;
        if (position == OUTPUT_WINDOW) HandOut();
    }
    // Copies length bytes from distance back in chunks that end where source or destination
    // reaches the end of the window; before the member's first byte (source at or after the
    // write position in the first pass) the copy yields zeros.
    void Copy(uint32_t distance, uint32_t length)
    {
        uint32_t source = (position - distance) & OUTPUT_MASK;
        while (length > 0) {
            uint32_t chunk = length;
            if (chunk > OUTPUT_WINDOW - source) chunk = OUTPUT_WINDOW - source;
            if (chunk > OUTPUT_WINDOW - position) chunk = OUTPUT_WINDOW - position;
            if (firstPass && source >= position) {
                std::memset(bytes + position, 0, chunk);
            } else if (source + chunk <= position || position + chunk <= source) {
                CopyDisjoint(bytes + position, bytes + source, chunk);
            } else {
                for (uint32_t i = 0; i < chunk; ++i) bytes[position + i] = bytes[source + i];
            }
            length -= chunk;
            position += chunk;
            source = (source + chunk) & OUTPUT_MASK;
            if (position == OUTPUT_WINDOW) HandOut();
        }
    }
};

// Tops the bit buffer up to at least 57 bits while the member's data last: in bulk where it can,
// otherwise byte by byte; past the end nothing comes and the bits stay zero.
inline void Refill(DecodeContext& in, uint64_t& bitBuffer, int& bitCount)
{
    if (BulkRefill(in, bitBuffer, bitCount)) return;
    while (bitCount <= 56) {
        int byte = TakeByte(in);
        if (byte < 0) return;
        bitBuffer |= uint64_t(byte) << bitCount;
        bitCount += 8;
    }
}

}  // namespace

DecodeResult UnreduceMember(DecodeContext& context)
{
    int reduceFactor = context.method - 1;
    if (reduceFactor < 1 || reduceFactor > 4) return DecodeResult::BadCodes;  // 2 to 5 only
    const ReduceConstants constants = REDUCE_CONSTANTS[reduceFactor];

    uint8_t* const followerSets = context.DecodeWindow + FOLLOWER_OFFSET;
    uint8_t indexWidth[256];
    // Bits a byte coded through the value's set takes (flag and index), 0 when the set is empty:
    // one lookup per byte.
    uint8_t setBits[256];
    // The reader lives in a local for the loop (registers) and is stored back on the way out.
    BitReader reader = context.bitReader;

    // 1. Follower sets, for the byte values 255 down to 0.
    for (int value = 255; value >= 0; --value) {
        int count = int(TakeBits(context, reader, 6));
        indexWidth[value] = IndexWidth(count);
        setBits[value] = count == 0 ? 0 : uint8_t(1 + indexWidth[value]);
        uint8_t* row = followerSets + value * FOLLOWER_ROW;
        for (int i = 0; i < count; ++i) row[i] = uint8_t(TakeBits(context, reader, 8));
    }

    // Each row spread over all 64 six-bit indexes (entry k is the row's byte k modulo the set's
    // index range, which is what an index of the set's width reads), so that a byte needs one
    // lookup that does not wait for the set's width. The rows stay as read: the output uses
    // the other half of the window.
    uint8_t spread[256][FOLLOWER_ROW];
    for (int value = 0; value < 256; ++value) {
        const uint8_t* row = followerSets + value * FOLLOWER_ROW;
        const int mask = (1 << indexWidth[value]) - 1;
        for (int k = 0; k < FOLLOWER_ROW; ++k) spread[value][k] = row[k & mask];
    }

    // 2. Bytes through the marker machine until the stated size is produced or the data end.
    OutputWindow window{context, context.DecodeWindow};
    int64_t expected = context.uncompressedSize;
    uint32_t lastByte = 0;
    int state = 0;
    uint32_t savedV = 0;
    uint32_t length = 0;
    // The bytes' bits in a 64-bit local: which bits a byte reads and where the data end do not
    // depend on when the input is taken, so it is taken in blocks of up to 7 bytes.
    uint64_t bitBuffer = reader.ReaderBuffer;
    int bitCount = reader.ReaderCount;
    while (expected > 0 && bitCount >= 0 && window.written == DecodeResult::Ok) {
        // 2.1 Next byte through the last byte's follower set. A byte takes at most 9 bits; they
        //     are made available once (past the data's end they read as zeros) and dropped as
        //     used.
        if (bitCount < 9) Refill(context, bitBuffer, bitCount);
        //     Without branches (the flag is unpredictable): with no set the byte is the plain 8
        //     bits, with a set flag 1 is the 8 bits after the flag, flag 0 an index into the set.
        const uint32_t bits = uint32_t(bitBuffer);
        const uint32_t inSetBits = setBits[lastByte];
        const uint32_t hasSet = inSetBits != 0;
        const uint32_t plain = (bits >> hasSet) & 0xFF;
        const uint32_t indexed = spread[lastByte][(bits >> 1) & 63];
        const bool inSet = (hasSet & ~bits) != 0;
        const uint32_t c = inSet ? indexed : plain;
        const int used = int(inSet ? inSetBits : 8 + hasSet);
        bitBuffer >>= used;
        bitCount -= used;
        if (bitCount < 0) break;  // its bits lie past the end of the data

        // 2.2 Marker machine.
        switch (state) {
        case 0:
            if (c == MARKER) {
                state = 1;
            } else {
                window.Put(uint8_t(c));
                --expected;
            }
            break;
        case 1:
            if (c == 0) {
                window.Put(MARKER);
                --expected;
                state = 0;
            } else {
                savedV = c;
                length = c & constants.lengthMask;
                state = length == constants.lengthMask ? 2 : 3;
            }
            break;
        case 2:
            length += c;
            state = 3;
            break;
        default: {
            uint32_t distance =
                ((savedV >> constants.distanceShift) & constants.distanceMask) * 256 + c + 1;
            window.Copy(distance, length + 3);
            expected -= length + 3;
            state = 0;
            break;
        }
        }
        // 2.3
        lastByte = c;
    }

    // 3. What the window holds since the last hand-over.
    reader.ReaderBuffer = uint32_t(bitBuffer);
    reader.ReaderCount = bitCount < 32 ? bitCount : 32;
    context.bitReader = reader;
    if (window.written != DecodeResult::Ok) return window.written;
    if (window.position > 0) return WriteOutput(context, window.bytes, window.position, 0);
    return DecodeResult::Ok;
}
