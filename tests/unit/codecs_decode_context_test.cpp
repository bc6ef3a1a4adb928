// Two members decoded at once, each through its own DecodeContext: the decoders keep no state
// of their own between calls, so handing control from one member to the other at every refill
// of the input (and running them on two threads that take turns) gives each its right output.
// Links the codecs library alone, with the tests' byte-array host.
#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec_test_io.h"
#include "codecs/explode.h"
#include "codecs/inflate.h"
#include "codecs/unreduce.h"
#include "codecs/unshrink.h"
#include "legacy_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Raw deflate of data at the given level and strategy.
Bytes Deflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out(compressBound(static_cast<uLong>(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes Text(size_t size, unsigned seed)
{
    Bytes out;
    uint32_t state = seed;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        std::string word = "w" + std::to_string((state >> 16) % 700) + ((state & 8) ? " " : "\n");
        out.insert(out.end(), word.begin(), word.end());
    }
    out.resize(size);
    return out;
}

Bytes Noise(size_t size, unsigned seed)
{
    Bytes out(size);
    uint32_t state = seed;
    for (uint8_t& b : out) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return out;
}

// One member: its decoder's method and flags, the stream, and what it must give.
struct Member {
    std::string name;
    uint16_t method;
    uint16_t flags;
    Bytes stream;
    Bytes expected;
};

DecodeResult Decode(CodecTestMember& member, const Member& m)
{
    DecodeContext& in = member.Context();
    switch (m.method) {
    case 1: return UnshrinkMember(in);
    case 2:
    case 3:
    case 4:
    case 5: return UnreduceMember(in);
    case 6: return ExplodeMember(in);
    case 9: return Deflate64Member(in);
    default: return InflateMember(in);
    }
}

// Two threads that run one at a time: a turn ends at every refill of the running member's
// input, and the other member goes on from where its own decode stood.
class Turns {
public:
    void Wait(int me)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return turn == me || done[1 - me]; });
    }
    void Pass(int me)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            turn = 1 - me;
            ++passes;
        }
        changed.notify_all();
        Wait(me);
    }
    void Finish(int me)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done[me] = true;
            turn = 1 - me;
        }
        changed.notify_all();
    }
    int passes = 0;

private:
    std::mutex mutex;
    std::condition_variable changed;
    int turn = 0;
    bool done[2] = {false, false};
};

// The tests' host, handing the turn over before each refill.
class TakingTurns final : public DecodeHost {
public:
    TakingTurns(CodecTestMember& member, Turns& turns, int me)
        : member(member), turns(turns), me(me)
    {
        member.Context().host = this;
    }
    ~TakingTurns() { member.Context().host = &member; }
    int32_t RefillInput(DecodeContext& in) override
    {
        turns.Pass(me);
        return member.RefillInput(in);
    }
    DecodeResult WriteOutput(DecodeContext& ctx, const uint8_t* bytes, uint32_t length,
                             int choice) override
    {
        return member.WriteOutput(ctx, bytes, length, choice);
    }
    void DecodeMessage(DecodeContext& ctx, const char* text) override
    {
        member.DecodeMessage(ctx, text);
    }

private:
    CodecTestMember& member;
    Turns& turns;
    int me;
};

void Prepare(CodecTestMember& member, const Member& m, int startOffset)
{
    member.ClearWindow();
    member.Reset(m.stream, static_cast<uint32_t>(m.expected.size()), -1, startOffset);
    member.Context().method = m.method;
    member.Context().generalFlags = m.flags;
}

// Decodes a and b at once, taking turns; both must come out whole and right.
void DecodeInterleaved(const Member& a, const Member& b)
{
    SCOPED_TRACE(a.name + " with " + b.name);
    CodecTestMember first, second;
    Prepare(first, a, 0);
    Prepare(second, b, 1000);
    Turns turns;
    DecodeResult results[2] = {DecodeResult::BadData, DecodeResult::BadData};
    {
        TakingTurns hostA(first, turns, 0), hostB(second, turns, 1);
        std::thread other([&] {
            turns.Wait(1);
            results[1] = Decode(second, b);
            turns.Finish(1);
        });
        turns.Wait(0);
        results[0] = Decode(first, a);
        turns.Finish(0);
        other.join();
    }
    EXPECT_GT(turns.passes, 4) << "the members did take turns";
    EXPECT_EQ(results[0], DecodeResult::Ok);
    EXPECT_EQ(results[1], DecodeResult::Ok);
    EXPECT_TRUE(first.Output() == a.expected) << a.name;
    EXPECT_TRUE(second.Output() == b.expected) << b.name;
}

