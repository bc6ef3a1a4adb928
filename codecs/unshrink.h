// Unshrink (method 1): LZW of 9 to 13 bits with partial clear; also the shared bit reader.
#pragma once

#include <cstdint>

// Next n bits (1..16) from the member through decodeContext.bitReader.
uint32_t ReadBits(int n);

// 0 decoded to its end; 5 the ConversionBuffer was needed and could not be allocated.
int UnshrinkMember();
