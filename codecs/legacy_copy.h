// Small helpers of the legacy decoders: short copies (strings and back-reference chunks are
// mostly a few bytes long, where a call of the library's copy costs more than the copy) and the
// bulk refill of their 64-bit bit buffers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "codecs/codec_io.h"

// Where the input buffer and the member hold 8 more bytes, one unaligned load tops the bit
// buffer up: the bits above bitCount are then the following bytes of the member, which the next
// refill ORs in again at the same place. Returns false when the caller must go byte by byte.
inline bool BulkRefill(DecodeContext& in, uint64_t& bitBuffer, int& bitCount)
{
    if (BytesAvailable(in) < 8) return false;
    uint64_t next;
    std::memcpy(&next, PeekBytes(in), 8);
    if constexpr (std::endian::native == std::endian::big) next = __builtin_bswap64(next);
    bitBuffer |= next << bitCount;
    int take = (63 - bitCount) >> 3;
    TakeBulk(in, static_cast<uint32_t>(take));
    bitCount += take * 8;
    return true;
}

// Copies length bytes between areas that do not overlap. Up to 32 bytes in two fixed-size moves
// that overlap each other and stay inside both areas (nothing past the end is read or written).
inline void CopyDisjoint(uint8_t* to, const uint8_t* from, uint32_t length)
{
    if (length > 32) {
        std::memcpy(to, from, length);
    } else if (length >= 16) {
        uint8_t head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + length - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + length - 16, tail, 16);
    } else if (length >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + length - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + length - 8, &tail, 8);
    } else if (length >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + length - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + length - 4, &tail, 4);
    } else {
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
}
