// Unreduce: round trips through the test encoder for the four factors, the marker layer and
// follower sets field by field, copies before the first byte, the stop once the data are used
// up, and the members and raw streams of real old compressors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "codec_test_io.h"
#include "codecs/unreduce.h"
#include "legacy_fixtures.h"

namespace {

using legacy_test::BitWriter;
using legacy_test::GeneratedCase;
using legacy_test::RealMember;

void Unreduce(const std::vector<uint8_t>& stream, int method, uint32_t size,
              int64_t compressedSize = -1)
{
    CodecTestReset(stream, size, compressedSize);
    CodecTestContext().method = uint16_t(method);
    static_cast<int>(UnreduceMember(CodecTestContext()));
}

TEST(UnreduceRoundTrip, GeneratedStreamsDecodeToTheirSource)
{
    std::vector<std::string> names = legacy_test::GeneratedNames("reduce");
    ASSERT_FALSE(names.empty()) << "no generated reduce streams";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        GeneratedCase c;
        ASSERT_TRUE(legacy_test::LoadGenerated(name, c));
        // Stale window contents must not matter: copies before the first byte give zeros.
        std::memset(CodecTestContext().DecodeWindow, 0xA5, DECODE_WINDOW_SIZE);
        Unreduce(c.stream, int(c.Param("method")), uint32_t(c.Param("size")));
        EXPECT_EQ(CodecTestOutput(), c.expected);
        const std::vector<uint32_t>& pieces = CodecTestPieces();
        for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], 16384u);
    }
}

// A stream whose follower sets are all empty except those given, then the bytes given: each
// byte is sent as 8 plain bits when the set of the byte before it is empty, else as a flag bit
// and an index or the byte.
struct Follower {
    int value;
    std::vector<uint8_t> set;
};
std::vector<uint8_t> Stream(const std::vector<Follower>& sets, const std::vector<uint8_t>& bytes)
{
    BitWriter writer;
    std::vector<uint8_t> row[256];
    for (const Follower& f : sets) row[f.value] = f.set;
    for (int value = 255; value >= 0; --value) {
        writer.Bits(uint32_t(row[value].size()), 6);  // set size
        for (uint8_t b : row[value]) writer.Bits(b, 8);
    }
    uint8_t last = 0;
    for (uint8_t b : bytes) {
        const std::vector<uint8_t>& set = row[last];
        if (set.empty()) {
            writer.Bits(b, 8);  // plain byte, no flag
        } else {
            size_t i = 0;
            while (i < set.size() && set[i] != b) ++i;
            int width = 1;
            while ((1u << width) < set.size()) ++width;
            if (i < set.size())
                writer.Bits(0, 1).Bits(uint32_t(i), width);  // in the set
            else
                writer.Bits(1, 1).Bits(b, 8);  // not in it
        }
        last = b;
    }
    return writer.Finish();
}

std::vector<uint8_t> Literals(size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t('a' + i % 23);
    return bytes;
}

// 1, 2, ..., count.
std::vector<uint8_t> Distinct(size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(i + 1);
    return bytes;
}

struct MarkerCase {
    const char* name;
    int method;
    std::vector<Follower> sets;
    std::vector<uint8_t> bytes;
    uint32_t size;
    std::vector<uint8_t> expected;
};

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Repeats the tail of `text` from distance back for length bytes (a forward byte copy).
std::vector<uint8_t> WithCopy(std::vector<uint8_t> text, size_t distance, size_t length)
{
    for (size_t i = 0; i < length; ++i) text.push_back(text[text.size() - distance]);
    return text;
}

TEST(UnreduceMarkers, HandBuiltStreams)
{
    const std::vector<uint8_t> eleven = Literals(11);
    const std::vector<uint8_t> six00 = Literals(600);
    const MarkerCase cases[] = {
        {"144 then 0 is one byte 144", 2, {}, {144, 0}, 1, {144}},
        {"factor 1: 144 0x7F 5 10 copies 135 bytes from distance 11",
         2,
         {},
         Concat(eleven, {144, 0x7F, 5, 10}),
         146,
         WithCopy(eleven, 11, 135)},
        {"factor 4: 144 0x2E 10 copies 17 bytes from distance 523",
         5,
         {},
         Concat(six00, {144, 0x2E, 10}),
         617,
         WithCopy(six00, 523, 17)},
        {"a distance of 1 repeats the last byte",
         3,
         {},
         {'x', 144, 0x02, 0},
         6,
         {'x', 'x', 'x', 'x', 'x', 'x'}},
        {"a copy reaching before the first byte gives zeros",
         5,
         {},
         {'q', 144, 0xF2, 255},
         6,
         {'q', 0, 0, 0, 0, 0}},
        {"a copy longer than the output still expected is made in full",
         5,
         {},
         {'a', 144, 0x01, 0},
         2,
         {'a', 'a', 'a', 'a', 'a'}},
        {"a byte from the follower set of the last byte",
         2,
         {{0, {'x', 'y'}}},
         {'y', 'x'},
         2,
         {'y', 'x'}},
        {"the set of the marker selects the byte after it", 2, {{144, {0}}}, {144, 0}, 1, {144}},
        {"a set of 63 takes a 6-bit index", 2, {{0, Distinct(63)}}, {63, 62}, 2, {63, 62}},
        {"size 0: the sets are read, nothing is produced", 2, {}, {'a'}, 0, {}},
    };
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(CodecTestContext().DecodeWindow, 0xA5, DECODE_WINDOW_SIZE);
        Unreduce(Stream(c.sets, c.bytes), c.method, c.size);
        EXPECT_EQ(CodecTestOutput(), c.expected);
    }
}

