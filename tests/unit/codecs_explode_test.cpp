// Explode: round trips through the test encoder for the four variants, streams built field by
// field (plain and tree literals, length code 63, copies before the first byte, bad trees), the
// size report, the stop once the data are used up, and the members of real archives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec_test_io.h"
#include "codecs/explode.h"
#include "legacy_fixtures.h"

namespace {

using legacy_test::BitWriter;
using legacy_test::GeneratedCase;
using legacy_test::RealMember;

// Tells the decoder to take 7 plain low distance bits where the 4 KB form takes 6. Match writes to
// suit, so the same flags must go to Trees, Match and Explode.
constexpr uint16_t BIG_DICTIONARY = 0x02;
// Puts a third tree, of 256 literal codes, ahead of the other two. It also raises the base of
// match lengths from 2 to 3.
constexpr uint16_t LITERAL_TREE = 0x04;

// Runs one stream through ExplodeMember and returns its result as an int, so that tests can
// compare it with plain numbers. The method and flags are set after CodecTestReset, so nothing the
// reset does to the context can undo them. Output, piece sizes and bytes used stay in the shared
// test context, where the next call replaces them: read them before calling again.
int Explode(const std::vector<uint8_t>& stream, uint16_t flags, uint32_t size,
            int64_t compressedSize = -1)
{
    CodecTestReset(stream, size, compressedSize);
    CodecTestContext().method = 6;
    CodecTestContext().generalFlags = flags;
    return static_cast<int>(ExplodeMember(CodecTestContext()));
}

TEST(ExplodeRoundTrip, GeneratedStreamsDecodeToTheirSource)
{
    std::vector<std::string> names = legacy_test::GeneratedNames("implode_");
    ASSERT_FALSE(names.empty()) << "no generated implode streams";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        GeneratedCase c;
        ASSERT_TRUE(legacy_test::LoadGenerated(name, c));
        // Fills the window with a byte other than zero. A copy from before the first output byte
        // must give zeros, and a decoder that relied on a zeroed window would show 0xA5 here.
        std::memset(CodecTestContext().DecodeWindow, 0xA5, DECODE_WINDOW_SIZE);
        EXPECT_EQ(Explode(c.stream, uint16_t(c.Param("flags")), uint32_t(c.Param("size")),
                          c.Param("compressed")),
                  c.Param("result"));
        EXPECT_EQ(CodecTestOutput(), c.expected);
        const std::vector<uint32_t>& pieces = CodecTestPieces();
        // Every piece but the last must be a full 32768 bytes. Writing the bound as i + 1 < size
        // keeps it right for an empty list, where size - 1 would wrap round.
        for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], 32768u);
        // Result 5 means the member decoded but its stated size differs from the bytes used, so
        // the count of used bytes is compared as well.
        if (c.Param("result") == 5) {
            EXPECT_EQ(CodecTestContext().bytesUsed, c.Param("used"));
        }
    }
}

// A tree of count codes, all of the same length, as a bit-length list: runs of 16.
void UniformTree(BitWriter& writer, int count, int length)
{
    // Needs a count that is a multiple of 16. The high half of each list byte is the run less 1,
    // the low half the code length less 1: 64 codes of 6 bits give the byte 3, then four times
    // 0xF5.
    writer.Byte(uint8_t(count / 16 - 1));  // description bytes - 1
    for (int i = 0; i < count / 16; ++i) writer.Byte(uint8_t(15 << 4 | (length - 1)));
}

// The trees of a variant, every code of the same length: the code of symbol s is s.
BitWriter Trees(uint16_t flags)
{
    // The order is fixed: literals if present, then lengths, then distances. Each tree is
    // complete, as 256 codes of 8 bits and 64 codes of 6 bits fill their code space. The lists
    // take 5 + 5 bytes, and 17 more with a literal tree.
    BitWriter writer;
    if (flags & LITERAL_TREE) UniformTree(writer, 256, 8);
    UniformTree(writer, 64, 6);  // lengths
    UniformTree(writer, 64, 6);  // distances
    return writer;
}

// Appends one literal, 9 bits long in either form. The flags must be those the trees were written
// with, or the decoder reads the 8 bits the wrong way.
void Literal(BitWriter& writer, uint16_t flags, uint8_t byte)
{
    writer.Bits(1, 1);  // literal follows
    if (flags & LITERAL_TREE)
        writer.Code(byte, 8);
    else
        writer.Bits(byte, 8);  // plain, least significant bit first
}

