// The extra-field walk: blocks of a 2-byte id, a 2-byte size and that many bytes of data.
#include "engine/extra_fields.h"

namespace {

// Assembled byte by byte, low byte first, so neither the host's byte order nor the pointer's
// alignment matters.
uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Load32(const uint8_t* p)
{
    return static_cast<uint32_t>(Load16(p)) | static_cast<uint32_t>(Load16(p + 2)) << 16;
}
uint64_t Load64(const uint8_t* p)
{
    return static_cast<uint64_t>(Load32(p)) | static_cast<uint64_t>(Load32(p + 4)) << 32;
}

}  // namespace

bool FindExtraBlock(const uint8_t* field, uint32_t length, uint16_t id, ExtraBlock* block)
{
    if (field == nullptr) return false;
    uint32_t at = 0;
    // `at` never passes `length`, so the unsigned subtraction cannot wrap; one to three leftover
    // bytes end the walk as not found.
    while (length - at >= 4) {
        uint16_t blockId = Load16(field + at);
        uint16_t size = Load16(field + at + 2);
        // Tested before the id, so a matching block that overruns is refused too: with 20 bytes
        // left, a size of 17 exceeds the 16 after the header.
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

bool ReadZip64Extra(const uint8_t* field, uint32_t length, const Zip64Fields& escaped,
                    Zip64Values* values)
{
    if (!escaped.uncompressedSize && !escaped.compressedSize && !escaped.localOffset &&
        !escaped.diskStart)
        return true;
    ExtraBlock block;
    if (!FindExtraBlock(field, length, EXTRA_ZIP64, &block)) return false;
    const uint8_t* p = block.data;
    uint32_t left = block.size;
    // An unwanted value consumes no bytes: with only compressed size and offset escaped, they are
    // read at 0 and 8, and 16 bytes suffice.
    auto take64 = [&](bool wanted, uint64_t* out) {
        if (!wanted) return true;
        if (left < 8) return false;
        *out = Load64(p);
        p += 8;
        left -= 8;
        return true;
    };
    // The call order fixes each value's position; a failure may leave earlier values already
    // written.
    if (!take64(escaped.uncompressedSize, &values->uncompressedSize)) return false;
    if (!take64(escaped.compressedSize, &values->compressedSize)) return false;
    if (!take64(escaped.localOffset, &values->localOffset)) return false;
    if (escaped.diskStart) {
        if (left < 4) return false;
        values->diskStart = Load32(p);
    }
    return true;
}
