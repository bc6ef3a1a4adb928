// Unshrink (method 1): LZW codes of 9 to 13 bits with a code-size signal and a partial clear,
// decoded into the engine's output buffer and handed out in 65536-byte pieces; also ReadBits,
// the bit reader Unreduce shares. The code tables live in DecodeWindow: CodePrefix (8192
// 16-bit entries), CodeSuffix (8192 bytes), DecodeStack (8192 bytes). Every code is below 8192
// and every defined prefix is below 8192, so no walk leaves the tables.
#include "codecs/unshrink.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "codecs/codec_io.h"

namespace {

constexpr int MAX_CODE_SIZE = 13;
constexpr int CODE_COUNT = 8192;
constexpr int CONTROL_CODE = 256;
constexpr int FIRST_STRING_CODE = 257;
constexpr uint16_t FREE_CODE = 0xFFFF;
constexpr uint32_t OUTPUT_PIECE = 65536;

constexpr int UNSHRINK_OK = 0;
constexpr int UNSHRINK_NO_MEMORY = 5;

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
    uint8_t usedAsPrefix[CODE_COUNT];
    std::memset(usedAsPrefix, 0, sizeof usedAsPrefix);
    for (int code = FIRST_STRING_CODE; code < nextFreeCode; ++code) {
        uint16_t prefix = tables.Prefix(code);
        if (prefix != FREE_CODE) usedAsPrefix[prefix & (CODE_COUNT - 1)] = 1;
    }
    for (int code = FIRST_STRING_CODE; code < nextFreeCode; ++code)
        if (!usedAsPrefix[code]) tables.SetPrefix(code, FREE_CODE);
    // Every free code, ascending (without branches: the slot is kept only when free).
    int count = 0;
    for (int code = FIRST_STRING_CODE; code < CODE_COUNT; ++code) {
        freeCodes.codes[count] = uint16_t(code);
        count += tables.Prefix(code) == FREE_CODE;
    }
    freeCodes.count = count;
    freeCodes.cleared = true;
    freeCodes.next = count > 0 ? 1 : 0;
    return count > 0 ? freeCodes.codes[0] : CODE_COUNT;
}

}  // namespace

uint32_t ReadBits(int n)
{
    return TakeBits(decodeContext.bitReader, n);
}

int UnshrinkMember()
{
    DecodeContext& context = decodeContext;

    // 1. Conversion buffer, needed when the output's line ends are converted.
    if ((context.memberFlags & MEMBER_CONVERT) && context.ConversionBuffer == nullptr) {
        context.ConversionBuffer = static_cast<uint8_t*>(std::malloc(CONVERSION_BUFFER_SIZE));
        if (context.ConversionBuffer == nullptr) return UNSHRINK_NO_MEMORY;
    }

    // 2. Empty output, fresh tables.
    uint8_t* const output = context.outputBuffer;
    uint32_t outputLength = 0;
    CodeTables tables{context.DecodeWindow};
    for (int code = CONTROL_CODE; code < CODE_COUNT; ++code) tables.SetPrefix(code, FREE_CODE);
    for (int byte = 0; byte < 256; ++byte) {
        tables.SetPrefix(byte, 0);
        tables.Suffix(byte) = uint8_t(byte);
    }
    tables.Suffix(CONTROL_CODE) = 0;  // a chain ending in the control code yields a defined byte
    int codeSize = 9;
    int nextFreeCode = FIRST_STRING_CODE;
    FreeCodes freeCodes;
    uint8_t* const stack = tables.Stack();

    // The reader lives in a local for the loop (registers) and is stored back on the way out.
    BitReader reader = context.bitReader;

    // 3. First code.
    int previousCode = int(TakeBits(reader, codeSize));
    if (reader.ReaderEnded) {
        context.bitReader = reader;
        return UNSHRINK_OK;
    }
    uint8_t firstByte = uint8_t(previousCode);
    output[outputLength++] = firstByte;

    // 4. Loop until the data end. Corrupt data that asks for codes wider than 13 bits or for a
    //    string longer than the stack ends the member's data at that point as well.
    for (;;) {
        // 4.1 Next code.
        int code = int(TakeBits(reader, codeSize));
        if (reader.ReaderEnded) break;

        // 4.2 Control codes: 256 then 1 widens the codes, 256 then 2 clears partially.
        bool corrupt = false;
        while (code == CONTROL_CODE) {
            uint32_t subCode = TakeBits(reader, codeSize);
            if (subCode == 1) {
                if (codeSize == MAX_CODE_SIZE) {
                    corrupt = true;
                    break;
                }
                ++codeSize;
            } else if (subCode == 2) {
                nextFreeCode = PruneCodes(tables, nextFreeCode, freeCodes);
            }
            code = int(TakeBits(reader, codeSize));
            if (reader.ReaderEnded) break;
        }
        if (corrupt || reader.ReaderEnded) break;

        // 4.3 Walk the code's string onto the stack, last byte first. A free code (normally
        //     the one about to be defined) stands for the previous string plus its first byte.
        //     `recent` collects the bytes pushed last, which are the string's first eight.
        const int incomingCode = code;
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
        uint32_t length = uint32_t(STACK_SIZE - top);
        if (std::endian::native == std::endian::little && length <= 8 &&
            outputLength + 8 <= OUTPUT_PIECE) {
            // Most strings: one 8-byte store of `recent` (first byte lowest); the bytes past
            // the string are scratch that the next strings overwrite. Reading the bytes just
            // stored on the stack back would stall the store buffer.
            std::memcpy(output + outputLength, &recent, 8);
            outputLength += length;
            length = 0;
            if (outputLength == OUTPUT_PIECE) {
                WriteOutput(output, outputLength, 1);
                outputLength = 0;
            }
        }
        while (length > 0) {
            uint32_t chunk = OUTPUT_PIECE - outputLength;
            if (chunk > length) chunk = length;
            std::memcpy(output + outputLength, bytes, chunk);
            outputLength += chunk;
            bytes += chunk;
            length -= chunk;
            if (outputLength == OUTPUT_PIECE) {
                WriteOutput(output, outputLength, 1);
                outputLength = 0;
            }
        }

        // 4.5 Define the next free code as the previous string plus this string's first byte.
        if (nextFreeCode < CODE_COUNT) {
            tables.SetPrefix(nextFreeCode, uint16_t(previousCode));
            tables.Suffix(nextFreeCode) = firstByte;
            nextFreeCode = freeCodes.After(nextFreeCode);
        }

        // 4.6
        previousCode = incomingCode;
    }

    // 5. The rest of the output.
    if (outputLength > 0) WriteOutput(output, outputLength, 1);
    context.bitReader = reader;
    return UNSHRINK_OK;
}