// A match of distance (1..) and length code; extra: the 8 bits after length code 63.
void Match(BitWriter& writer, uint16_t flags, uint32_t distance, uint32_t lengthCode,
           uint32_t extra = 0)
{
    // The distance less 1 is split into plain low bits and a 6-bit code for the rest. Distance
    // 4096 gives 4095 = 63 * 64 + 63, the farthest that 6 low bits can state; with 7 the limit is
    // 8192.
    int low = (flags & BIG_DICTIONARY) ? 7 : 6;
    writer.Bits(0, 1);  // match follows
    writer.Bits(distance - 1, low);
    writer.Code((distance - 1) >> low, 6);
    writer.Code(lengthCode, 6);
    if (lengthCode == 63) writer.Bits(extra, 8);
}

std::vector<uint8_t> Repeat(uint8_t byte, size_t count)
{
    return std::vector<uint8_t>(count, byte);
}

// One row of the stream table. The expected bytes are compared for failing streams too, so an
// empty list there demands that nothing was put out.
struct ExplodeCase {
    const char* name;
    uint16_t flags;
    std::vector<uint8_t> stream;
    uint32_t size;
    int result;
    std::vector<uint8_t> expected;
};

std::vector<ExplodeCase> HandBuiltCases()
{
    std::vector<ExplodeCase> cases;
    {
        BitWriter w = Trees(0);
        Literal(w, 0, 'H');
        Literal(w, 0, 'i');
        cases.push_back({"two trees: a literal is 8 plain bits after its flag",
                         0,
                         w.Finish(),
                         2,
                         0,
                         {'H', 'i'}});
    }
    {
        BitWriter w = Trees(LITERAL_TREE);
        Literal(w, LITERAL_TREE, 'H');
        Literal(w, LITERAL_TREE, 'i');
        cases.push_back({"three trees: a literal comes through the literal tree",
                         LITERAL_TREE,
                         w.Finish(),
                         2,
                         0,
                         {'H', 'i'}});
    }
    {
        BitWriter w = Trees(0);
        Literal(w, 0, 'a');
        // Distance 1 repeats the single 'a' over itself, so the copy reads bytes that it has just
        // written: 320 copied bytes and the literal make 321.
        Match(w, 0, 1, 63, 255);
        cases.push_back({"length code 63 adds 8 bits: 2 + 63 + 255 without a literal tree", 0,
                         w.Finish(), 321, 0, Repeat('a', 321)});
    }
    {
        BitWriter w = Trees(LITERAL_TREE);
        Literal(w, LITERAL_TREE, 'a');
        Match(w, LITERAL_TREE, 1, 63, 255);
        cases.push_back({"length code 63 with three trees: 3 + 63 + 255", LITERAL_TREE, w.Finish(),
                         322, 0, Repeat('a', 322)});
    }
    {
        const uint16_t flags = BIG_DICTIONARY;
        BitWriter w = Trees(flags);
        // Length codes count from 2 here. The first match copies 3 bytes, "abc" again; the second
        // copies 2 from 200 back when there are only 6 bytes of output, so both are zeros.
        for (uint8_t b : {'a', 'b', 'c'}) Literal(w, flags, b);
        Match(w, flags, 3, 1);
        Match(w, flags, 200, 0);  // 7 low bits 71, distance code 1
        cases.push_back({"8 KB dictionary: 7 low distance bits",
                         flags,
                         w.Finish(),
                         8,
                         0,
                         {'a', 'b', 'c', 'a', 'b', 'c', 0, 0}});
    }
    {
        BitWriter w = Trees(0);
        // The match comes before any output and copies 2 + 5 = 7 bytes. The literal after it shows
        // that decoding goes on normally from there.
        Match(w, 0, 4096, 5);
        Literal(w, 0, 'z');
        std::vector<uint8_t> expected = Repeat(0, 7);
        expected.push_back('z');
        cases.push_back(
            {"4 KB: a first match reaching 4096 back gives zeros", 0, w.Finish(), 8, 0, expected});
    }
    {
        BitWriter w = Trees(BIG_DICTIONARY);
        Literal(w, BIG_DICTIONARY, 'y');
        Match(w, BIG_DICTIONARY, 8192, 0);
        cases.push_back({"8 KB: a match reaching 8192 back gives zeros",
                         BIG_DICTIONARY,
                         w.Finish(),
                         3,
                         0,
                         {'y', 0, 0}});
    }
    {
        BitWriter w = Trees(0);
        // Eight literals of 9 bits are 72 bits, exactly 9 bytes with no padding. A decoder that
        // insisted on having more bits in hand after the last code would fail here.
        for (int i = 0; i < 8; ++i) Literal(w, 0, uint8_t('0' + i));
        std::vector<uint8_t> stream = w.Finish();
        cases.push_back({"the last code ends exactly in the last byte",
                         0,
                         stream,
                         8,
                         0,
                         {'0', '1', '2', '3', '4', '5', '6', '7'}});
    }
    {
        BitWriter w;
        w.Byte(15);
        // Each 0xF7 is a run of 16 codes of 8 bits, so the list ends one code short of the 256
        // required.
        for (int i = 0; i < 15; ++i) w.Byte(0xF7);
        w.Byte(0xE7);  // 15 codes: 255 in all
        cases.push_back(
            {"a literal list of 255 codes is a bad list (4)", LITERAL_TREE, w.Finish(), 1, 4, {}});
    }
    {
        BitWriter w;
        // 64 codes of 7 bits fill half of the 128 places.
        UniformTree(w, 64, 7);
        UniformTree(w, 64, 6);
        cases.push_back({"an incomplete length tree is invalid (1)", 0, w.Finish(), 1, 1, {}});
    }
    {
        BitWriter w;
        UniformTree(w, 64, 6);
        // 64 codes of 5 bits need twice the 32 places there are. The length tree before it is
        // sound, so the result comes from the distance tree.
        UniformTree(w, 64, 5);
        cases.push_back({"an over-subscribed distance tree (2)", 0, w.Finish(), 1, 2, {}});
    }
    cases.push_back(
        {"an empty member: the end marker as count byte runs the list over (4)", 0, {}, 1, 4, {}});
    {
        // The stated size is far beyond the data, so the decoder has to stop on the data end and
        // not on the output count. The expected output is empty: the one literal is not handed
        // out.
        BitWriter w = Trees(0);
        Literal(w, 0, 'H');
        cases.push_back({"sound form: consumed bits past the data end give 1, not 4 GB of filler",
                         0,
                         w.Finish(),
                         0xFFFFFFFF,
                         1,
                         {}});
    }
    return cases;
}

