// Test seam behind codecs/codec_io.h: one DecodeContext, a copy of the test's input read in
// 2048-byte blocks by RefillInput (deciphering an encrypted member's own bytes as the engine
// does), and WriteOutput collecting output, piece lengths and a running CRC.
#include "codec_test_io.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codecs/crc32.h"
#include "codecs/zip_crypto.h"

namespace {

DecodeContext testContext;
uint8_t inputBlock[INPUT_BLOCK_SIZE + 4];
uint8_t outputBlock[OUTPUT_BUFFER_SIZE];

struct SeamState {
    std::vector<uint8_t> file;  // startOffset header bytes, then the input
    size_t readOffset = 0;      // next byte of file that RefillInput reads
    int startOffset = 0;
    std::vector<uint8_t> output;
    std::vector<uint32_t> pieces;
    std::string messages;
    uint32_t crc = 0xFFFFFFFF;
    uint64_t outputCount = 0;
    int refills = 0;
    bool keepOutput = true;
};
SeamState seam;

// Reads the next block of the file into the buffer; returns the count.
int ReadBlock()
{
    size_t left = seam.file.size() - seam.readOffset;
    size_t count = left < INPUT_BLOCK_SIZE ? left : INPUT_BLOCK_SIZE;
    std::memcpy(inputBlock, seam.file.data() + seam.readOffset, count);
    seam.readOffset += count;
    return static_cast<int>(count);
}

}  // namespace

DecodeContext& decodeContext = testContext;

int RefillInput()
{
    DecodeContext& in = decodeContext;
    ++seam.refills;
    // 1. Read up to 2048 bytes; none is the end of the file (the byte TakeByte counted off
    // bufferLeft is given back, so bufferPos + bufferLeft still measures the block held).
    int count = ReadBlock();
    if (count <= 0) {
        in.bufferLeft += 1;
        return -1;
    }
    in.bufferLeft = count;
    in.bufferPos = 0;
    // 3. Decipher the member's own bytes of the block (the one being fetched is already
    // counted off compressedLeft, hence + 1).
    if ((in.memberFlags & MEMBER_ENCRYPTED) != 0) {
        int64_t own = in.compressedLeft + 1;
        DecryptInPlace(in.buffer, own < count ? own : count);
    }
    // 4. Hand out the first byte.
    --in.bufferLeft;
    return in.buffer[in.bufferPos++];
}

int WriteOutput(const uint8_t* bytes, uint32_t length, int /*choice*/)
{
    seam.crc = Crc32Update(seam.crc, bytes, length);
    seam.outputCount += length;
    seam.pieces.push_back(length);
    if (seam.keepOutput) seam.output.insert(seam.output.end(), bytes, bytes + length);
    return 0;
}

int Info(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length > 0) seam.messages += text;
    return 0;
}

void CodecTestReset(std::span<const uint8_t> input, uint32_t uncompressedSize,
                    int64_t compressedSize, int startOffset)
{
    if (startOffset < 0) startOffset = 0;
    if (startOffset >= INPUT_BLOCK_SIZE) startOffset = INPUT_BLOCK_SIZE - 1;
    seam.file.assign(static_cast<size_t>(startOffset), 'H');
    seam.file.insert(seam.file.end(), input.begin(), input.end());
    seam.readOffset = 0;
    seam.startOffset = startOffset;
    seam.output.clear();
    seam.pieces.clear();
    seam.messages.clear();
    seam.crc = 0xFFFFFFFF;
    seam.outputCount = 0;
    seam.refills = 0;

    DecodeContext& in = decodeContext;
    in.buffer = inputBlock;
    in.outputBuffer = outputBlock;
    in.bufferPos = 0;
    in.bufferLeft = 0;
    in.compressedLeft = compressedSize < 0 ? static_cast<int64_t>(input.size()) : compressedSize;
    in.compressedSize = static_cast<uint32_t>(in.compressedLeft);
    in.uncompressedSize = uncompressedSize;
    in.generalFlags = 0;
    in.method = 0;
    in.lastModTime = 0;
    in.expectedCrc = 0;
    in.memberFlags = 0;
    in.quiet = 0;
    in.bitReader = BitReader{};
    in.bytesUsed = 0;
    if (startOffset > 0) {
        int count = ReadBlock();
        in.bufferPos = startOffset;
        in.bufferLeft = count - startOffset;
    }
}

std::vector<uint8_t>& CodecTestOutput()
{
    return seam.output;
}
std::vector<uint32_t>& CodecTestPieces()
{
    return seam.pieces;
}
std::string& CodecTestMessages()
{
    return seam.messages;
}
uint32_t CodecTestCrc()
{
    return ~seam.crc;
}
int CodecTestRefills()
{
    return seam.refills;
}
int64_t CodecTestBytesTaken()
{
    int32_t left = decodeContext.bufferLeft > 0 ? decodeContext.bufferLeft : 0;
    return static_cast<int64_t>(seam.readOffset) - left - seam.startOffset;
}
DecodeContext& CodecTestContext()
{
    return testContext;
}
void CodecTestSetKeepOutput(bool keep)
{
    seam.keepOutput = keep;
}
uint64_t CodecTestOutputCount()
{
    return seam.outputCount;
}
void CodecTestClearWindow()
{
    std::memset(testContext.DecodeWindow, 0, DECODE_WINDOW_SIZE);
}
