// Method 12: a bzip2 stream, decoded by libbz2 straight out of the input buffer into the window.
#include <bzlib.h>

#include "codecs/library_glue.h"
#include "codecs/library_methods.h"

namespace {

// Ends the library stream on every way out of the member.
struct Bzip2Stream {
    bz_stream s = {};
    bool open = false;
    ~Bzip2Stream()
    {
        if (open) BZ2_bzDecompressEnd(&s);
    }
};

}  // namespace

DecodeResult Bzip2Member(DecodeContext& in)
{
    Bzip2Stream stream;
    bz_stream& s = stream.s;
    int started = BZ2_bzDecompressInit(&s, 0, 0);
    if (started != BZ_OK)
        return started == BZ_MEM_ERROR ? DecodeResult::NoMemory : DecodeResult::BadData;
    stream.open = true;

    LibraryInput input;
    LibraryOutput output(in);
    for (;;) {
        // 1. Input: what the buffer holds of the member, refilled when the library used it all.
        if (input.available == 0) FeedLibrary(in, input);
        s.next_in = const_cast<char*>(reinterpret_cast<const char*>(input.next));
        s.avail_in = static_cast<unsigned>(input.available);
        s.next_out = reinterpret_cast<char*>(output.area);
        s.avail_out = static_cast<unsigned>(output.areaSize);
        // 2. One step of the library.
        int r = BZ2_bzDecompress(&s);
        size_t consumed = input.available - s.avail_in;
        input.Consumed(s.next_in);
        size_t produced = output.areaSize - s.avail_out;
        // 3. Output, then the verdict of the step.
        DecodeResult written = EmitLibraryOutput(in, output, produced);
        if (written != DecodeResult::Ok) return written;
        if (r == BZ_STREAM_END) return FinishLibraryStream(in, input);
        if (r == BZ_MEM_ERROR) return DecodeResult::NoMemory;
        if (r != BZ_OK) return DecodeResult::BadData;
        // 4. A stream that stops moving before its end is cut short.
        if (consumed == 0 && produced == 0 && (input.ended || input.available > 0))
            return DecodeResult::BadData;
    }
}