TEST(ExplodeStreams, HandBuiltStreams)
{
    for (const ExplodeCase& c : HandBuiltCases()) {
        SCOPED_TRACE(c.name);
        std::memset(CodecTestContext().DecodeWindow, 0xA5, DECODE_WINDOW_SIZE);
        EXPECT_EQ(Explode(c.stream, c.flags, c.size), c.result);
        EXPECT_EQ(CodecTestOutput(), c.expected);
    }
}

// A count byte of 16 announces 17 runs of 16 codes, and the first 16 runs already make 256. The
// count byte and 17 runs are taken, which leaves the 10 zero bytes unread. Fewer left would mean
// that the decoder went on into the next tree.
TEST(ExplodeStreams, AnOverlongListStopsBeforeReadingFurther)
{
    BitWriter w;
    w.Byte(16);  // 17 description bytes
    for (int i = 0; i < 17; ++i) w.Byte(0xF7);
    for (int i = 0; i < 10; ++i) w.Byte(0);
    EXPECT_EQ(Explode(w.Finish(), LITERAL_TREE, 1), 4);
    EXPECT_EQ(CodecTestContext().compressedLeft, 10) << "the 17th run passes 256 codes";
}

TEST(ExplodeSizeReport, CompressedSizeOtherThanUsed)
{
    BitWriter w = Trees(0);
    Literal(w, 0, 'H');
    Literal(w, 0, 'i');
    const std::vector<uint8_t> stream = w.Finish();  // 10 list bytes, 18 bits
    // 80 list bits and 18 literal bits are 98 bits, hence 13 bytes. Cut to 12 bytes, or 96 bits,
    // the second literal lacks its last 2 bits, which is what the shorter stated size below relies
    // on.
    ASSERT_EQ(stream.size(), 13u);
    std::vector<uint8_t> padded = stream;
    padded.resize(stream.size() + 4, 0);

    // Larger than needed: decoded in full, 5 with the bytes really used (a warning).
    EXPECT_EQ(Explode(padded, 0, 2), 5);
    EXPECT_EQ(CodecTestOutput(), (std::vector<uint8_t>{'H', 'i'}));
    EXPECT_EQ(CodecTestContext().bytesUsed, 13);

    // Smaller than needed: the last literal's bits lie past the stated end. We stop with 1
    // (the bare algorithm would decode on from filler bits and report 5 as an error).
    EXPECT_EQ(Explode(stream, 0, 2, 12), 1);

    // Exactly the size: 0.
    EXPECT_EQ(Explode(stream, 0, 2), 0);
}

