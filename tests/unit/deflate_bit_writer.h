// A test-only writer of Deflate bit streams: fields least significant bit first, prefix codes
// most significant bit first. Inflate's and Deflate64's tests build their blocks with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DeflateBitWriter {
    std::vector<uint8_t> bytes;
    size_t bitTotal = 0;

    // A field, least significant bit first.
    void Put(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (bitTotal % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(1u << (bitTotal % 8));
            ++bitTotal;
        }
    }
    // A prefix code, most significant bit first.
    void PutCode(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1, 1);
    }
    void Align()
    {
        while (bitTotal % 8 != 0) Put(0, 1);
    }
};
