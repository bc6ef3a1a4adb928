// Methods 14 (LZMA) and 95 (XZ) through liblzma. LZMA members open with a 4-byte header (LZMA
// SDK version, size of the properties) and 5 bytes of properties (the lc/lp/pb byte, the
// dictionary size), read here and given to liblzma's raw LZMA1 decoder together with the stated
// size, so that the stream may end at that size or with an end marker; XZ members are a whole
// XZ stream. The dictionary (LZMA) or the memory the stream asks for (XZ) is checked against
// the limit before liblzma allocates it.
#include <lzma.h>

#include "codecs/byte_loads.h"
#include "codecs/library_glue.h"
#include "codecs/library_methods.h"

namespace {

constexpr int LZMA_HEADER_SIZE = 4;
constexpr int LZMA_PROPERTIES_SIZE = 5;
constexpr unsigned LZMA_PROPERTY_BYTE_LIMIT = 9 * 5 * 5;  // lc < 9, lp < 5, pb < 5

// Ends the library stream on every way out of the member.
struct LzmaStream {
    lzma_stream s = LZMA_STREAM_INIT;
    ~LzmaStream() { lzma_end(&s); }
};

DecodeResult FromLzmaError(lzma_ret r)
{
    switch (r) {
    case LZMA_MEM_ERROR: return DecodeResult::NoMemory;
    case LZMA_MEMLIMIT_ERROR: return DecodeResult::LimitExceeded;
    default: return DecodeResult::BadData;
    }
}

// Runs an initialised decoder over the rest of the member.
DecodeResult RunLzma(DecodeContext& in, lzma_stream& s)
{
    LibraryInput input;
    LibraryOutput output(in);
    for (;;) {
        // 1. Input; once the member's bytes are all given, the decoder is told so.
        if (input.available == 0) FeedLibrary(in, input);
        s.next_in = input.next;
        s.avail_in = input.available;
        s.next_out = output.area;
        s.avail_out = output.areaSize;
        // 2. One step of the library.
        lzma_ret r = lzma_code(&s, input.ended ? LZMA_FINISH : LZMA_RUN);
        size_t consumed = input.available - s.avail_in;
        input.Consumed(s.next_in);
        size_t produced = output.areaSize - s.avail_out;
        // 3. Output, then the verdict of the step.
        DecodeResult written = EmitLibraryOutput(in, output, produced);
        if (written != DecodeResult::Ok) return written;
        if (r == LZMA_STREAM_END) return FinishLibraryStream(in, input);
        if (r == LZMA_MEMLIMIT_ERROR) {
            in.dictionarySize = lzma_memusage(&s);
            return DecodeResult::LimitExceeded;
        }
        if (r != LZMA_OK) return FromLzmaError(r);
        // 4. A stream that stops moving before its end is cut short.
        if (consumed == 0 && produced == 0) return DecodeResult::BadData;
    }
}

}  // namespace

DecodeResult LzmaMember(DecodeContext& in)
{
    // 1. Header and properties, through the byte-taking step.
    uint8_t head[LZMA_HEADER_SIZE + LZMA_PROPERTIES_SIZE];
    for (uint8_t& byte : head) {
        int c = TakeByte(in);
        if (c < 0) return DecodeResult::BadData;
        byte = static_cast<uint8_t>(c);
    }
    unsigned propertiesSize = head[2] | (head[3] << 8);
    if (propertiesSize != LZMA_PROPERTIES_SIZE) return DecodeResult::BadData;
    const uint8_t* properties = head + LZMA_HEADER_SIZE;
    if (properties[0] >= LZMA_PROPERTY_BYTE_LIMIT) return DecodeResult::BadData;

    // 2. The dictionary, against the limit.
    uint32_t dictionary = Load32(properties + 1);
    if (dictionary > LIBRARY_DICTIONARY_LIMIT) {
        in.dictionarySize = dictionary;
        return DecodeResult::LimitExceeded;
    }

    // 3. liblzma's LZMA1 decoder with the stated size: the stream ends there, with or without an
    //    end marker (general-purpose bit 1 says which; either is accepted).
    lzma_options_lzma options = {};
    unsigned byte = properties[0];
    options.lc = byte % 9;
    options.lp = (byte / 9) % 5;
    options.pb = byte / 45;
    options.dict_size = dictionary < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dictionary;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    uint64_t size = in.uncompressedSize;
    options.ext_size_low = static_cast<uint32_t>(size);
    options.ext_size_high = static_cast<uint32_t>(size >> 32);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    LzmaStream stream;
    lzma_ret started = lzma_raw_decoder(&stream.s, filters);
    if (started != LZMA_OK) return FromLzmaError(started);
    return RunLzma(in, stream.s);
}

DecodeResult XzMember(DecodeContext& in)
{
    // The memory limit covers the dictionary and liblzma's own state; a stream over it stops
    // with LZMA_MEMLIMIT_ERROR before the dictionary is allocated. The check of the stream's
    // integrity (CRC-32, CRC-64, SHA-256) is liblzma's.
    LzmaStream stream;
    lzma_ret started =
        lzma_stream_decoder(&stream.s, LIBRARY_DICTIONARY_LIMIT + LIBRARY_OVERHEAD_LIMIT, 0);
    if (started != LZMA_OK) return FromLzmaError(started);
    return RunLzma(in, stream.s);
}
