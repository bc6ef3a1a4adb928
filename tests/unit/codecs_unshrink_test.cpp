// Unshrink: round trips through the test encoder, the code-size signal, the partial clear and
// the KwKwK code, corrupt codes (which end the member's data), truncated members, and the
// members of real archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "codec_test_io.h"
#include "codecs/codec_test_seams.h"
#include "codecs/unshrink.h"
#include "legacy_fixtures.h"

namespace {

using legacy_test::BitWriter;
using legacy_test::GeneratedCase;
using legacy_test::RealMember;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Decodes one member; the stated size does not bound Unshrink.
int Unshrink(const std::vector<uint8_t>& stream, uint32_t flags = 0)
{
    CodecTestReset(stream, 0);
    CodecTestContext().method = 1;
    CodecTestContext().memberFlags = flags;
    return static_cast<int>(UnshrinkMember(CodecTestContext()));
}

TEST(UnshrinkRoundTrip, GeneratedStreamsDecodeToTheirSource)
{
    std::vector<std::string> names = legacy_test::GeneratedNames("shrink_");
    ASSERT_FALSE(names.empty()) << "no generated shrink streams";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        GeneratedCase c;
        ASSERT_TRUE(legacy_test::LoadGenerated(name, c));
        // Both ways of producing a string: copied from the output where it already stands, and
        // walked through its prefix chain.
        for (bool walkOnly : {false, true}) {
            SCOPED_TRACE(walkOnly ? "walk only" : "with the occurrence cache");
            codecTestSwitches.unshrinkWalkOnly = walkOnly;
            EXPECT_EQ(Unshrink(c.stream), 0);
            EXPECT_EQ(CodecTestOutput(), c.expected);
            // Output leaves in 65536-byte pieces, the rest once at the end.
            const std::vector<uint32_t>& pieces = CodecTestPieces();
            for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], 65536u);
            if (!pieces.empty()) {
                EXPECT_GT(pieces.back(), 0u);
            }
            // The stack holds the last string, as the walk leaves it.
            if (c.expected.size() > 1) {
                EXPECT_EQ(CodecTestContext().DecodeWindow[DECODE_WINDOW_SIZE - 1],
                          c.expected.back());
            }
        }
        codecTestSwitches.unshrinkWalkOnly = false;
    }
}

struct StreamCase {
    const char* name;
    std::vector<uint8_t> stream;
    std::string expected;
};

// Codes written field by field: (code, width) pairs.
std::vector<uint8_t> Codes(std::initializer_list<std::pair<uint32_t, int>> codes)
{
    BitWriter writer;
    for (auto [code, width] : codes) writer.Bits(code, width);
    return writer.Finish();
}

TEST(UnshrinkCodes, HandBuiltStreams)
{
    const StreamCase cases[] = {
        {"empty member: no output", {}, ""},
        {"a single code outputs one byte", Codes({{'A', 9}}), "A"},
        {"256 then 1 reads the next code with 10 bits",
         Codes({{'A', 9}, {256, 9}, {1, 9}, {'B', 10}, {'C', 10}}), "ABC"},
        {"KwKwK: the code about to be defined is the previous string and its first byte",
         Codes({{'A', 9}, {257, 9}, {258, 9}}), "AAAAAA"},
        {"an unknown sub-code is ignored", Codes({{'A', 9}, {256, 9}, {7, 9}, {'B', 9}}), "AB"},
        // A, B [257=AB], 257 [258=BA], 258 [259=ABB], C [260=BAC]; the clear keeps 257 and 258
        // (prefixes of 259 and 260), frees 259 and 260; the next definition takes 259.
        {"partial clear frees leaves, keeps prefixes, reuses the lowest freed code",
         Codes({{'A', 9},
                {'B', 9},
                {257, 9},
                {258, 9},
                {'C', 9},
                {256, 9},
                {2, 9},
                {257, 9},
                {258, 9},
                {259, 9}}),
         "ABABBACABBACA"},
        {"the padding bits after the last code are no code", Codes({{'A', 9}, {'B', 9}}), "AB"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Unshrink(c.stream), 0);
        EXPECT_EQ(CodecTestOutput(), Bytes(c.expected));
    }
}

