// The out-of-line steps of the byte-taking contract: the refill behind TakeByte, FillInput and
// the formatting of a decoder's message.
#include "codecs/codec_io.h"

#include <cstdarg>
#include <cstdio>

int RefillAndTake(DecodeContext& in)
{
    // TakeByte has counted this byte off both counts already. Both are given back for the
    // host: it deciphers up to compressedLeft bytes, which must include the byte being fetched,
    // and a refill that gets nothing leaves bufferLeft as it was, so that bufferPos +
    // bufferLeft still measures the block held.
    ++in.bufferLeft;
    ++in.compressedLeft;
    int32_t count = in.host->RefillInput(in);
    --in.compressedLeft;
    if (count <= 0) return -1;
    --in.bufferLeft;
    return in.buffer[in.bufferPos++];
}

uint32_t FillInput(DecodeContext& in)
{
    uint32_t available = BytesAvailable(in);
    if (available > 0 || in.compressedLeft <= 0 || in.bufferLeft > 0) return available;
    if (in.host->RefillInput(in) <= 0) return 0;
    return BytesAvailable(in);
}

void DecodeMessage(DecodeContext& ctx, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length >= 0) ctx.host->DecodeMessage(ctx, text);
}
