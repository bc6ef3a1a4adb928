// Rules of today's archive metadata: code page 437 to UTF-8, cuts at whole characters, and the
// times of the NTFS and extended timestamp fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/file_times.h"
#include "engine/member_name.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Puts the low byte first, so 0x5455 goes in as 55 54. Put32 and Put64 are built on this and
// therefore write little-endian on any host.
void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, static_cast<uint16_t>(v));
    Put16(b, static_cast<uint16_t>(v >> 16));
}
void Put64(Bytes& b, uint64_t v)
{
    Put32(b, static_cast<uint32_t>(v));
    Put32(b, static_cast<uint32_t>(v >> 32));
}

// Count of 100 ns ticks from the start of 1601, where Windows file times begin, to the start of
// 1970. Unix seconds times 10000000 are added to it.
constexpr int64_t UNIX_EPOCH_TICKS = 116444736000000000;

TEST(Cp437ToUtf8, HighHalfAndRoom)
{
    struct Row {
        const char* label;
        std::string in;
        size_t room;
        std::string out;
    };
    // In the last row the whole result would take four bytes: one for 'a', two for the letter and
    // one for the closing zero. With room for 3 the letter is dropped whole.
    const Row rows[] = {
        {"ASCII stays", "README.TXT", 64, "README.TXT"},
        {"two-byte letters", "\x91o\x86", 64, "\xc3\xa6o\xc3\xa5"},                     // æoå
        {"three-byte box and math signs", "\xb0\xec", 64, "\xe2\x96\x91\xe2\x88\x9e"},  // ░∞
        {"0xFF is a no-break space", "\xff", 64, "\xc2\xa0"},
        {"no character is split when the room ends", "a\x91", 3, "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Filled with '#' so that a zero found at out[n] was put there by the call.
        std::string out(row.room, '#');
        size_t n = Cp437ToUtf8(reinterpret_cast<const uint8_t*>(row.in.data()), row.in.size(),
                               out.data(), row.room);
        EXPECT_EQ(out.substr(0, n), row.out);
        EXPECT_EQ(out[n], '\0');
    }
}

TEST(CutAtCharacter, NeverInsideACharacter)
{
    const std::string cjk = "\xe6\x96\x87\xe6\x96\x87";  // two three-byte characters
    struct Row {
        const char* label;
        std::string text;
        size_t limit;
        size_t cut;
    };
    // The characters of cjk end at bytes 3 and 6, so a limit of 4 goes back to 3 and a limit of 2
    // to 0. Stray continuation bytes have no start to go back to, so the last row keeps its limit
    // of 4.
    const Row rows[] = {
        {"short enough", "abc", 5, 3},
        {"ASCII cut at the limit", "abcdef", 4, 4},
        {"a limit inside the second character", cjk, 4, 3},
        {"a limit at a character's end", cjk, 3, 3},
        {"inside the first: nothing", cjk, 2, 0},
        {"bytes that are no UTF-8 count one each", "\x80\x80\x80\x80\x80\x80", 4, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(CutAtCharacter(row.text.data(), row.text.size(), row.limit), row.cut);
    }
}

TEST(ReadStoredTimes, NtfsAndExtendedFields)
{
    auto extended = [](uint8_t flags, std::vector<int32_t> times) {
        Bytes b;
        Put16(b, 0x5455);
        // The size counts the flags byte and four bytes for each time, not the header: two times
        // give 9.
        Put16(b, static_cast<uint16_t>(1 + 4 * times.size()));
        b.push_back(flags);
        // The cast keeps the bit pattern, so -86400 is stored in two's complement.
        for (int32_t t : times) Put32(b, static_cast<uint32_t>(t));
        return b;
    };
    auto ntfs = [](uint16_t tagSize, uint64_t write, uint64_t access) {
        Bytes b;
        Put16(b, 0x000a);
        // Eight bytes precede the tag's data: four zero bytes, the tag number and the tag size. A
        // 24-byte tag gives 32.
        Put16(b, static_cast<uint16_t>(8 + tagSize));
        Put32(b, 0);
        Put16(b, 1);
        Put16(b, tagSize);
        Bytes tag;
        Put64(tag, write);
        Put64(tag, access);
        Put64(tag, 0);
        // A tagSize of 16 cuts off the third time. Both sizes written above still match the data,
        // so what the reader must refuse is the short tag, not a field that runs past its end.
        tag.resize(tagSize);
        b.insert(b.end(), tag.begin(), tag.end());
        return b;
    };
    struct Row {
        const char* label;
        Bytes field;
        ExtraOrigin origin;
        bool found;
        int64_t write;
        bool haveAccess;
        int64_t access;
    };
    const int64_t t1975 = UNIX_EPOCH_TICKS + 170000000LL * 10000000;
    // The second row's flags announce two times but one is stored, as central records do, so no
    // access time may be reported.
    const Row rows[] = {
        {"extended: modification and access, 1975", extended(3, {170000000, 170000100}),
         ExtraOrigin::Local, true, t1975, true, t1975 + 100LL * 10000000},
        {"extended in a central record: modification only", extended(3, {170000000}),
         ExtraOrigin::Central, true, t1975, false, 0},
        {"extended before 1970", extended(1, {-86400}), ExtraOrigin::Local, true,
         UNIX_EPOCH_TICKS - 86400LL * 10000000, false, 0},
        {"extended without its modification bit", extended(2, {5}), ExtraOrigin::Local, false, 0,
         false, 0},
        {"NTFS to 100 ns", ntfs(24, 130000000000000001, 130000000000000002), ExtraOrigin::Local,
         true, 130000000000000001, true, 130000000000000002},
        {"NTFS tag too short", ntfs(16, 130000000000000001, 1), ExtraOrigin::Local, false, 0, false,
         0},
        {"NTFS time of all ones", ntfs(24, ~0ull, ~0ull), ExtraOrigin::Local, false, 0, false, 0},
        {"nothing", Bytes{}, ExtraOrigin::Local, false, 0, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        StoredTimes times;
        bool found = ReadStoredTimes(row.field.data(), static_cast<uint32_t>(row.field.size()),
                                     row.origin, times);
        EXPECT_EQ(found, row.found);
        if (!found) continue;
        EXPECT_EQ(times.writeTicks, row.write);
        EXPECT_EQ(times.haveAccess, row.haveAccess);
        if (row.haveAccess) {
            EXPECT_EQ(times.accessTicks, row.access);
        }
    }
    // With both, NTFS (the finer) wins.
    Bytes both = extended(1, {5});
    // Placed behind the extended field, so NTFS cannot win merely by coming first. Its zero access
    // time must count as absent.
    Bytes n = ntfs(24, 130000000000000001, 0);
    both.insert(both.end(), n.begin(), n.end());
    StoredTimes times;
    ASSERT_TRUE(ReadStoredTimes(both.data(), static_cast<uint32_t>(both.size()), ExtraOrigin::Local,
                                times));
    EXPECT_EQ(times.writeTicks, 130000000000000001);
    EXPECT_FALSE(times.haveAccess);
}

}  // namespace
