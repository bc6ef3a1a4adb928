// CRC-32 of ZIP (reflected, polynomial 0xEDB88320), table held as constant data.
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint32_t Crc32Lookup[256];

// No initial or final complement: the caller does both. Long runs go through carry-less
// multiplication where the processor has it, else through Crc32UpdatePortable; the result is
// always that of Crc32UpdateSimple.
uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, size_t count);
// The same through extra constant tables (braided lanes, sixteen bytes per step).
uint32_t Crc32UpdatePortable(uint32_t crc, const uint8_t* bytes, size_t count);
// The same, one byte at a time through Crc32Lookup alone (the reference form).
uint32_t Crc32UpdateSimple(uint32_t crc, const uint8_t* bytes, size_t count);
