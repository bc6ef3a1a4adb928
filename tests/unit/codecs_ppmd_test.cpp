// PPMd (method 98): members made by 7-Zip at several orders and memory sizes, in both
// restoration methods and with models that fill their memory many times, decoded byte for
// byte in two input layouts; cut, changed, oversized and undersized members; parameter words
// the decoder refuses; bytes after the end mark; the descriptor form; the output stop; two
// members decoded side by side.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codecs/ppmd.h"
#include "unit/codec_test_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& name)
{
    std::ifstream file(std::string(PEELBOX_FIXTURE_DIR) + "/ppmd/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

struct Fixture {
    std::string name;
    std::string payload;
    unsigned order = 0;
    unsigned memory = 0;
    unsigned restore = 0;
    Bytes stream;    // the member's data
    Bytes expected;  // what it decodes to
};

const std::vector<Fixture>& Fixtures()
{
    static const std::vector<Fixture> fixtures = [] {
        std::vector<Fixture> all;
        std::istringstream manifest([] {
            Bytes m = ReadFile("manifest.txt");
            return std::string(m.begin(), m.end());
        }());
        Fixture f;
        while (manifest >> f.name >> f.payload >> f.order >> f.memory >> f.restore) {
            f.stream = ReadFile(f.name + ".ppmd");
            f.expected = ReadFile(f.payload + ".bin");
            all.push_back(f);
        }
        return all;
    }();
    return fixtures;
}

const Fixture& Named(const std::string& name)
{
    for (const Fixture& f : Fixtures())
        if (f.name == name) return f;
    ADD_FAILURE() << "no fixture " << name;
    static Fixture none;
    return none;
}

struct Decoded {
    DecodeResult result;
    Bytes output;
    int64_t taken;
    int64_t bytesUsed;
    uint64_t dictionarySize;
};

// One decode of stream as a member of the stated size (compressedSize -1: the whole stream).
Decoded Decode(CodecTestMember& member, const Bytes& stream, uint32_t size,
               int64_t compressedSize = -1, int startOffset = 0, uint16_t flags = 0)
{
    member.Reset(stream, size, compressedSize, startOffset);
    member.Context().generalFlags = flags;
    member.Context().method = 98;
    member.Context().dictionarySize = 0;  // as the member decode prepares it
    DecodeResult result = PpmdMember(member.Context());
    return {result, member.Output(), member.BytesTaken(), member.Context().bytesUsed,
            member.Context().dictionarySize};
}

Decoded Decode(const Bytes& stream, uint32_t size, int64_t compressedSize = -1, int startOffset = 0,
               uint16_t flags = 0)
{
    return Decode(CodecTestDefault(), stream, size, compressedSize, startOffset, flags);
}

uint32_t SizeOf(const Fixture& f) { return static_cast<uint32_t>(f.expected.size()); }

TEST(PpmdTest, SevenZipMembersDecodeByteForByte)
{
    ASSERT_GE(Fixtures().size(), 10u);
    bool restart = false, cutOff = false, highOrder = false;
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        restart |= f.restore == 0;
        cutOff |= f.restore == 1;
        highOrder |= f.order == 16;
        Decoded d = Decode(f.stream, SizeOf(f));
        EXPECT_EQ(d.result, DecodeResult::Ok);
        EXPECT_TRUE(d.output == f.expected);
        EXPECT_EQ(d.taken, static_cast<int64_t>(f.stream.size()));

        // Another layout: the member starts late in the first block and a next record follows.
        Bytes file = f.stream;
        file.insert(file.end(), 64, 0xA5);
        Decoded other = Decode(file, SizeOf(f), static_cast<int64_t>(f.stream.size()), 1029);
        EXPECT_EQ(other.result, DecodeResult::Ok);
        EXPECT_TRUE(other.output == f.expected);
        EXPECT_LE(other.taken, static_cast<int64_t>(f.stream.size()));
    }
    EXPECT_TRUE(restart && cutOff && highOrder);
}

// Every cut of a small member and a sweep of cuts through a larger one: never more than the
// stated size, and Ok only when everything came out right (a cut inside the last bytes may
// leave every symbol decodable).
TEST(PpmdTest, CutMembersFailWithoutOverrun)
{
    for (const char* name : {"tiny_o2", "text_o16_cut"}) {
        const Fixture& f = Named(name);
        size_t step = f.stream.size() < 100 ? 1 : f.stream.size() / 97;
        for (size_t cut = 0; cut < f.stream.size(); cut += step) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            Bytes part(f.stream.begin(), f.stream.begin() + static_cast<std::ptrdiff_t>(cut));
            Decoded d = Decode(part, SizeOf(f));
            EXPECT_LE(d.output.size(), f.expected.size());
            EXPECT_LE(d.taken, static_cast<int64_t>(cut));
            if (d.result == DecodeResult::Ok) {
                EXPECT_TRUE(d.output == f.expected);
            } else {
                EXPECT_EQ(d.result, DecodeResult::BadData);
            }
        }
    }
}

