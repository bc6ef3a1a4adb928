// Unshrink (method 1): LZW codes of 9 to 13 bits with a code-size signal and a partial clear,
// decoded into the context's output buffer and handed out in 65536-byte pieces; also ReadBits,
// the bit reader Unreduce shares. The code tables live in DecodeWindow: CodePrefix (8192
// 16-bit entries), CodeSuffix (8192 bytes), DecodeStack (8192 bytes). Every code is below 8192
// and every defined prefix is below 8192, so no walk leaves the tables. Beside them an
// occurrence cache remembers where each code's string already stands in the output buffer.
#include "codecs/unshrink.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "codecs/codec_io.h"
#include "codecs/codec_test_seams.h"
#include "codecs/legacy_copy.h"

namespace {

constexpr int MAX_CODE_SIZE = 13;
constexpr int CODE_COUNT = 8192;
constexpr int CONTROL_CODE = 256;
constexpr int FIRST_STRING_CODE = 257;
constexpr uint16_t FREE_CODE = 0xFFFF;
constexpr uint32_t OUTPUT_PIECE = 65536;

// Layout of DecodeWindow while unshrinking.
constexpr int SUFFIX_OFFSET = 2 * CODE_COUNT;
constexpr int STACK_OFFSET = SUFFIX_OFFSET + CODE_COUNT;
constexpr int STACK_SIZE = DECODE_WINDOW_SIZE - STACK_OFFSET;
static_assert(STACK_SIZE == 8192, "DecodeStack takes the last 8192 bytes of DecodeWindow");

// CodePrefix entries are 16-bit values kept in the byte window; memcpy keeps the access legal
// whatever the window's alignment and compiles to a plain load or store.
struct CodeTables {
    uint8_t* window;

    uint16_t Prefix(int code) const
    {
        uint16_t value;
        std::memcpy(&value, window + 2 * code, 2);
        return value;
    }
    void SetPrefix(int code, uint16_t value) { std::memcpy(window + 2 * code, &value, 2); }
    uint8_t& Suffix(int code) { return window[SUFFIX_OFFSET + code]; }
    uint8_t* Stack() { return window + STACK_OFFSET; }
};

// The free codes above NextFreeCode in ascending order, as the partial clear left them: no
// code becomes free between two clears and only NextFreeCode itself gets defined, so the next
// free code above it is the next entry. Before the first clear every code above is free.
struct FreeCodes {
    uint16_t codes[CODE_COUNT];
    int next = 0;
    int count = 0;
    bool cleared = false;

    int After(int code)
    {
        if (!cleared) return code + 1;
        return next < count ? codes[next++] : CODE_COUNT;
    }
};

// Partial clear (sub-code 2): frees every code of 257..nextFreeCode-1 that is no other code's
// prefix within that range; returns the new NextFreeCode, the lowest free code. This is the
// three passes of marking every code, unmarking the prefixes of the codes and freeing the
// marked, done as one pass that notes the prefixes in use and one that frees the others. A
// free code stays free even when a code names it as its prefix (possible once a clear has
// freed the previous code).
int PruneCodes(CodeTables& tables, int nextFreeCode, FreeCodes& freeCodes)
{
    // The passes run over a plain copy of CodePrefix, which the compiler can vectorise.
    uint16_t prefixes[CODE_COUNT];
    std::memcpy(prefixes, tables.window, sizeof prefixes);
    uint8_t usedAsPrefix[CODE_COUNT];
    std::memset(usedAsPrefix, 0, sizeof usedAsPrefix);
    // Without branches (their outcome is unpredictable): a free code marks the byte code 0,
    // which is never freed.
    for (int code = FIRST_STRING_CODE; code < nextFreeCode; ++code) {
        uint16_t prefix = prefixes[code];
        usedAsPrefix[prefix == FREE_CODE ? 0 : prefix & (CODE_COUNT - 1)] = 1;
    }
    // An unused code becomes 0xFFFF: its prefix OR (used - 1), which is 0 or 0xFFFF.
    for (int code = FIRST_STRING_CODE; code < nextFreeCode; ++code)
        prefixes[code] |= uint16_t(usedAsPrefix[code] - 1);
    // Every free code, ascending (the list slot is kept only when the code is free).
    int count = 0;
    for (int code = FIRST_STRING_CODE; code < CODE_COUNT; ++code) {
        freeCodes.codes[count] = uint16_t(code);
        count += prefixes[code] == FREE_CODE;
    }
    std::memcpy(tables.window, prefixes, sizeof prefixes);
    freeCodes.count = count;
    freeCodes.cleared = true;
    freeCodes.next = count > 0 ? 1 : 0;
    return count > 0 ? freeCodes.codes[0] : CODE_COUNT;
}

// Where each code's string was last written in the current output buffer, so that it can be
// copied from there instead of walked. An entry counts only while its generation is the current
// one: the generation moves on at every member and at every hand-over of the buffer. Only
// "clean" codes are entered: byte codes, and codes whose prefix was clean and defined when they
// were defined; a chain through a free code takes its bytes from the decoder state at the time
// of decoding, so it is always walked. A partial clear over every code keeps every prefix of a
// defined code, so clean strings never change; a clear over fewer codes than all turns the
// cache off for the rest of the member.
// A code's place, length and generation share one 8-byte entry, so that a lookup or an update
// touches one cache line.
struct Occurrence {
    uint16_t position;
    uint16_t length;
    uint32_t generation;
};
struct OccurrenceCache {
    Occurrence entry[CODE_COUNT];
    uint8_t clean[CODE_COUNT];
    uint32_t current = 0;