// The code table is set up only as far as a member reaches it; what an earlier member left in
// DecodeWindow must never show through. Each stream runs after a member that defined every code
// ("zz"), then after a fresh window, and must give the same, known output both times.
TEST(UnshrinkCodes, EarlierMemberLeavesNoTraceInTheTable)
{
    BitWriter dirty;
    for (int i = 0; i < 8000; ++i) dirty.Bits('z', 9);
    const std::vector<uint8_t> dirtyStream = dirty.Finish();

    // 300 codes 'x' define 257..555 without widening; at 10 bits 555 is "xx", 557 is the code
    // about to be defined ("xxx") and 900 is free ("xxx" and its first byte).
    BitWriter past512;
    for (int i = 0; i < 300; ++i) past512.Bits('x', 9);
    past512.Bits(256, 9).Bits(1, 9).Bits(555, 10).Bits(557, 10).Bits(900, 10).Bits('y', 10);
    BitWriter widest;
    widest.Bits('A', 9);
    for (int size = 9; size < 13; ++size) widest.Bits(256, size).Bits(1, size);
    widest.Bits(8000, 13);
    // A clear at 9 bits, then definitions that go on past 511 from the free list: after the
    // clear 257 + k is bytes k - 1 and k of the run, so 540 is bytes 282 and 283.
    BitWriter clearEarly;
    std::string clearEarlyText = "AB";
    clearEarly.Bits('A', 9).Bits('B', 9).Bits(256, 9).Bits(2, 9);
    for (int i = 0; i < 300; ++i) {
        clearEarly.Bits(uint32_t('a' + i % 26), 9);
        clearEarlyText += char('a' + i % 26);
    }
    clearEarly.Bits(256, 9).Bits(1, 9).Bits(540, 10);
    clearEarlyText += {char('a' + 282 % 26), char('a' + 283 % 26)};

    const StreamCase cases[] = {
        {"codes defined past 2^codeSize, then a free code above them", past512.Finish(),
         std::string(309, 'x') + "y"},
        {"a free code just below 8192 right after widening to 13 bits", widest.Finish(), "AAA"},
        // The clear frees 257 (AB); C defines 257 again, and the next free code must be 258.
        {"partial clear after a few codes sees every other code free",
         Codes({{'A', 9}, {'B', 9}, {256, 9}, {2, 9}, {'C', 9}, {'D', 9}, {258, 9}}), "ABCDCD"},
        {"partial clear at 9 bits, then codes defined past 511", clearEarly.Finish(),
         clearEarlyText},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool walkOnly : {false, true}) {
            SCOPED_TRACE(walkOnly ? "walk only" : "with the occurrence cache");
            codecTestSwitches.unshrinkWalkOnly = walkOnly;
            EXPECT_EQ(Unshrink(dirtyStream), 0);
            EXPECT_EQ(Unshrink(c.stream), 0);
            EXPECT_EQ(CodecTestOutput(), Bytes(c.expected));
            CodecTestClearWindow();
            EXPECT_EQ(Unshrink(c.stream), 0);
            EXPECT_EQ(CodecTestOutput(), Bytes(c.expected));
        }
    }
    codecTestSwitches.unshrinkWalkOnly = false;
}

// Corrupt data ends the member's data where it stops making sense: what was decoded goes out,
// the result is 0 and the CRC check reports the member.
TEST(UnshrinkCorrupt, StaysInsideItsTablesAndStops)
{
    const StreamCase cases[] = {
        {"a code size above 13 ends the data",
         Codes({{'A', 9},
                {256, 9},
                {1, 9},
                {256, 10},
                {1, 10},
                {256, 11},
                {1, 11},
                {256, 12},
                {1, 12},
                {'B', 13},
                {256, 13},
                {1, 13},
                {'C', 14}}),
         "AB"},
        // The first code 300 is free; 257 (free) walks to the previous code 300, which is free
        // and leads to itself.
        {"a free previous code ends the data", Codes({{300, 9}, {257, 9}, {'Z', 9}}), ","},
        // A, B [257=AB], 257 [258=BA], 258 [259=ABB]; the clear frees 258 and 259; 257 then
        // defines 258 with the freed previous code 258 as prefix: 258 leads to itself.
        {"a cycle through a code the clear reused ends the data",
         Codes({{'A', 9},
                {'B', 9},
                {257, 9},
                {258, 9},
                {256, 9},
                {2, 9},
                {257, 9},
                {258, 9},
                {'Z', 9}}),
         "ABABBAAB"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Unshrink(c.stream), 0);
        EXPECT_EQ(CodecTestOutput(), Bytes(c.expected));
    }
}

