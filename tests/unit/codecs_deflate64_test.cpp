// Deflate64 (method 9) through the codec test host: 7-Zip's streams decode to their source by
// both paths and from any start in the input block, also where they use what classic Inflate
// lacks (the 64 KiB window, distance codes 30 and 31), and so does a hand-made block with
// length code 285 and its 16 extra bits; a
// cut stream fails with bounded, correct output; a changed byte never crashes and both paths
// agree; classic Inflate beside it keeps its own meaning of the same codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codec_test_io.h"
#include "codecs/codec_test_seams.h"
#include "codecs/inflate.h"
#include "legacy_fixtures.h"
#include "unit/deflate_bit_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Stream {
    std::string name;
    Bytes raw;
    Bytes expected;
};

Stream Load(const std::string& stem)
{
    const std::filesystem::path dir = std::filesystem::path(PEELBOX_FIXTURE_DIR) / "deflate64";
    Stream s{stem, {}, {}};
    EXPECT_TRUE(legacy_test::ReadWholeFile(dir / (stem + ".raw"), s.raw)) << stem;
    EXPECT_TRUE(legacy_test::ReadWholeFile(dir / (stem + ".out"), s.expected)) << stem;
    return s;
}

struct Outcome {
    DecodeResult result;
    Bytes output;
    std::vector<uint32_t> pieces;
    int64_t taken;
};

Outcome Decode64(const Bytes& raw, bool slow, int startOffset = 0, int64_t compressedSize = -1,
                 bool classic = false)
{
    CodecTestClearWindow();
    CodecTestReset(raw, 0, compressedSize, startOffset);
    codecTestSwitches.inflateSlowPathOnly = slow;
    DecodeResult result =
        classic ? InflateMember(CodecTestContext()) : Deflate64Member(CodecTestContext());
    codecTestSwitches.inflateSlowPathOnly = false;
    return {result, CodecTestOutput(), CodecTestPieces(), CodecTestBytesTaken()};
}

TEST(Deflate64, SevenZipStreamsDecodeByBothPathsFromAnyStart)
{
    for (const char* stem : {"text", "data"}) {
        const Stream s = Load(stem);
        for (bool slow : {false, true}) {
            for (int offset : {0, 1, 1029, 2047}) {
                SCOPED_TRACE(testing::Message()
                             << stem << (slow ? " slow" : " fast") << " at " << offset);
                const Outcome o = Decode64(s.raw, slow, offset);
                EXPECT_EQ(o.result, DecodeResult::Ok);
                EXPECT_TRUE(o.output == s.expected);
                EXPECT_LE(o.taken, static_cast<int64_t>(s.raw.size()));
                // The window goes out whole, 64 KiB at a time, the rest at the end.
                for (size_t i = 0; i + 1 < o.pieces.size(); ++i) EXPECT_EQ(o.pieces[i], 65536u);
            }
        }
    }
}

// The binary member repeats a chunk from more than 32 KiB back and holds runs longer than 258:
// classic Inflate reads those codes otherwise, so it cannot give the same bytes.
TEST(Deflate64, TheStreamsUseWhatClassicInflateLacks)
{
    const Stream s = Load("data");
    const Outcome classic = Decode64(s.raw, false, 0, -1, true);
    EXPECT_FALSE(classic.result == DecodeResult::Ok && classic.output == s.expected);
    // And the classic decoder after it is unharmed (its own fixed tables, its own window).
    const Bytes text(5000, 'x');
    const Bytes stored = {0x01, 0x88, 0x13, 0x77, 0xEC};  // a last stored block of 5000 bytes
    Bytes member = stored;
    member.insert(member.end(), text.begin(), text.end());
    const Outcome plain = Decode64(member, false, 0, -1, true);
    EXPECT_EQ(plain.result, DecodeResult::Ok);
    EXPECT_TRUE(plain.output == text);
}

// Fields least significant bit first, prefix codes most significant bit first.
struct BitWriter : DeflateBitWriter {
    // Fixed-code symbols.
    void Literal(uint8_t byte) { PutCode(0x30u + byte, 8); }  // bytes below 144
    void Length(unsigned symbol)
    {
        symbol < 280 ? PutCode(symbol - 256, 7) : PutCode(0xC0 + symbol - 280, 8);
    }
    void Distance(unsigned symbol) { PutCode(symbol, 5); }
};

// Length code 285 with its 16 extra bits, and distance code 31 reaching the whole 64 KiB back:
// 7-Zip's encoder stops its matches below them, so a hand-made fixed block carries them. Both
// paths decode it (the fast loop leaves code 285 to the checked path).
TEST(Deflate64, LongestLengthAndFarthestDistance)
{
    BitWriter w;
    w.Put(1, 1);  // last block
    w.Put(1, 2);  // fixed codes
    w.Literal('A');
    w.Length(285);
    w.Put(65535, 16);  // length 3 + 65535
    w.Distance(0);     // distance 1
    w.Literal('B');
    w.Length(257);  // length 3
    w.Distance(31);
    w.Put(16383, 14);  // distance 49153 + 16383 = 65536: the 'A's that far back
    w.Length(285);
    w.Put(0, 16);  // length 3
    w.Distance(30);
    w.Put(0, 14);     // distance 32769
    w.PutCode(0, 7);  // end of block
    w.Put(0, 16);     // a little slack after the stream, not part of the member
    Bytes expected(1 + 65538, 'A');
    expected.push_back('B');
    for (int i = 0; i < 3; ++i) expected.push_back(expected[expected.size() - 65536]);
    for (int i = 0; i < 3; ++i) expected.push_back(expected[expected.size() - 32769]);
    for (bool slow : {false, true}) {
        for (int offset : {0, 2040}) {
            SCOPED_TRACE(testing::Message() << (slow ? "slow" : "fast") << " at " << offset);
            const Outcome o = Decode64(w.bytes, slow, offset);
            EXPECT_EQ(o.result, DecodeResult::Ok);
            EXPECT_TRUE(o.output == expected);
        }
    }
    // In classic Inflate code 285 is length 258 with no extra bits: other bytes altogether.
    const Outcome classic = Decode64(w.bytes, false, 0, -1, true);
    EXPECT_FALSE(classic.result == DecodeResult::Ok && classic.output == expected);
}