    void NextGeneration()
    {
        if (++current == 0) {  // wrapped: forget every entry
            for (Occurrence& e : entry) e.generation = 0;
            current = 1;
        }
    }
};
// Owns one member's cache (zeroed: no entry is of the first generation).
struct ScopedCache {
    OccurrenceCache* cache = static_cast<OccurrenceCache*>(std::calloc(1, sizeof(OccurrenceCache)));
    ~ScopedCache() { std::free(cache); }
};

}  // namespace

uint32_t ReadBits(DecodeContext& in, int n) { return TakeBits(in, in.bitReader, n); }

DecodeResult UnshrinkMember(DecodeContext& context)
{
    // 1. Conversion buffer, needed when the output's line ends are converted.
    if ((context.memberFlags & MEMBER_CONVERT) && context.ConversionBuffer == nullptr) {
        context.ConversionBuffer = static_cast<uint8_t*>(std::malloc(CONVERSION_BUFFER_SIZE));
        if (context.ConversionBuffer == nullptr) return DecodeResult::NoMemory;
    }

    // 2. Empty output, fresh tables.
    uint8_t* const output = context.outputBuffer;
    uint32_t outputLength = 0;
    CodeTables tables{context.DecodeWindow};
    // CodePrefix 0 for the byte codes, 0xFFFF (both bytes 0xFF) for every other code. The free
    // entries are set only as far as the member can reach them (a short member never reaches
    // most of them): below 2^codeSize for the codes read, past NextFreeCode for the codes
    // defined, all before a partial clear. Entries at or above `preparedCodes` are never read
    // or written.
    std::memset(tables.window, 0, 2 * CONTROL_CODE);
    int preparedCodes = CONTROL_CODE;
    auto prepareCodes = [&](int limit) {
        if (limit <= preparedCodes) return;
        std::memset(tables.window + 2 * preparedCodes, 0xFF, 2 * (limit - preparedCodes));
        preparedCodes = limit;
    };
    prepareCodes(1 << 9);
    for (int byte = 0; byte < 256; ++byte) tables.Suffix(byte) = uint8_t(byte);
    tables.Suffix(CONTROL_CODE) = 0;  // a chain ending in the control code yields a defined byte
    int codeSize = 9;
    int nextFreeCode = FIRST_STRING_CODE;
    FreeCodes freeCodes;
    uint8_t* const stack = tables.Stack();
    ScopedCache cacheOwner;
    if (cacheOwner.cache == nullptr) return DecodeResult::NoMemory;
    OccurrenceCache& cache = *cacheOwner.cache;
    cache.NextGeneration();
    bool useCache = !codecTestSwitches.unshrinkWalkOnly.load(std::memory_order_relaxed);

    // The reader lives in a local for the loop (registers) and is stored back on the way out.
    BitReader reader = context.bitReader;

    // 3. First code.
    int previousCode = int(TakeBits(context, reader, codeSize));
    if (reader.ReaderEnded) {
        context.bitReader = reader;
        return DecodeResult::Ok;
    }
    uint8_t firstByte = uint8_t(previousCode);
    output[outputLength++] = firstByte;
    // Where the previous string stands: start, length, and the generation it was written in
    // (0 when it does not lie whole in one buffer).
    uint32_t previousStart = 0, previousLength = 1;
    uint32_t previousGeneration = cache.current;

    // 4. Loop until the data end. Corrupt data that asks for codes wider than 13 bits or for a
    //    string longer than the stack ends the member's data at that point as well; an output
    //    routine that says stop ends the decode.
    DecodeResult written = DecodeResult::Ok;
    for (;;) {
        if (written != DecodeResult::Ok) break;
        // 4.1 Next code.
        int code = int(TakeBits(context, reader, codeSize));
        if (reader.ReaderEnded) break;

        // 4.2 Control codes: 256 then 1 widens the codes, 256 then 2 clears partially.
        bool corrupt = false;
        while (code == CONTROL_CODE) {
            uint32_t subCode = TakeBits(context, reader, codeSize);
            if (subCode == 1) {
                if (codeSize == MAX_CODE_SIZE) {
                    corrupt = true;
                    break;
                }
                ++codeSize;
                prepareCodes(1 << codeSize);
            } else if (subCode == 2) {
                if (nextFreeCode < CODE_COUNT) useCache = false;  // not every code pruned
                prepareCodes(CODE_COUNT);
                nextFreeCode = PruneCodes(tables, nextFreeCode, freeCodes);
            }
            code = int(TakeBits(context, reader, codeSize));
            if (reader.ReaderEnded) break;
        }
        if (corrupt || reader.ReaderEnded) break;

        const int incomingCode = code;
        const bool defined = tables.Prefix(code) != FREE_CODE;
        const uint32_t start = outputLength;
        const uint32_t startGeneration = cache.current;
        uint32_t length;
        const Occurrence seen = cache.entry[code];
        if (useCache && defined && seen.generation == startGeneration &&
            outputLength + seen.length <= OUTPUT_PIECE) {
            // 4.3-4.4 from the cache: the string stands earlier in this buffer (so the copy
            //     never overlaps); the stack gets it too, as the walk would leave it.
            length = seen.length;
            const uint8_t* bytes = output + seen.position;
            firstByte = bytes[0];
            CopyDisjoint(output + outputLength, bytes, length);
            CopyDisjoint(stack + STACK_SIZE - length, bytes, length);
            outputLength += length;
            if (outputLength == OUTPUT_PIECE) {
                written = WriteOutput(context, output, outputLength, 1);
                outputLength = 0;
                cache.NextGeneration();
            }
        } else {
            // 4.3 Walk the code's string onto the stack, last byte first. A free code (normally
            //     the one about to be defined) stands for the previous string plus its first
            //     byte. `recent` collects the bytes pushed last, which are the string's first
            //     eight.
            int top = STACK_SIZE;
            uint64_t recent = 0;
            while (code >= FIRST_STRING_CODE && top > 0) {
                uint16_t prefix = tables.Prefix(code);
                uint8_t byte;
                if (prefix == FREE_CODE) {
                    byte = firstByte;
                    code = previousCode;
                } else {
                    byte = tables.Suffix(code);
                    code = prefix;
                }
                stack[--top] = byte;
                recent = recent << 8 | byte;
            }
            if (code >= FIRST_STRING_CODE || top == 0) break;  // longer than the stack: a cycle
            firstByte = tables.Suffix(code);
            stack[--top] = firstByte;
            recent = recent << 8 | firstByte;

            // 4.4 Append the string; full 65536-byte pieces go out as they fill.
            const uint8_t* bytes = stack + top;
            length = uint32_t(STACK_SIZE - top);
            uint32_t left = length;
            if (std::endian::native == std::endian::little && left <= 8 &&
                outputLength + 8 <= OUTPUT_PIECE) {
                // Short strings: one 8-byte store of `recent` (first byte lowest); the bytes
                // past the string are scratch that the next strings overwrite. Reading the
                // bytes just stored on the stack back would stall the store buffer.
                std::memcpy(output + outputLength, &recent, 8);
                outputLength += left;
                left = 0;
                if (outputLength == OUTPUT_PIECE) {
                    written = WriteOutput(context, output, outputLength, 1);
                    outputLength = 0;
                    cache.NextGeneration();
                }
            }
            while (left > 0) {
                uint32_t chunk = OUTPUT_PIECE - outputLength;
                if (chunk > left) chunk = left;
                std::memcpy(output + outputLength, bytes, chunk);
                outputLength += chunk;
                bytes += chunk;
                left -= chunk;
                if (outputLength == OUTPUT_PIECE) {
                    written = WriteOutput(context, output, outputLength, 1);
                    outputLength = 0;
                    cache.NextGeneration();
                }
            }
        }
        // This string's place, when it lies whole in one buffer (a string that fills the buffer
        // exactly has already gone out with it, and its generation has ended).
        const uint32_t stringGeneration = start + length <= OUTPUT_PIECE ? startGeneration : 0;
        if (defined && cache.clean[incomingCode]) {
            cache.entry[incomingCode] = {uint16_t(start), uint16_t(length), stringGeneration};
        }

        // 4.5 Define the next free code as the previous string plus this string's first byte.
        //     Its string stands where the previous one does, one byte longer, when both lie in
        //     this buffer.
        if (nextFreeCode < CODE_COUNT) {
            if (nextFreeCode >= preparedCodes)
                prepareCodes(std::min(nextFreeCode + 256, CODE_COUNT));
            const bool clean =
                previousCode < CONTROL_CODE ||
                (cache.clean[previousCode] && tables.Prefix(previousCode) != FREE_CODE);
            tables.SetPrefix(nextFreeCode, uint16_t(previousCode));
            tables.Suffix(nextFreeCode) = firstByte;
            cache.clean[nextFreeCode] = clean;
            cache.entry[nextFreeCode] = {
                uint16_t(previousStart), uint16_t(previousLength + 1),
                clean && previousGeneration == startGeneration ? startGeneration : 0};
            nextFreeCode = freeCodes.After(nextFreeCode);
        }

        // 4.6
        previousCode = incomingCode;
        previousStart = start;
        previousLength = length;
        previousGeneration = stringGeneration;
    }

    // 5. The rest of the output.
    context.bitReader = reader;
    if (written != DecodeResult::Ok) return written;
    if (outputLength > 0) return WriteOutput(context, output, outputLength, 1);
    return DecodeResult::Ok;
}
