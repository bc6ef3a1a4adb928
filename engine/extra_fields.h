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
