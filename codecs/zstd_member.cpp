// Method 93: one or more Zstandard frames, decoded by libzstd straight out of the input buffer
// into the window. The window a frame asks for is checked against the limit by the library
// (ZSTD_d_windowLogMax) before it is allocated. Each frame must open with the format's magic
// number or a skippable frame's: libzstd would also read the pre-standard frames of its early
// versions, whose reader's verdict on damaged input depends on how the input arrives.
#include <zstd.h>
#include <zstd_errors.h>

#include <cstring>

#include "codecs/byte_loads.h"
#include "codecs/library_glue.h"
#include "codecs/library_methods.h"

namespace {

constexpr int ZSTD_WINDOW_LOG_LIMIT = 28;  // 256 MiB, LIBRARY_DICTIONARY_LIMIT
static_assert((uint64_t{1} << ZSTD_WINDOW_LOG_LIMIT) == LIBRARY_DICTIONARY_LIMIT);

constexpr uint32_t ZSTD_FRAME_MAGIC = 0xFD2FB528;
constexpr uint32_t ZSTD_SKIPPABLE_MAGIC = 0x184D2A50;  // to 0x184D2A5F
constexpr size_t MAGIC_SIZE = 4;

// Takes the next frame's magic number out of the input (across input blocks): the bytes got,
// 0 at the member's end, fewer than 4 when it ends inside them.
size_t TakeMagic(DecodeContext& in, LibraryInput& input, uint8_t* magic)
{
    size_t have = 0;
    while (have < MAGIC_SIZE) {
        if (input.available == 0) FeedLibrary(in, input);
        if (input.available == 0) break;
        size_t n = MAGIC_SIZE - have < input.available ? MAGIC_SIZE - have : input.available;
        std::memcpy(magic + have, input.next, n);
        input.Consumed(input.next + n);
        have += n;
    }
    return have;
}

// Frees the library context on every way out of the member.
struct ZstdStream {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ~ZstdStream() { ZSTD_freeDCtx(context); }
};

}  // namespace

DecodeResult ZstdMember(DecodeContext& in)
{
    ZstdStream stream;
    if (stream.context == nullptr) return DecodeResult::NoMemory;
    if (ZSTD_isError(
            ZSTD_DCtx_setParameter(stream.context, ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_LIMIT)))
        return DecodeResult::NoMemory;

    LibraryInput input;
    LibraryOutput output(in);
    bool frameOpen = false;  // a frame has begun and not yet ended
    unsigned frames = 0;
    for (;;) {
        // 1. Between frames: the next one's magic number, or the member's end (after one frame
        //    at least). The library gets the magic first, then the frame's other bytes in place.
        if (!frameOpen) {
            uint8_t magic[MAGIC_SIZE];
            size_t have = TakeMagic(in, input, magic);
            if (have == 0) return frames > 0 ? DecodeResult::Ok : DecodeResult::BadData;
            uint32_t number = Load32(magic);
            if (have < MAGIC_SIZE ||
                (number != ZSTD_FRAME_MAGIC && (number & ~0xFu) != ZSTD_SKIPPABLE_MAGIC))
                return DecodeResult::BadData;
            ZSTD_inBuffer head = {magic, MAGIC_SIZE, 0};
            ZSTD_outBuffer none = {output.area, output.areaSize, 0};
            size_t r = ZSTD_decompressStream(stream.context, &none, &head);
            if (ZSTD_isError(r) || head.pos != MAGIC_SIZE || none.pos != 0)
                return DecodeResult::BadData;
            frameOpen = true;
            ++frames;
            continue;
        }
        if (input.available == 0) FeedLibrary(in, input);
        ZSTD_inBuffer source = {input.next, input.available, 0};
        ZSTD_outBuffer target = {output.area, output.areaSize, 0};
        // 2. One step of the library: 0 when a frame has just ended and flushed.
        size_t r = ZSTD_decompressStream(stream.context, &target, &source);
        input.Consumed(input.next + source.pos);
        // 3. Output, then the verdict of the step.
        DecodeResult written = EmitLibraryOutput(in, output, target.pos);
        if (written != DecodeResult::Ok) return written;
        if (ZSTD_isError(r)) {
            ZSTD_ErrorCode code = ZSTD_getErrorCode(r);
            if (code == ZSTD_error_frameParameter_windowTooLarge) {
                in.dictionarySize = 0;  // the library does not say how large
                return DecodeResult::LimitExceeded;
            }
            if (code == ZSTD_error_memory_allocation) return DecodeResult::NoMemory;
            return DecodeResult::BadData;
        }
        frameOpen = r != 0;
        // 4. A frame that stops moving before its end is cut short.
        if (source.pos == 0 && target.pos == 0 && frameOpen && input.ended)
            return DecodeResult::BadData;
    }
}