// One changed byte at a time: a bounded result and never more than the stated size.
TEST(PpmdTest, ChangedBytesStayBounded)
{
    const Fixture& f = Named("binary_o8_cut");
    int failures = 0;
    for (size_t at = 2; at < f.stream.size(); at += f.stream.size() / 41) {
        SCOPED_TRACE("changed at " + std::to_string(at));
        Bytes changed = f.stream;
        changed[at] ^= 0x5A;
        Decoded d = Decode(changed, SizeOf(f));
        EXPECT_LE(d.output.size(), f.expected.size());
        EXPECT_LE(d.taken, static_cast<int64_t>(changed.size()));
        if (d.result != DecodeResult::Ok || d.output != f.expected) ++failures;
    }
    EXPECT_GT(failures, 30);  // a change is all but always seen (the CRC catches the rest)
}

TEST(PpmdTest, StatedSizeOtherThanTheData)
{
    const Fixture& f = Named("text_o6_m4");
    struct Row {
        const char* name;
        uint32_t size;
    };
    const Row rows[] = {
        {"stated size below the data: data beyond it", SizeOf(f) / 2},
        {"one byte short", SizeOf(f) - 1},
        {"stated size above the data: end mark early", SizeOf(f) + 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Decoded d = Decode(f.stream, row.size);
        EXPECT_EQ(d.result, DecodeResult::BadData);
        size_t shown = std::min<size_t>(row.size, f.expected.size());
        EXPECT_TRUE(d.output == Bytes(f.expected.begin(),
                                      f.expected.begin() + static_cast<std::ptrdiff_t>(shown)));
    }
}

TEST(PpmdTest, ParameterWords)
{
    const Fixture& tiny = Named("tiny_o2");
    Bytes body(tiny.stream.begin() + 2, tiny.stream.end());
    auto withWord = [&](unsigned word) {
        Bytes s{static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
        s.insert(s.end(), body.begin(), body.end());
        return s;
    };
    struct Row {
        const char* name;
        Bytes stream;
        DecodeResult result;
        uint64_t model;  // the model memory the word states, once it is read
    };
    const Row rows[] = {
        {"order 1", withWord(0x0000), DecodeResult::BadCodes, 1u << 20},
        {"restoration method 2 (freeze)", withWord(0x2011), DecodeResult::BadCodes, 2u << 20},
        {"restoration method 15", withWord(0xF001), DecodeResult::BadCodes, 1u << 20},
        {"no data", Bytes{}, DecodeResult::BadData, 0},
        {"half a word", Bytes{0x01}, DecodeResult::BadData, 0},
        {"the word alone", Bytes{0x01, 0x00}, DecodeResult::BadData, 1u << 20},
        {"a start code no encoder writes", Bytes{0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
         DecodeResult::BadData, 1u << 20},
        // 256 MiB, the most a word can state, is taken as asked (the tiny member decodes in it).
        {"256 MiB", withWord(0x0FF1), DecodeResult::Ok, 256u << 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Decoded d = Decode(row.stream, SizeOf(tiny));
        EXPECT_EQ(d.result, row.result);
        EXPECT_EQ(d.dictionarySize, row.model);
        EXPECT_EQ(d.output.empty(), row.result != DecodeResult::Ok);
    }
}

TEST(PpmdTest, BytesAfterTheEndMarkAreReported)
{
    const Fixture& f = Named("text_o2");
    Bytes file = f.stream;
    file.insert(file.end(), {1, 2, 3, 4, 5});
    Decoded d = Decode(file, SizeOf(f));
    EXPECT_EQ(d.result, DecodeResult::SizeMismatch);
    EXPECT_EQ(d.bytesUsed, static_cast<int64_t>(f.stream.size()));
    EXPECT_TRUE(d.output == f.expected);
}

TEST(PpmdTest, DescriptorMemberWithoutSizeEndsAtTheEndMark)
{
    const Fixture& f = Named("binary_o3");
    Decoded d = Decode(f.stream, 0, -1, 0, 0x08);
    EXPECT_EQ(d.result, DecodeResult::Ok);
    EXPECT_TRUE(d.output == f.expected);
    // Without the descriptor flag a size of 0 is a size: the data goes beyond it.
    EXPECT_EQ(Decode(f.stream, 0).result, DecodeResult::BadData);
}

TEST(PpmdTest, OutputStopEndsTheDecode)
{
    const Fixture& f = Named("bigtext_o8_restart");
    CodecTestMember member;
    member.Reset(f.stream, SizeOf(f));
    member.StopOutputAfter(2);
    EXPECT_EQ(PpmdMember(member.Context()), DecodeResult::OutputStopped);
    EXPECT_EQ(member.Pieces().size(), 3u);  // two taken, the third answered with stop
    for (uint32_t piece : member.Pieces())
        EXPECT_LE(piece, static_cast<uint32_t>(DECODE_WINDOW_SIZE));
}

// Two members decoded at once on two threads, each with its own context and model.
TEST(PpmdTest, TwoMembersSideBySide)
{
    const Fixture& a = Named("bigbinary_o10_cut");
    const Fixture& b = Named("bigtext_o16_cut");
    CodecTestMember first, second;
    Decoded da, db;
    std::thread t1([&] { da = Decode(first, a.stream, SizeOf(a)); });
    std::thread t2([&] { db = Decode(second, b.stream, SizeOf(b)); });
    t1.join();
    t2.join();
    EXPECT_EQ(da.result, DecodeResult::Ok);
    EXPECT_EQ(db.result, DecodeResult::Ok);
    EXPECT_TRUE(da.output == a.expected);
    EXPECT_TRUE(db.output == b.expected);
}

}  // namespace
