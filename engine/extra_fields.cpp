// The extra-field walk: blocks of a 2-byte id, a 2-byte size and that many bytes of data.
#include "engine/extra_fields.h"

namespace {

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool FindExtraBlock(const uint8_t* field, uint32_t length, uint16_t id, ExtraBlock* block)
{
    if (field == nullptr) return false;
    uint32_t at = 0;
    while (length - at >= 4) {
        uint16_t blockId = Load16(field + at);
        uint16_t size = Load16(field + at + 2);
        if (size > length - at - 4) return false;  // cut short: not trusted
        if (blockId == id) {
            block->id = blockId;
            block->size = size;
            block->data = field + at + 4;
            return true;
        }
        at += 4u + size;
    }
    return false;
}