Member InflateCase(const std::string& name, const Bytes& data, int level,
                   int strategy = Z_DEFAULT_STRATEGY)
{
    return {name, 8, 0, Deflate(data, level, strategy), data};
}

Member Generated(const std::string& name)
{
    legacy_test::GeneratedCase c;
    EXPECT_TRUE(legacy_test::LoadGenerated(name, c)) << name;
    return {name, static_cast<uint16_t>(c.Param("method")), static_cast<uint16_t>(c.Param("flags")),
            c.stream, c.expected};
}

TEST(DecodeContexts, TwoInflateMembersTakingTurns)
{
    // Dynamic blocks against fixed ones, and stored blocks against dynamic ones: the packed
    // tables, the bit state and the window of each member stay its own.
    DecodeInterleaved(InflateCase("dynamic text", Text(300000, 1), 6),
                      InflateCase("fixed text", Text(200000, 2), 6, Z_FIXED));
    DecodeInterleaved(InflateCase("stored noise", Noise(150000, 3), 0),
                      InflateCase("dynamic text", Text(250000, 4), 9));
}

TEST(DecodeContexts, InflateBesideEachLegacyMethod)
{
    const Member inflated = InflateCase("dynamic text", Text(120000, 5), 1);
    for (const char* name : {"shrink_text", "reduce3_text", "implode_8k_3t_text"}) {
        DecodeInterleaved(Generated(name), inflated);
    }
    DecodeInterleaved(Generated("implode_4k_2t_binary"), Generated("shrink_binary"));
}

// Deflate64 beside classic Inflate: two windows of different sizes, two sets of fixed tables.
TEST(DecodeContexts, Deflate64BesideInflate)
{
    const std::filesystem::path dir = std::filesystem::path(PEELBOX_FIXTURE_DIR) / "deflate64";
    Member wide{"deflate64 data", 9, 0, {}, {}};
    ASSERT_TRUE(legacy_test::ReadWholeFile(dir / "data.raw", wide.stream));
    ASSERT_TRUE(legacy_test::ReadWholeFile(dir / "data.out", wide.expected));
    DecodeInterleaved(wide, InflateCase("fixed text", Text(200000, 10), 6, Z_FIXED));
    DecodeInterleaved(InflateCase("dynamic noise", Noise(100000, 11), 6), wide);
}

// Free-running: two threads decode their members with no turns at all.
TEST(DecodeContexts, TwoThreadsAtOnce)
{
    const Member a = InflateCase("dynamic text", Text(400000, 6), 6);
    const Member b = InflateCase("fixed noise", Noise(300000, 7), 6, Z_FIXED);
    CodecTestMember first, second;
    Prepare(first, a, 17);
    Prepare(second, b, 0);
    DecodeResult result = DecodeResult::BadData;
    std::thread other([&] { result = Decode(second, b); });
    EXPECT_EQ(Decode(first, a), DecodeResult::Ok);
    other.join();
    EXPECT_EQ(result, DecodeResult::Ok);
    EXPECT_TRUE(first.Output() == a.expected);
    EXPECT_TRUE(second.Output() == b.expected);
}

// The output routine's stop ends a decode at once, whatever the method.
TEST(DecodeContexts, OutputStopEndsTheDecode)
{
    const Member members[] = {InflateCase("dynamic text", Text(300000, 8), 6),
                              InflateCase("stored noise", Noise(100000, 9), 0),
                              Generated("shrink_text"), Generated("reduce2_text"),
                              Generated("implode_8k_3t_text")};
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        CodecTestMember member;
        Prepare(member, m, 0);
        member.StopOutputAfter(0);
        EXPECT_EQ(Decode(member, m), DecodeResult::OutputStopped);
        EXPECT_EQ(member.Pieces().size(), 1u) << "nothing is handed out after the stop";
    }
}

}  // namespace