TEST(UnshrinkCorrupt, RandomStreamsEndWithBoundedOutput)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> stream(1 + rng() % 3000);
        for (uint8_t& b : stream) b = uint8_t(rng());
        // Every code of 9 or more bits yields at most one stack of 8192 bytes.
        EXPECT_EQ(Unshrink(stream), 0);
        EXPECT_LE(CodecTestOutput().size(), (stream.size() * 8 / 9 + 1) * 8192);
    }
}

// Random code sequences that follow the decoder's table (a model below marks the defined
// codes), with partial clears at any time (also before every code is defined) and now and then
// a free code: the occurrence cache must give exactly what the walk gives, up to the same stop.
TEST(UnshrinkCorrupt, CacheAndWalkAgreeOnArbitraryCodes)
{
    std::mt19937 rng(11);
    size_t longest = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Model of the code table: which codes are defined, with the clear as three passes.
        std::vector<uint16_t> prefix(8192, 0xFFFF);
        std::fill(prefix.begin(), prefix.begin() + 256, 0);
        int nextFree = 257;
        auto advance = [&](int from) {
            while (from < 8192 && prefix[size_t(from)] != 0xFFFF) ++from;
            return from;
        };
        BitWriter writer;
        int size = 9;
        int previous = 'a';
        writer.Bits('a', size);
        for (int i = 0; i < 6000; ++i) {
            uint32_t r = rng() % 1000;
            int code;
            if (r < 8) {  // partial clear
                writer.Bits(256, size).Bits(2, size);
                for (int c = 257; c < nextFree; ++c) prefix[size_t(c)] |= 0x8000;
                for (int c = 257; c < nextFree; ++c) {
                    int parent = prefix[size_t(c)] & 0x7FFF;
                    if (prefix[size_t(c)] != 0xFFFF && parent >= 257 &&
                        prefix[size_t(parent)] != 0xFFFF)
                        prefix[size_t(parent)] &= 0x7FFF;
                }
                for (int c = 257; c < nextFree; ++c)
                    if (prefix[size_t(c)] & 0x8000) prefix[size_t(c)] = 0xFFFF;
                nextFree = advance(257);
                continue;
            } else if (r < 200) {
                code = int(rng() % 256);  // a byte
            } else if (r < 230 && nextFree < 8192) {
                code = nextFree;  // KwKwK
            } else if (r < 232) {
                code = 257 + int(rng() % 7935);  // anything, free or not
            } else {
                code = 'b';
                for (int tries = 0; tries < 30; ++tries) {
                    int c = 257 + int(rng() %
                                      uint32_t(std::max(1, std::min(nextFree + 200, 8192) - 257)));
                    if (c < 8192 && prefix[size_t(c)] != 0xFFFF) {
                        code = c;
                        break;
                    }
                }
            }
            while (code >= (1 << size) && size < 13) {
                writer.Bits(256, size).Bits(1, size);
                ++size;
            }
            writer.Bits(uint32_t(code), size);
            if (nextFree < 8192) {
                prefix[size_t(nextFree)] = uint16_t(previous);
                nextFree = advance(nextFree + 1);
            }
            previous = code;
        }
        std::vector<uint8_t> stream = writer.Finish();
        codecTestSwitches.unshrinkWalkOnly = true;
        EXPECT_EQ(Unshrink(stream), 0);
        std::vector<uint8_t> walked = CodecTestOutput();
        std::vector<uint32_t> walkedPieces = CodecTestPieces();
        codecTestSwitches.unshrinkWalkOnly = false;
        EXPECT_EQ(Unshrink(stream), 0);
        EXPECT_EQ(CodecTestOutput(), walked);
        EXPECT_EQ(CodecTestPieces(), walkedPieces);
        longest = std::max(longest, walked.size());
    }
    EXPECT_GT(longest, 4000u) << "some sequences should run long";
}

