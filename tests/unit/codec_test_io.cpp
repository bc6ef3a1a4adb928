// The codec tests' DecodeHost: each CodecTestMember reads a copy of the test's input in
// 2048-byte blocks (deciphering an encrypted member's own bytes as the engine does) and
// collects output, piece lengths, messages and a running CRC.
#include "codec_test_io.h"

#include <cstring>

#include "codecs/crc32.h"
#include "codecs/zip_crypto.h"

// Reset lays out one member, and a decoder given Context() then drives the rest through
// context->host: RefillInput moves readOffset along file one block at a time, and WriteOutput
// folds each piece into the CRC, the count and the lists. BytesTaken is worked out from readOffset
// and the context's bufferLeft. The context points into this object's two block vectors, so these
// must keep their size while it lives. The free functions forward to one shared member.
CodecTestMember::CodecTestMember()
    : context(std::make_unique<DecodeContext>()),
      inputBlock(INPUT_BLOCK_SIZE + 4),
      outputBlock(OUTPUT_BUFFER_SIZE)
{
    context->buffer = inputBlock.data();
    context->outputBuffer = outputBlock.data();
    context->host = this;
}

// The body runs before the unique_ptr lets go of the context, so the pointer can still be read
// here. Whatever is stored in ConversionBuffer must come from malloc or its kin; null is fine.
CodecTestMember::~CodecTestMember() { std::free(context->ConversionBuffer); }

// Reads the next block of the file into the buffer; returns the count.
int CodecTestMember::ReadBlock()
{
    size_t left = file.size() - readOffset;
    size_t count = left < INPUT_BLOCK_SIZE ? left : INPUT_BLOCK_SIZE;
    std::memcpy(inputBlock.data(), file.data() + readOffset, count);
    readOffset += count;
    return static_cast<int>(count);
}

int32_t CodecTestMember::RefillInput(DecodeContext& in)
{
    ++refills;
    // 1. Read up to 2048 bytes; none is the end of the file.
    int count = ReadBlock();
    if (count <= 0) return 0;
    in.bufferLeft = count;
    in.bufferPos = 0;
    // 2. Decipher the member's own bytes of the block.
    if (in.deciphering) {
        // With 100 bytes of the member left and 2048 read, only 100 are deciphered; the other 1948
        // belong to what follows and stay as they are in the file.
        int64_t own = in.compressedLeft;
        DecryptInPlace(in.keys, in.buffer, own < count ? own : count);
    }
    return count;
}

DecodeResult CodecTestMember::WriteOutput(DecodeContext&, const uint8_t* bytes, uint32_t length,
                                          int /*choice*/)
{
    crc = Crc32Update(crc, bytes, length);
    outputCount += length;
    pieces.push_back(length);
    if (keepOutput) output.insert(output.end(), bytes, bytes + length);
    // After StopOutputAfter(2) two calls return Ok and the third stops; the counter is then -1, so
    // later calls return Ok again. The stopping call's bytes have already been counted and kept.
    if (stopAfter >= 0 && stopAfter-- == 0) return DecodeResult::OutputStopped;
    return DecodeResult::Ok;
}

void CodecTestMember::DecodeMessage(DecodeContext&, const char* text) { messages += text; }

void CodecTestMember::Reset(std::span<const uint8_t> input, uint32_t uncompressedSize,
                            int64_t compressedSize, int start)
{
    if (start < 0) start = 0;
    // At the limit of 2047 the first block still has room for one byte of input.
    if (start >= INPUT_BLOCK_SIZE) start = INPUT_BLOCK_SIZE - 1;
    file.assign(static_cast<size_t>(start), 'H');
    file.insert(file.end(), input.begin(), input.end());
    readOffset = 0;
    startOffset = start;
    output.clear();
    pieces.clear();
    messages.clear();
    crc = 0xFFFFFFFF;
    outputCount = 0;
    refills = 0;
    // A stop has to be armed after Reset, since it is cleared here; keepOutput is not touched and
    // carries over to the next member.
    stopAfter = -1;

    DecodeContext& in = *context;
    in.bufferPos = 0;
    in.bufferLeft = 0;
    in.compressedLeft = compressedSize < 0 ? static_cast<int64_t>(input.size()) : compressedSize;
    in.compressedSize = static_cast<uint64_t>(in.compressedLeft);
    in.uncompressedSize = uncompressedSize;
    in.generalFlags = 0;
    in.method = 0;
    in.lastModTime = 0;
    in.expectedCrc = 0;
    in.memberFlags = 0;
    in.quiet = 0;
    in.keys = CipherKeys{};
    in.deciphering = false;
    in.bitReader = BitReader{};
    in.bytesUsed = 0;
    // This load bypasses RefillInput, so it is neither deciphered nor counted in refills. With
    // start 1029 and a full block, bufferLeft becomes 1019.
    if (start > 0) {
        int count = ReadBlock();
        in.bufferPos = start;
        in.bufferLeft = count - start;
    }
}

int64_t CodecTestMember::BytesTaken() const
{
    int32_t left = context->bufferLeft > 0 ? context->bufferLeft : 0;
    // Right after a reset with start 1029 and a full first block this gives 2048 - 1019 - 1029 =
    // 0.
    return static_cast<int64_t>(readOffset) - left - startOffset;
}

void CodecTestMember::ClearWindow()
{
    std::memset(context->DecodeWindow, 0, sizeof context->DecodeWindow);
}

CodecTestMember& CodecTestDefault()
{
    static CodecTestMember member;
    return member;
}
void CodecTestReset(std::span<const uint8_t> input, uint32_t uncompressedSize,
                    int64_t compressedSize, int startOffset)
{
    CodecTestDefault().Reset(input, uncompressedSize, compressedSize, startOffset);
}
std::vector<uint8_t>& CodecTestOutput() { return CodecTestDefault().Output(); }
std::vector<uint32_t>& CodecTestPieces() { return CodecTestDefault().Pieces(); }
std::string& CodecTestMessages() { return CodecTestDefault().Messages(); }
uint32_t CodecTestCrc() { return CodecTestDefault().Crc(); }
int CodecTestRefills() { return CodecTestDefault().Refills(); }
int64_t CodecTestBytesTaken() { return CodecTestDefault().BytesTaken(); }
DecodeContext& CodecTestContext() { return CodecTestDefault().Context(); }
void CodecTestSetKeepOutput(bool keep) { CodecTestDefault().SetKeepOutput(keep); }
uint64_t CodecTestOutputCount() { return CodecTestDefault().OutputCount(); }
void CodecTestClearWindow() { CodecTestDefault().ClearWindow(); }