// Length code 285 in a dynamic block: its packed entry leaves it to a walk, and the block's
// HuffTables are built only then, by whichever path meets it first; when that build finds no
// memory the member ends with NoMemory and leaves no table behind.
TEST(Deflate64, DynamicBlockBuildsItsWalkTablesWhenCode285Comes)
{
    // Literal/length code: 'A', 'B', 256 and 285 of 2 bits each; one 1-bit distance code.
    std::vector<unsigned> literal(286, 0);
    literal['A'] = literal['B'] = literal[256] = literal[285] = 2;
    BitWriter w;
    w.Put(1, 1);  // last block
    w.Put(2, 2);  // dynamic codes
    w.Put(286 - 257, 5);
    w.Put(1 - 1, 5);
    w.Put(18 - 4, 4);  // code-length code lengths in their order up to symbol 1
    const unsigned order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (unsigned symbol : order) w.Put(symbol == 0 ? 1 : symbol == 1 || symbol == 2 ? 2 : 0, 3);
    // Code-length code: 0 is "0", 1 is "10", 2 is "11".
    auto putLength = [&w](unsigned length) {
        if (length == 0)
            w.PutCode(0, 1);
        else
            w.PutCode(length == 1 ? 2 : 3, 2);
    };
    for (unsigned length : literal) putLength(length);
    putLength(1);  // distance code 0: distance 1
    // Literal codes in symbol order: 'A' 00, 'B' 01, 256 10, 285 11.
    w.PutCode(0, 2);
    w.PutCode(3, 2);
    w.Put(1000, 16);  // length 1003
    w.PutCode(0, 1);
    w.PutCode(1, 2);
    w.PutCode(3, 2);
    w.Put(0, 16);  // length 3
    w.PutCode(0, 1);
    w.PutCode(0, 2);
    w.PutCode(2, 2);  // end of block
    Bytes expected(1004, 'A');
    expected.insert(expected.end(), 4, 'B');
    expected.push_back('A');

    const int before = codecTestSwitches.huffTableBlocksLive;
    for (bool slow : {false, true}) {
        for (int offset : {0, 2040}) {
            SCOPED_TRACE(testing::Message() << (slow ? "slow" : "fast") << " at " << offset);
            const Outcome o = Decode64(w.bytes, slow, offset);
            EXPECT_EQ(o.result, DecodeResult::Ok);
            EXPECT_TRUE(o.output == expected);
            EXPECT_EQ(codecTestSwitches.huffTableBlocksLive, before);
            codecTestSwitches.huffTableFailCountdown = 0;
            const Outcome failed = Decode64(w.bytes, slow, offset);
            const bool allocationFailed = codecTestSwitches.huffTableFailCountdown == -1;
            codecTestSwitches.huffTableFailCountdown = -1;
            EXPECT_TRUE(allocationFailed);
            EXPECT_EQ(failed.result, DecodeResult::NoMemory);
            EXPECT_EQ(codecTestSwitches.huffTableBlocksLive, before);
        }
    }
}

TEST(Deflate64, EveryCutFailsWithCorrectOutput)
{
    const Stream s = Load("data");
    for (size_t cut = 0; cut < s.raw.size(); cut += 1 + cut / 3) {
        SCOPED_TRACE(cut);
        for (bool slow : {false, true}) {
            const Outcome o = Decode64(s.raw, slow, 0, static_cast<int64_t>(cut));
            EXPECT_NE(o.result, DecodeResult::Ok);
            EXPECT_LE(o.taken, static_cast<int64_t>(cut));
            ASSERT_LE(o.output.size(), s.expected.size());
            EXPECT_TRUE(std::equal(o.output.begin(), o.output.end(), s.expected.begin()));
        }
    }
}

TEST(Deflate64, AChangedByteEndsAndBothPathsAgree)
{
    const Stream s = Load("text");
    for (size_t at = 0; at < s.raw.size(); at += 997) {
        SCOPED_TRACE(at);
        Bytes changed = s.raw;
        changed[at] ^= 0x21;
        const Outcome fast = Decode64(changed, false);
        const Outcome slow = Decode64(changed, true, 700);
        EXPECT_EQ(fast.result, slow.result);
        EXPECT_TRUE(fast.output == slow.output);
        EXPECT_LE(fast.taken, static_cast<int64_t>(changed.size()));
    }
}

}  // namespace
