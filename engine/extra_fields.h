// The extra field of a central or local record: a walk over its (id, size, data) blocks that
// never reads past the field, and the lookup of one block by id. Every reader of an extra block
// (ZIP64 sizes, Unicode names, Unix and NTFS times, AES parameters) starts here.
#pragma once

#include <cstdint>

struct ExtraBlock {
    uint16_t id = 0;
    uint16_t size = 0;  // bytes of data; the whole block lies inside the field
    const uint8_t* data = nullptr;
};

// The first block with this id, when one lies wholly inside the field. A block whose stated size
// runs past the end of the field ends the walk: it and everything after it are not trusted.
bool FindExtraBlock(const uint8_t* field, uint32_t length, uint16_t id, ExtraBlock* block);

constexpr uint16_t EXTRA_ZIP64 = 0x0001;

// Which fields of a record are escaped (hold 0xFFFF / 0xFFFFFFFF) and so have their value in the
// ZIP64 extended-information block, and the values read from it.
struct Zip64Fields {
    bool uncompressedSize = false;
    bool compressedSize = false;
    bool localOffset = false;
    bool diskStart = false;
};
struct Zip64Values {
    uint64_t uncompressedSize = 0;
    uint64_t compressedSize = 0;
    uint64_t localOffset = 0;
    uint32_t diskStart = 0;
};

// Reads the values of the escaped fields from the ZIP64 block, in the format's order (uncompressed
// size, compressed size, local header offset: 8 bytes each; disk start: 4). True when every
// escaped field has its value (trivially when none is escaped); false when the block is missing,
// cut short by the field, or too short for them, and then `values` is not to be used.
bool ReadZip64Extra(const uint8_t* field, uint32_t length, const Zip64Fields& escaped,
                    Zip64Values* values);