TEST(UnshrinkTruncated, EveryPrefixDecodesToAPrefixOfTheSource)
{
    GeneratedCase c;
    ASSERT_TRUE(legacy_test::LoadGenerated("shrink_binary", c));
    for (size_t cut = 0; cut < c.stream.size(); cut += 1 + cut / 8) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> prefix(c.stream.begin(), c.stream.begin() + long(cut));
        EXPECT_EQ(Unshrink(prefix), 0);
        // The last code of a cut stream may be read from zero filler; everything before it is
        // exact.
        const std::vector<uint8_t>& out = CodecTestOutput();
        ASSERT_LE(out.size(), c.expected.size() + 8192);
        size_t same = 0;
        while (same < out.size() && same < c.expected.size() && out[same] == c.expected[same])
            ++same;
        EXPECT_GE(same + 8192, out.size());
    }
}

TEST(UnshrinkConversion, AllocatesTheConversionBufferOnFirstNeed)
{
    GeneratedCase c;
    ASSERT_TRUE(legacy_test::LoadGenerated("shrink_text", c));
    DecodeContext& context = CodecTestContext();
    std::free(context.ConversionBuffer);
    context.ConversionBuffer = nullptr;
    EXPECT_EQ(Unshrink(c.stream), 0);
    EXPECT_EQ(context.ConversionBuffer, nullptr) << "no conversion, no buffer";
    EXPECT_EQ(Unshrink(c.stream, MEMBER_CONVERT), 0);
    ASSERT_NE(context.ConversionBuffer, nullptr);
    uint8_t* first = context.ConversionBuffer;
    EXPECT_EQ(CodecTestOutput(), c.expected);
    EXPECT_EQ(Unshrink(c.stream, MEMBER_CONVERT), 0);
    EXPECT_EQ(context.ConversionBuffer, first) << "kept for the rest of the run";
    std::free(context.ConversionBuffer);
    context.ConversionBuffer = nullptr;
}

TEST(UnshrinkReadBits, SetsReaderEndedOnlyWhenNoByteCouldBeHad)
{
    const std::vector<uint8_t> input = {0xA5, 0x3C};
    CodecTestReset(input, 0);
    EXPECT_EQ(ReadBits(CodecTestContext(), 4), 0x5u);
    EXPECT_FALSE(CodecTestContext().bitReader.ReaderEnded);
    EXPECT_EQ(ReadBits(CodecTestContext(), 12), 0x3CAu);
    EXPECT_FALSE(CodecTestContext().bitReader.ReaderEnded) << "the last bit ends the data exactly";
    EXPECT_EQ(CodecTestContext().bitReader.ReaderCount, 0);
    EXPECT_EQ(ReadBits(CodecTestContext(), 3), 0u);
    EXPECT_TRUE(CodecTestContext().bitReader.ReaderEnded);
    EXPECT_EQ(CodecTestContext().bitReader.ReaderCount, -3);
}

TEST(UnshrinkRealArchives, EveryShrunkMemberMatchesItsCrc)
{
    std::vector<RealMember> members = legacy_test::RealMembers(1, 1);
    if (members.empty()) GTEST_SKIP() << "PEELBOX_LEGACY_FIXTURES is unset or holds no archives";
    for (const RealMember& member : members) {
        SCOPED_TRACE(member.archive + " " + member.name);
        CodecTestReset(member.data, member.uncompressedSize, member.compressedSize);
        CodecTestContext().method = member.method;
        CodecTestContext().generalFlags = member.flags;
        EXPECT_EQ(static_cast<int>(UnshrinkMember(CodecTestContext())), 0);
        EXPECT_EQ(CodecTestOutput().size(), member.uncompressedSize);
        EXPECT_EQ(CodecTestCrc(), member.crc);
    }
}

}  // namespace
