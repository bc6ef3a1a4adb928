// Unshrink (method 1): LZW of 9 to 13 bits with partial clear; also the bit reader Unreduce
// shares.
#pragma once

#include <cstdint>

#include "codecs/codec_io.h"

// Next n bits (1..16) of the member through in.bitReader.
uint32_t ReadBits(DecodeContext& in, int n);

// Ok decoded to its end; NoMemory the ConversionBuffer was needed and could not be allocated;
// OutputStopped.
DecodeResult UnshrinkMember(DecodeContext& in);

// Takes bytes into the reader while ReaderCount is between 0 and 24 (the refill of TakeBits);
// true when at least one byte came.
inline bool FillReader(DecodeContext& in, BitReader& reader)
{
    if (reader.ReaderCount < 0 || reader.ReaderCount > 24) return false;
    // Fast path, the same bytes as the loop below: while the input buffer and the member both
    // hold the bytes that bring ReaderCount above 24, take them straight from the buffer with
    // one update of the counters.
    uint32_t count = static_cast<uint32_t>((24 - reader.ReaderCount) / 8 + 1);
    // BytesAvailable(in) >= count, as two plain comparisons (this runs every other code).
    if (in.bufferLeft >= static_cast<int32_t>(count) && in.compressedLeft >= count) {
        const uint8_t* bytes = TakeBulk(in, count);
        for (uint32_t i = 0; i < count; ++i) {
            reader.ReaderBuffer |= uint32_t(bytes[i]) << reader.ReaderCount;
            reader.ReaderCount += 8;
        }
        return true;
    }
    bool took = false;
    while (reader.ReaderCount >= 0 && reader.ReaderCount <= 24) {
        int byte = TakeByte(in);
        if (byte < 0) break;
        took = true;
        reader.ReaderBuffer |= uint32_t(byte) << reader.ReaderCount;
        reader.ReaderCount += 8;
    }
    return took;
}

// The next n bits (1..16) of a reader the caller holds in a local, so that its fields stay in
// registers through a decoder's loop. ReaderCount < 0 afterwards means that the read consumed
// bits past the end of the member's data.
inline uint32_t TakeBits(DecodeContext& in, BitReader& reader, int n)
{
    if (reader.ReaderCount < n) reader.ReaderEnded = !FillReader(in, reader);
    uint32_t value = reader.ReaderBuffer & ((1u << n) - 1);
    reader.ReaderBuffer >>= n;
    reader.ReaderCount -= n;
    return value;
}
