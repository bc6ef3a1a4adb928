// The PPMd decoder's fuzz entry, shared by fuzz_ppmd and the regression test of the normal
// build. Input: flags (1: bit 0 the descriptor form with no stated size, bits 1-2 k of the
// small model below), the stated size (3, little-endian), then the member data (parameter
// word and stream). The word's memory field is forced to 1 MiB so that every run stays small
// and fast. Checks: a known result, never more output than stated, no byte taken past the
// member, the same result and output in another layout of the input blocks.
// Then the same stream once more through the model alone with 64 KiB << k of memory, which a
// short input fills many times over: the restart and cut-off paths under any symbol sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "codecs/ppmd.h"
#include "codecs/ppmd_model.h"
#include "fuzz/fuzz_check.h"
#include "unit/codec_test_io.h"

namespace fuzz_entry {

inline int FuzzPpmd(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    bool descriptor = (data[0] & 1) != 0;
    uint32_t stated = data[1] | data[2] << 8 | static_cast<uint32_t>(data[3]) << 16;
    std::vector<uint8_t> stream(data + 4, data + size);
    if (stream.size() >= 2) {  // memory field: 1 MiB
        stream[0] &= 0x0F;
        stream[1] &= 0xF0;
    }

    auto run = [&](std::span<const uint8_t> file, int64_t compressedSize, int startOffset,
                   std::vector<uint8_t>& output) {
        CodecTestMember member;
        member.Reset(file, stated, compressedSize, startOffset);
        member.Context().method = 98;
        member.Context().generalFlags = descriptor ? 0x08 : 0;
        DecodeResult result = PpmdMember(member.Context());
        FUZZ_CHECK(member.BytesTaken() <= static_cast<int64_t>(stream.size()));
        output = member.Output();
        return result;
    };

    std::vector<uint8_t> output;
    DecodeResult result = run(stream, -1, 0, output);
    FUZZ_CHECK(result == DecodeResult::Ok || result == DecodeResult::BadData ||
               result == DecodeResult::BadCodes || result == DecodeResult::SizeMismatch);
    bool sized = !descriptor || stated != 0;
    if (sized) {
        FUZZ_CHECK(output.size() <= stated);
        if (result == DecodeResult::Ok) {
            FUZZ_CHECK(output.size() == stated);
        }
    }

    std::vector<uint8_t> file = stream;
    file.insert(file.end(), 64, 0xA5);
    std::vector<uint8_t> otherOutput;
    DecodeResult other = run(file, static_cast<int64_t>(stream.size()), 1029, otherOutput);
    FUZZ_CHECK(other == result);
    FUZZ_CHECK(otherOutput == output);

    if (stream.size() < 2) return 0;
    unsigned word = stream[0] | stream[1] << 8;
    unsigned order = (word & 0x0F) + 1;
    unsigned restore = word >> 12;
    if (order < PPMD_MIN_ORDER || restore > PPMD_RESTORE_CUT_OFF) return 0;
    PpmdModel model;
    FUZZ_CHECK(model.Allocate(65536u << ((data[0] >> 1) & 3)));
    PpmdInput input;
    input.next = stream.data() + 2;
    input.end = stream.data() + stream.size();
    PpmdRangeDecoder rc(input);
    if (!rc.Start()) return 0;
    model.Init(order, restore);
    for (int n = 0; n < (1 << 20) && !rc.Overran(); ++n) {
        int symbol = model.DecodeSymbol(rc);
        if (symbol < 0) break;
    }
    return 0;
}

}  // namespace fuzz_entry
