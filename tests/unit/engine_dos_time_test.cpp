// DosTimeToUnix (DOS date and time as local time to seconds since 1970 UTC) and
// CompareWithExisting (member time against an existing file's time, rounded up to even seconds).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "engine/archive_state.h"
#include "engine/member_loop.h"

namespace {

uint16_t DosDate(int year, int month, int day) { return ((year - 1980) << 9) | (month << 5) | day; }
uint16_t DosTime(int hour, int minute, int second)
{
    return (hour << 11) | (minute << 5) | (second / 2);
}

void SetZone(const char* zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

struct DosTimeCase {
    const char* name;
    uint16_t date;
    uint16_t time;
    int64_t expected;  // seconds since 1970, the fields taken as UTC
};

TEST(DosTimeToUnix, CountsDaysAndLeapDaysInUtc)
{
    SetZone("UTC");
    const DosTimeCase cases[] = {
        {"first DOS day", DosDate(1980, 1, 1), 0, 315532800},
        {"1 March 1996 midnight, leap day before", DosDate(1996, 3, 1), 0, 825638400},
        {"last second of the leap day 1996", DosDate(1996, 2, 29), DosTime(23, 59, 58), 825638398},
        {"1 March of a common year", DosDate(1997, 3, 1), 0, 857174400},
        {"2000 is a leap year", DosDate(2000, 3, 1), 0, 951868800},
        {"leap day 2000 at noon", DosDate(2000, 2, 29), DosTime(12, 0, 0), 951825600},
        {"2100 is not a leap year: February", DosDate(2100, 2, 28), 0, 4107456000},
        {"2100 is not a leap year: March", DosDate(2100, 3, 1), 0, 4107542400},
        {"after 2100: its missing leap day is not counted", DosDate(2101, 1, 1), 0, 4133980800},
        {"last DOS moment", DosDate(2107, 12, 31), DosTime(23, 59, 58), 4354819198},
        {"seconds count in pairs", DosDate(2001, 2, 3), DosTime(4, 5, 6), 981173106},
    };
    for (const DosTimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DosTimeToUnix(c.date, c.time), c.expected);
    }
}

TEST(DosTimeToUnix, AddsTheZoneOffsetInForceNow)
{
    // A zone without daylight time: local time is 5 hours behind UTC all year.
    SetZone("EST5");
    EXPECT_EQ(DosTimeToUnix(DosDate(1996, 3, 1), 0), 825638400 + 5 * 3600);
    SetZone("UTC");
}

TEST(DosTimeToUnix, DamagedMonthsStayInsideTheTable)
{
    SetZone("UTC");
    // Month 0 counts as January, 13 to 15 as December; nothing is read outside the month table.
    EXPECT_EQ(DosTimeToUnix(DosDate(1980, 1, 1) & ~(0xF << 5), 0), 315532800);
    EXPECT_EQ(DosTimeToUnix(DosDate(1980, 1, 1) | (15 << 5), 0),
              DosTimeToUnix(DosDate(1980, 12, 1), 0));
}

struct CompareCase {
    const char* name;
    int64_t fileTime;  // mtime of the existing file, seconds since 1970
    int expected;      // 0 member newer, 1 file as new or newer
};

TEST(CompareWithExisting, RoundsTheFileTimeUpToEvenSeconds)
{
    SetZone("UTC");
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("peelbox_compare_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "existing.txt").string();
    std::ofstream(path) << "x";

    archive.localHeader.dosDate = DosDate(2001, 2, 3);
    archive.localHeader.dosTime = DosTime(4, 5, 6);
    const int64_t member = 981173106;
    const CompareCase cases[] = {
        {"same second", member, 1},
        {"one second older rounds up to the member's time", member - 1, 1},
        {"two seconds older", member - 2, 0},
        {"newer file", member + 100, 1},
        {"much older file", member - 86400, 0},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        utimbuf times{static_cast<time_t>(c.fileTime), static_cast<time_t>(c.fileTime)};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
        EXPECT_EQ(CompareWithExisting(path.c_str()), c.expected);
    }
    EXPECT_EQ(CompareWithExisting((dir / "missing.txt").string().c_str()), -1);
    std::filesystem::remove_all(dir);
}

}  // namespace
