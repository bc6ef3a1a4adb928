// The decoders' one window on the outside world: a DecodeContext per member being decoded,
// holding the byte-taking state, the fields of the member the decoders read, the window and
// buffers, the bit reader and the cipher keys, and a DecodeHost that refills the input,
// receives the output and shows the decoder's messages. The engine implements the host (its
// ArchiveState is the context of the member loop); a codec test links a small one of its own.
// No decoder keeps state of its own between calls: two contexts decode two members at once.
#pragma once

#include <cstdint>

#include "codecs/decode_result.h"
#include "codecs/zip_crypto.h"

// The classic methods' window; the window array leaves room for a 64 KiB one.
constexpr int DECODE_WINDOW_SIZE = 32768;
constexpr int DECODE_WINDOW_CAPACITY = 65536;
constexpr int INPUT_BLOCK_SIZE = 2048;
constexpr int OUTPUT_BUFFER_SIZE = 65537;
constexpr int CONVERSION_BUFFER_SIZE = 131072;

// Bit reader shared by Unshrink and Unreduce; the member decode clears it before each member.
struct BitReader {
    uint32_t ReaderBuffer = 0;  // bits not yet consumed, least significant first
    int ReaderCount = 0;        // valid bits in ReaderBuffer; may fall below 0 after the end
    bool ReaderEnded = false;   // a read needed more bits than the input could give
};

// Member flags (MemberInfo.flags) the codecs look at.
constexpr uint32_t MEMBER_ENCRYPTED = 0x01;
constexpr uint32_t MEMBER_DATA_DESCRIPTOR = 0x02;
constexpr uint32_t MEMBER_TEXT = 0x04;
constexpr uint32_t MEMBER_CONVERT = 0x08;

struct DecodeContext;
class AesZipCipher;

// What a decoder asks of the one who runs it.
class DecodeHost {
public:
    // Loads the next block of the member's input into in.buffer (INPUT_BLOCK_SIZE bytes, or
    // a larger one where the host reads more at a time), sets bufferPos to 0 and bufferLeft to the bytes loaded, and deciphers the
    // member's own bytes of it (at most compressedLeft) when in.deciphering is set. Returns the
    // bytes loaded: 0 at the end of the file, -1 on a read error (the buffer fields unchanged).
    virtual int32_t RefillInput(DecodeContext& in) = 0;
    // The output routine: takes the bytes as decoded (choice 0: they may be converted into the
    // output buffer; 1: they sit in the output buffer and convert into the ConversionBuffer).
    // OutputStopped: nothing more is wanted of this member; the decoder returns at once.
    virtual DecodeResult WriteOutput(DecodeContext& ctx, const uint8_t* bytes, uint32_t length,
                                     int choice) = 0;
    // A decoder's message, formatted.
    virtual void DecodeMessage(DecodeContext& ctx, const char* text) = 0;

protected:
    ~DecodeHost() = default;
};

struct DecodeContext {
    // The byte-taking step: the input buffer and the current member's remaining compressed
    // count, which counts down past zero (every byte asked for, the end marker too).
    uint8_t* buffer = nullptr;  // bufferPos + bufferLeft + 4 bytes at least
    int32_t bufferPos = 0;
    int32_t bufferLeft = 0;
    int64_t compressedLeft = 0;

    // The member being decoded.
    uint64_t compressedSize = 0;    // local header's, or the central entry's with a descriptor
    uint64_t uncompressedSize = 0;  // local header's, or the central entry's with a descriptor
    uint16_t generalFlags = 0;      // local header's general-purpose flags
    uint16_t method = 0;            // local header's compression method
    uint16_t lastModTime = 0;       // local header's DOS time (password check with a descriptor)
    uint32_t expectedCrc = 0;       // the CRC the member is checked against
    uint32_t memberFlags = 0;       // MEMBER_* bits of the member's MemberInfo
    int32_t quiet = 0;              // the quiet counter of the options

    // Traditional encryption: the keys stand after the header once the password is accepted,
    // and from then on the refill deciphers the member's bytes.
    CipherKeys keys;
    bool deciphering = false;
    // AES members: the cipher the refill deciphers with instead of the keys (owned by the one
    // who runs the decode; null for every other member).
    AesZipCipher* aes = nullptr;

    // Buffers: the window (DECODE_WINDOW_SIZE bytes used by the classic methods; Inflate and
    // Deflate64 cycle through all DECODE_WINDOW_CAPACITY bytes of it), the output
    // buffer and the conversion buffer (allocated by Unshrink on first need, released by the
    // owner of the context).
    uint8_t DecodeWindow[DECODE_WINDOW_CAPACITY] = {};
    uint8_t* outputBuffer = nullptr;  // OUTPUT_BUFFER_SIZE bytes
    uint8_t* ConversionBuffer = nullptr;

    BitReader bitReader;
    int64_t bytesUsed = 0;        // compressed bytes Explode actually used (its size report)
    uint64_t dictionarySize = 0;  // the dictionary a library method's stream asked for

    DecodeHost* host = nullptr;
};

// The slow path of TakeByte: refills the buffer and hands out its first byte, or -1.
int RefillAndTake(DecodeContext& in);

// The byte-taking step: the next compressed byte of the member (0..255), or -1 once the member's
// compressed bytes are used up. compressedLeft counts down past zero, so a byte of the next
// record never gets through.
inline int TakeByte(DecodeContext& in)
{
    if (in.compressedLeft-- > 0) {
        if (--in.bufferLeft >= 0) return in.buffer[in.bufferPos++];
        return RefillAndTake(in);
    }
    return -1;
}

// Bytes of this member already in the buffer, which TakeBulk may take at once.
inline uint32_t BytesAvailable(const DecodeContext& in)
{
    int64_t n = in.compressedLeft < in.bufferLeft ? in.compressedLeft : in.bufferLeft;
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// Where the next byte stands in the buffer (the first of BytesAvailable), without taking it.
inline const uint8_t* PeekBytes(const DecodeContext& in) { return in.buffer + in.bufferPos; }

// Takes count <= BytesAvailable bytes at once: their address, with the bookkeeping advanced
// exactly as count TakeByte calls would.
inline const uint8_t* TakeBulk(DecodeContext& in, uint32_t count)
{
    const uint8_t* bytes = in.buffer + in.bufferPos;
    in.bufferPos += static_cast<int32_t>(count);
    in.bufferLeft -= static_cast<int32_t>(count);
    in.compressedLeft -= count;
    return bytes;
}

// When BytesAvailable is 0 and the member still has bytes, refills the buffer without taking a
// byte. Returns the new BytesAvailable: 0 at the member's end or on a read error.
uint32_t FillInput(DecodeContext& in);

// The output routine, through the host.
inline DecodeResult WriteOutput(DecodeContext& ctx, const uint8_t* bytes, uint32_t length,
                                int choice)
{
    return ctx.host->WriteOutput(ctx, bytes, length, choice);
}

// A decoder's own message (printf conventions), through the host.
void DecodeMessage(DecodeContext& ctx, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