TEST(ExplodeSizeReport, DistanceTableWidthAtTheThreshold)
{
    // The same stream, stated as 200000 (7-bit first level) and 200001 compressed bytes (8-bit):
    // both decode in full and report the bytes really used.
    GeneratedCase c;
    ASSERT_TRUE(legacy_test::LoadGenerated("implode_8k_3t_text", c));
    // Makes sure that the resize below pads the stream and does not cut it.
    ASSERT_LT(c.stream.size(), 200000u);
    for (int64_t stated : {200000, 200001}) {
        SCOPED_TRACE(stated);
        std::vector<uint8_t> padded = c.stream;
        padded.resize(size_t(stated), 0);
        EXPECT_EQ(Explode(padded, uint16_t(c.Param("flags")), uint32_t(c.expected.size())), 5);
        EXPECT_EQ(CodecTestOutput(), c.expected);
        EXPECT_EQ(CodecTestContext().bytesUsed, int64_t(c.stream.size()));
    }
}

TEST(ExplodeDataEnd, EveryPrefixFailsWithBoundedOutput)
{
    GeneratedCase c;
    ASSERT_TRUE(legacy_test::LoadGenerated("implode_4k_3t_long_matches", c));
    // Cuts at 0 to 5 one by one, then in steps that grow with the position (7, 9, 11, 14), which
    // keeps the tree lists densely covered and the run short. The whole stream is left out, since
    // it would succeed.
    for (size_t cut = 0; cut < c.stream.size(); cut += 1 + cut / 5) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> prefix(c.stream.begin(), c.stream.begin() + long(cut));
        int result = Explode(prefix, uint16_t(c.Param("flags")), uint32_t(c.expected.size()));
        EXPECT_TRUE(result == 1 || result == 4) << result;
        const std::vector<uint8_t>& out = CodecTestOutput();
        // Has to stop the test on failure, because std::equal below would read past the end of the
        // expected bytes if the output were longer. The output must be a true beginning of the
        // source, with nothing decoded from filler.
        ASSERT_LE(out.size(), c.expected.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), c.expected.begin()));
    }
}

TEST(ExplodeRealArchives, EveryImplodedMemberMatchesItsCrc)
{
    std::vector<RealMember> members = legacy_test::RealMembers(6, 6);
    if (members.empty()) GTEST_SKIP() << "PEELBOX_LEGACY_FIXTURES is unset or holds no archives";
    for (const RealMember& member : members) {
        SCOPED_TRACE(member.archive + " " + member.name);
        EXPECT_EQ(
            Explode(member.data, member.flags, member.uncompressedSize, member.compressedSize), 0);
        EXPECT_EQ(CodecTestOutput().size(), member.uncompressedSize);
        // Archives carry no plain copy of their members, so the stored size and CRC stand in for a
        // byte comparison.
        EXPECT_EQ(CodecTestCrc(), member.crc);
    }
}

TEST(ExplodeRealArchives, RawStreamOfAnOldCompressor)
{
    std::filesystem::path dir = legacy_test::RealFixtureDir();
    if (dir.empty()) GTEST_SKIP() << "PEELBOX_LEGACY_FIXTURES is unset or missing";
    std::vector<uint8_t> stream, expected;
    ASSERT_TRUE(legacy_test::ReadWholeFile(dir / "raw/implode_hamlet_256.bin", stream));
    ASSERT_TRUE(legacy_test::ReadWholeFile(dir / "raw/implode_hamlet_256.expected", expected));
    // A raw stream has no header to take flags from; 0 means two trees and 6 low distance bits.
    // Result 0 also requires that the stream is used up exactly, as spare bytes would give 5.
    EXPECT_EQ(Explode(stream, 0, uint32_t(expected.size())), 0);
    EXPECT_EQ(CodecTestOutput(), expected);
}

}  // namespace
