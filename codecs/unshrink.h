// Unshrink (method 1): LZW of 9 to 13 bits with partial clear; also the shared bit reader.
#pragma once

#include <cstdint>

#include "codecs/codec_io.h"

// Next n bits (1..16) from the member through decodeContext.bitReader.
uint32_t ReadBits(int n);

// 0 decoded to its end; 5 the ConversionBuffer was needed and could not be allocated.
int UnshrinkMember();

// Test switch: true decodes every code by walking its prefix chain (the occurrence cache, which
// copies a string from where it already stands in the output, is skipped). Results are the same.
extern bool unshrinkWalkOnly;

// Takes bytes into the reader while ReaderCount is between 0 and 24 (the refill of ReadBits);
// true when at least one byte came.
inline bool FillReader(BitReader& reader)
{
    if (reader.ReaderCount < 0 || reader.ReaderCount > 24) return false;
    // Fast path, the same bytes as the loop below: while the input buffer and the member both
    // hold the bytes that bring ReaderCount above 24, take them straight from the buffer with
    // one update of the counters.
    DecodeContext& in = decodeContext;
    int count = (24 - reader.ReaderCount) / 8 + 1;
    if (in.bufferLeft >= count && in.compressedLeft >= count) {
        const uint8_t* bytes = in.buffer + in.bufferPos;
        for (int i = 0; i < count; ++i) {
            reader.ReaderBuffer |= uint32_t(bytes[i]) << reader.ReaderCount;
            reader.ReaderCount += 8;
        }
        in.bufferPos += count;
        in.bufferLeft -= count;
        in.compressedLeft -= count;
        return true;
    }
    bool took = false;
    while (reader.ReaderCount >= 0 && reader.ReaderCount <= 24) {
        int byte = TakeByte();
        if (byte < 0) break;
        took = true;
        reader.ReaderBuffer |= uint32_t(byte) << reader.ReaderCount;
        reader.ReaderCount += 8;
    }
    return took;
}

// The step of ReadBits on a reader the caller holds in a local, so that its fields stay in
// registers through a decoder's loop. ReaderCount < 0 afterwards means that the read consumed
// bits past the end of the member's data.
inline uint32_t TakeBits(BitReader& reader, int n)
{
    if (reader.ReaderCount < n) reader.ReaderEnded = !FillReader(reader);
    uint32_t value = reader.ReaderBuffer & ((1u << n) - 1);
    reader.ReaderBuffer >>= n;
    reader.ReaderCount -= n;
    return value;
}
