// Input and output steps shared by the library decoders (see library_glue.h).
#include "codecs/library_glue.h"

// Feeds a member's bytes to a library decoder and passes its output on, keeping the counts in the
// caller's two structs. FeedLibrary must wait until available is 0, because it overwrites next and
// available. FinishLibraryStream belongs after the stream's end.
void FeedLibrary(DecodeContext& in, LibraryInput& input)
{
    if (input.ended) return;
    uint32_t count = BytesAvailable(in);
    if (count == 0) count = FillInput(in);
    if (count == 0) {
        input.ended = true;
        return;
    }
    // The library gets the buffer's bytes in place: taken in bulk, consumed at its pace.
    input.next = TakeBulk(in, count);
    input.available = count;
    input.taken += count;
}

LibraryOutput::LibraryOutput(DecodeContext& in)
    : area(in.DecodeWindow), areaSize(DECODE_WINDOW_CAPACITY), limit(in.uncompressedSize)
{}

DecodeResult EmitLibraryOutput(DecodeContext& in, LibraryOutput& output, size_t length)
{
    if (length == 0) return DecodeResult::Ok;
    // Capping written at limit keeps this subtraction from wrapping. With limit 100, written 90
    // and length 15, 10 bytes go out, then BadData.
    bool over = length > output.limit - output.written;
    size_t fits = over ? static_cast<size_t>(output.limit - output.written) : length;
    output.written += fits;
    if (fits > 0) {
        DecodeResult r = WriteOutput(in, output.area, static_cast<uint32_t>(fits), 0);
        if (r != DecodeResult::Ok) return r;
    }
    return over ? DecodeResult::BadData : DecodeResult::Ok;
}

DecodeResult FinishLibraryStream(DecodeContext& in, const LibraryInput& input)
{
    // Leftovers sit in two places: taken but unconsumed, and not yet taken.
    uint64_t trailing = input.available + (in.compressedLeft > 0 ? in.compressedLeft : 0);
    if (trailing == 0) return DecodeResult::Ok;
    in.bytesUsed = static_cast<int64_t>(input.Used());
    return DecodeResult::SizeMismatch;
}
