// Little-endian loads of 4 and 8 bytes from any address: one unaligned load on little-endian
// hosts, assembled byte by byte elsewhere.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline uint32_t Load32(const uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    } else {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
}

inline uint64_t Load64(const uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    } else {
        return static_cast<uint64_t>(Load32(p)) | static_cast<uint64_t>(Load32(p + 4)) << 32;
    }
}
