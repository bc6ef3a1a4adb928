// The decoders' one window on the outside world: the byte-taking step, the output routine, the
// message output, and the few fields of the current member they read. The engine implements it
// (its ArchiveState is a DecodeContext); a codec test links a tiny implementation of its own.
#pragma once

#include <cstdint>

constexpr int DECODE_WINDOW_SIZE = 32768;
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

struct DecodeContext {
    // The byte-taking step: the archive input buffer and the current member's remaining
    // compressed count, which counts down past zero (every byte asked for, the end marker too).
    uint8_t* buffer = nullptr;  // INPUT_BLOCK_SIZE + 4 bytes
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

    // Buffers: the window shared by every decoder, the run's output buffer and the conversion
    // buffer (allocated by Unshrink on first need, released by the engine at the end of the run).
    uint8_t DecodeWindow[DECODE_WINDOW_SIZE] = {};
    uint8_t* outputBuffer = nullptr;  // OUTPUT_BUFFER_SIZE bytes
    uint8_t* ConversionBuffer = nullptr;

    BitReader bitReader;
    int64_t bytesUsed = 0;  // compressed bytes Explode actually used (its size report)
};

// The one context of the process; the engine binds it to its ArchiveState.
extern DecodeContext& decodeContext;

// Refills the input buffer (deciphering an encrypted member's bytes) and returns its first byte,
// or -1 at the end of the file or on a read error.
int RefillInput();

// The byte-taking step: the next compressed byte of the member (0..255), or -1 once the member's
// compressed bytes are used up. compressedLeft counts down past zero, so a byte of the next
// record never gets through.
inline int TakeByte()
{
    DecodeContext& in = decodeContext;
    if (in.compressedLeft-- > 0) {
        if (--in.bufferLeft >= 0) return in.buffer[in.bufferPos++];
        return RefillInput();
    }
    return -1;
}

// The output routine: folds the bytes into the running CRC, converts line ends when asked and
// writes the file. choice 0: the bytes may be converted into the output buffer; choice 1: they
// sit in the output buffer and convert into the ConversionBuffer. Returns 0, or 50 when nothing
// more may be written for this member.
int WriteOutput(const uint8_t* bytes, uint32_t length, int choice);

// Message output (printf conventions).
int Info(const char* format, ...) __attribute__((format(printf, 1, 2)));
