// Small copies of the legacy decoders: strings and back-reference chunks are mostly a few bytes
// long, where a call of the library's copy costs more than the copy.
#pragma once

#include <cstdint>
#include <cstring>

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
