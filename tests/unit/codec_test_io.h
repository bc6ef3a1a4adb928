// The codec tests' own implementation of codecs/codec_io.h: a byte array in, a vector out.
// Input goes through decodeContext.buffer in 2048-byte blocks as the engine feeds it (the
// member may start inside the first block, after a stand-in for its local header, and may be
// followed by bytes of a next record); WriteOutput keeps a running CRC, the output and the
// length of every piece; Info collects the messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codecs/codec_io.h"

// Starts a new member. input: the bytes of the "file" from the member's first compressed byte
// on. compressedSize: the member's compressed size (-1: the whole input; a smaller value leaves
// the rest of the input as bytes of the next record). startOffset (0..2047): bytes of the
// first block already used by the local header; when above 0 the first block is loaded (and
// not deciphered) before decoding, as after the engine has read the header. Output, pieces,
// messages and the CRC start afresh; DecodeWindow keeps what it holds (as in the engine);
// memberFlags and quiet are reset to 0, bitReader and bytesUsed cleared.
void CodecTestReset(std::span<const uint8_t> input, uint32_t uncompressedSize = 0,
                    int64_t compressedSize = -1, int startOffset = 0);

std::vector<uint8_t>& CodecTestOutput();   // every byte WriteOutput received, in order
std::vector<uint32_t>& CodecTestPieces();  // the length of each WriteOutput call
std::string& CodecTestMessages();          // everything Info printed
uint32_t CodecTestCrc();                   // CRC-32 of the output (complemented register)
int CodecTestRefills();                    // RefillInput calls since the reset
// Member bytes taken out of the input so far (into the buffer's consumer, not merely read into
// the buffer); never more than the compressed size if the byte-taking rule holds.
int64_t CodecTestBytesTaken();
DecodeContext& CodecTestContext();  // the context bound to decodeContext

// false: WriteOutput only folds the bytes into the CRC and counts them (benchmarks).
void CodecTestSetKeepOutput(bool keep);
uint64_t CodecTestOutputCount();  // bytes WriteOutput received since the reset
// Zeroes DecodeWindow (a fresh run).
void CodecTestClearWindow();