TEST(UnreduceMarkers, IndexPastTheSetReadsTheRowAsLeftThere)
{
    // A set of 3 is indexed with 2 bits; index 3 reads the fourth byte of the row.
    std::vector<uint8_t> row = {'a', 'b', 'c', 'd'};
    CodecTestReset(Stream({{0, row}}, {}), 0);
    CodecTestContext().method = 2;
    static_cast<int>(UnreduceMember(CodecTestContext()));  // stores 'a' 'b' 'c' 'd' in the row of 0
    BitWriter writer;
    for (int value = 255; value >= 1; --value) writer.Bits(0, 6);
    writer.Bits(3, 6).Bits('x', 8).Bits('y', 8).Bits('z', 8);  // set of 0: x y z
    writer.Bits(0, 1).Bits(3, 2);                              // index 3, past the set
    Unreduce(writer.Finish(), 2, 1);
    EXPECT_EQ(CodecTestOutput(), std::vector<uint8_t>{'d'});
}

// Sound form: once the bits read lie past the end of the member's data, the decoder stops and
// hands out what it has, instead of producing the stated size from filler bits.
TEST(UnreduceDataEnd, StopsOnceTheDataAreUsedUp)
{
    // All sets empty: 1536 bits = 192 bytes, then 8 bits per byte, ending exactly at a byte.
    std::vector<uint8_t> bytes = Literals(40);
    std::vector<uint8_t> exact = Stream({}, bytes);
    ASSERT_EQ(exact.size(), 192u + 40u);
    Unreduce(exact, 2, 40);
    EXPECT_EQ(CodecTestOutput(), bytes) << "the last byte ends exactly in the last data byte";

    Unreduce(exact, 2, 0xFFFFFFFF);
    EXPECT_EQ(CodecTestOutput(), bytes) << "a size beyond the data stops at the data's end";

    std::vector<uint8_t> damaged(30, 0x5A);
    Unreduce(damaged, 5, 0xFFFFFFFF);
    EXPECT_TRUE(CodecTestOutput().empty()) << "30 bytes do not even hold the follower sets";

    // The member's data end before the next record's bytes: those are not read.
    std::vector<uint8_t> followed = exact;
    followed.resize(followed.size() + 100, 'N');
    Unreduce(followed, 2, 0xFFFFFFFF, int64_t(exact.size()));
    EXPECT_EQ(CodecTestOutput(), bytes);
}

TEST(UnreduceDataEnd, EveryPrefixDecodesToAPrefixOfTheSource)
{
    GeneratedCase c;
    ASSERT_TRUE(legacy_test::LoadGenerated("reduce4_binary", c));
    for (size_t cut = 0; cut < c.stream.size(); cut += 1 + cut / 6) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> prefix(c.stream.begin(), c.stream.begin() + long(cut));
        Unreduce(prefix, 5, uint32_t(c.expected.size()));
        const std::vector<uint8_t>& out = CodecTestOutput();
        ASSERT_LE(out.size(), c.expected.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), c.expected.begin()));
    }
}

TEST(UnreduceRealArchives, EveryReducedMemberMatchesItsCrc)
{
    std::vector<RealMember> members = legacy_test::RealMembers(2, 5);
    if (members.empty()) GTEST_SKIP() << "PEELBOX_LEGACY_FIXTURES is unset or holds no archives";
    for (const RealMember& member : members) {
        SCOPED_TRACE(member.archive + " " + member.name);
        Unreduce(member.data, member.method, member.uncompressedSize, member.compressedSize);
        EXPECT_EQ(CodecTestOutput().size(), member.uncompressedSize);
        EXPECT_EQ(CodecTestCrc(), member.crc);
    }
}

TEST(UnreduceRealArchives, RawStreamsOfAnOldCompressor)
{
    std::filesystem::path dir = legacy_test::RealFixtureDir();
    if (dir.empty()) GTEST_SKIP() << "PEELBOX_LEGACY_FIXTURES is unset or missing";
    std::vector<uint8_t> stream, expected;
    ASSERT_TRUE(legacy_test::ReadWholeFile(dir / "raw/reduce_hamlet_2048.bin", stream));
    ASSERT_TRUE(legacy_test::ReadWholeFile(dir / "raw/implode_hamlet_2048.expected", expected));
    Unreduce(stream, 5, uint32_t(expected.size()));
    EXPECT_EQ(CodecTestOutput(), expected);

    // Back-references before the first byte: 2048 bytes of text, then 1024 zeros.
    ASSERT_TRUE(legacy_test::ReadWholeFile(dir / "raw/reduce_zero_reduced.bin", stream));
    std::memset(CodecTestContext().DecodeWindow, 0xA5, DECODE_WINDOW_SIZE);
    Unreduce(stream, 5, 3072);
    const std::vector<uint8_t>& out = CodecTestOutput();
    ASSERT_EQ(out.size(), 3072u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2048, expected.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 2048, out.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
