// Method 93: one or more Zstandard frames, decoded by libzstd straight out of the input buffer
// into the window. The window a frame asks for is checked against the limit by the library
// (ZSTD_d_windowLogMax) before it is allocated.
#include <zstd.h>
#include <zstd_errors.h>

#include "codecs/library_glue.h"
#include "codecs/library_methods.h"

namespace {

constexpr int ZSTD_WINDOW_LOG_LIMIT = 28;  // 256 MiB, LIBRARY_DICTIONARY_LIMIT
static_assert((uint64_t{1} << ZSTD_WINDOW_LOG_LIMIT) == LIBRARY_DICTIONARY_LIMIT);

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
    if (ZSTD_isError(ZSTD_DCtx_setParameter(stream.context, ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_LIMIT)))
        return DecodeResult::NoMemory;

    LibraryInput input;
    LibraryOutput output(in);
    bool frameOpen = false;  // a frame has begun and not yet ended
    for (;;) {
        // 1. Input. With every byte given and the last frame complete, the member is done.
        if (input.available == 0) FeedLibrary(in, input);
        if (input.ended && input.available == 0 && !frameOpen) {
            return input.taken == 0 ? DecodeResult::BadData : DecodeResult::Ok;
        }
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
        if (source.pos == 0 && target.pos == 0 && frameOpen && input.ended) return DecodeResult::BadData;
    }
}
