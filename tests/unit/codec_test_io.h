// The codec tests' own DecodeHost: a byte array in, a vector out. A CodecTestMember owns a
// DecodeContext and the "file" it is fed from: input goes through the context's buffer in
// 2048-byte blocks as the engine feeds it (the member may start inside the first block, after a
// stand-in for its local header, and may be followed by bytes of a next record); WriteOutput
// keeps a running CRC, the output and the length of every piece; messages are collected.
// Several members decode side by side, each through its own context. The free functions below
// work on one default member, for the tests that decode one member at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs/codec_io.h"

class CodecTestMember final : public DecodeHost {
public:
    CodecTestMember();
    ~CodecTestMember();

    // Starts a new member. input: the bytes of the "file" from the member's first compressed
    // byte on. compressedSize: the member's compressed size (-1: the whole input; a smaller
    // value leaves the rest of the input as bytes of the next record). startOffset (0..2047):
    // bytes of the first block already used by the local header; when above 0 the first block
    // is loaded (and not deciphered) before decoding, as after the engine has read the header.
    // Output, pieces, messages and the CRC start afresh; DecodeWindow keeps what it holds (as
    // in the engine); memberFlags, quiet, keys and deciphering are reset, bitReader and
    // bytesUsed cleared.
    void Reset(std::span<const uint8_t> input, uint32_t uncompressedSize = 0,
               int64_t compressedSize = -1, int startOffset = 0);

    DecodeContext& Context() { return *context; }
    std::vector<uint8_t>& Output() { return output; }   // every byte WriteOutput received
    std::vector<uint32_t>& Pieces() { return pieces; }  // the length of each WriteOutput call
    std::string& Messages() { return messages; }        // every message, in order
    uint32_t Crc() const { return ~crc; }               // CRC-32 of the output
    int Refills() const { return refills; }             // RefillInput calls since the reset
    // Member bytes taken out of the input so far (into the buffer's consumer, not merely read
    // into the buffer); never more than the compressed size if the byte-taking rule holds.
    int64_t BytesTaken() const;
    // false: WriteOutput only folds the bytes into the CRC and counts them (benchmarks).
    void SetKeepOutput(bool keep) { keepOutput = keep; }
    uint64_t OutputCount() const { return outputCount; }  // bytes WriteOutput received
    // After this many more WriteOutput calls, WriteOutput says stop (-1: never).
    void StopOutputAfter(int calls) { stopAfter = calls; }
    void ClearWindow();  // zeroes DecodeWindow (a fresh run)

    int32_t RefillInput(DecodeContext& in) override;
    DecodeResult WriteOutput(DecodeContext& ctx, const uint8_t* bytes, uint32_t length,
                             int choice) override;
    void DecodeMessage(DecodeContext& ctx, const char* text) override;

private:
    int ReadBlock();

    std::unique_ptr<DecodeContext> context;
    std::vector<uint8_t> inputBlock;
    std::vector<uint8_t> outputBlock;
    std::vector<uint8_t> file;  // startOffset header bytes, then the input
    size_t readOffset = 0;      // next byte of file that RefillInput reads
    int startOffset = 0;
    std::vector<uint8_t> output;
    std::vector<uint32_t> pieces;
    std::string messages;
    uint32_t crc = 0xFFFFFFFF;
    uint64_t outputCount = 0;
    int refills = 0;
    int stopAfter = -1;
    bool keepOutput = true;
};

// The default member.
CodecTestMember& CodecTestDefault();
void CodecTestReset(std::span<const uint8_t> input, uint32_t uncompressedSize = 0,
                    int64_t compressedSize = -1, int startOffset = 0);
std::vector<uint8_t>& CodecTestOutput();
std::vector<uint32_t>& CodecTestPieces();
std::string& CodecTestMessages();
uint32_t CodecTestCrc();
int CodecTestRefills();
int64_t CodecTestBytesTaken();
DecodeContext& CodecTestContext();
void CodecTestSetKeepOutput(bool keep);
uint64_t CodecTestOutputCount();
void CodecTestClearWindow();
