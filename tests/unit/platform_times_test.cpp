// File times of the platform layer: DOS date and time fields, the local/UTC conversion with the
// offset in force now, time zone information under TZ, and SetFileTime seen through stat.
#include <cstdint>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/win32.h"
#include "unit/platform_test_support.h"

using platform_test::ScopedEnv;
using platform_test::TempFolder;
using platform_test::WriteText;

namespace {

// Checks the layer's file-time calls by flattening each FILETIME into one 64-bit count of
// 100-nanosecond ticks and comparing it with arithmetic done here or by the C library. Packed DOS
// fields go in through DosDateTimeToFileTime, and the resulting times then feed the zone
// conversions and SetFileTime. The zone tests change TZ for the whole process, so they run in a
// fixture that puts it back. What SetFileTime wrote is read through stat, not through the layer.
constexpr uint64_t TICKS = 10000000;
// From 1601-01-01 to 1970-01-01 are 134774 days of 86400 seconds; this moves a Unix time to the
// FILETIME epoch.
constexpr uint64_t SECONDS_1601_TO_1970 = 11644473600ull;

uint64_t Ticks(const FILETIME& t)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME FromTicks(uint64_t ticks)
{
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

WORD DosDate(int year, int month, int day)
{
    // Seven bits of years since 1980, four of month, five of day: 2107 gives 127, the largest year
    // that fits. Nothing is range-checked, so month 13 or day 0 is packed as given, which the
    // refusal rows rely on.
    return static_cast<WORD>(((year - 1980) << 9) | (month << 5) | day);
}

WORD DosTime(int hour, int minute, int twoSeconds)
{
    // Five bits hold the seconds in steps of two, so 23:59:58 is passed as 23, 59, 29 and packs to
    // 0xBF7D.
    return static_cast<WORD>((hour << 11) | (minute << 5) | twoSeconds);
}

// The C library's count of the same fields, as a reference.
uint64_t ReferenceTicks(int year, int month, int day, int hour, int minute, int second)
{
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // timegm reads the fields as UTC, so the reference does not depend on TZ.
    return (static_cast<uint64_t>(timegm(&fields)) + SECONDS_1601_TO_1970) * TICKS;
}

TEST(DosDateTime, ConvertsRealDatesAsTheyAre)
{
    struct Row {
        const char* name;
        int year, month, day, hour, minute, twoSeconds;
    } rows[] = {
        {"first DOS date", 1980, 1, 1, 0, 0, 0},
        {"last DOS date and time", 2107, 12, 31, 23, 59, 29},
        {"leap day of a leap year", 2000, 2, 29, 12, 30, 15},
        {"leap day of 2004", 2004, 2, 29, 0, 0, 0},
        {"end of a 30-day month", 1999, 4, 30, 6, 7, 8},
        {"day after a leap day", 2024, 3, 1, 1, 2, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FILETIME time;
        ASSERT_TRUE(DosDateTimeToFileTime(DosDate(row.year, row.month, row.day),
                                          DosTime(row.hour, row.minute, row.twoSeconds), &time));
        // The packed field counts two-second steps, so it is doubled for the reference: 29 stands
        // for 58 seconds.
        EXPECT_EQ(Ticks(time), ReferenceTicks(row.year, row.month, row.day, row.hour, row.minute,
                                              row.twoSeconds * 2));
    }
}

TEST(DosDateTime, RefusesFieldsThatAreNoDate)
{
    struct Row {
        const char* name;
        // Held already packed, so a row can carry bits that no date has: 0xFFFF is month 15 as a
        // date, and hour 31, minute 63 as a time.
        WORD date, time;
    } rows[] = {
        {"month 0", DosDate(1990, 0, 1), 0},
        {"month 13", DosDate(1990, 13, 1), 0},
        {"day 0", DosDate(1990, 5, 0), 0},
        {"April 31", DosDate(1990, 4, 31), 0},
        {"February 29 of 2001", DosDate(2001, 2, 29), 0},
        {"February 29 of 2100, no leap year", DosDate(2100, 2, 29), 0},
        {"February 30 of a leap year", DosDate(2000, 2, 30), 0},
        {"hour 24", DosDate(1990, 1, 1), DosTime(24, 0, 0)},
        {"minute 60", DosDate(1990, 1, 1), DosTime(0, 60, 0)},
        {"seconds field 30", DosDate(1990, 1, 1), DosTime(0, 0, 30)},
        {"all bits set", 0xFFFF, 0xFFFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FILETIME time = {123, 456};
        // Cleared for each row, so an error left by the row before cannot satisfy the check below.
        SetLastError(0);
        EXPECT_FALSE(DosDateTimeToFileTime(row.date, row.time, &time));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

// Sets TZ for one test and makes the C library read it; the old zone comes back afterwards.
struct ZoneTest : ::testing::Test {
    std::optional<ScopedEnv> zone;
    void UseZone(const char* tz)
    {
        // TZ goes back to its original value before the next ScopedEnv records it; otherwise a
        // second call in one test would save the first call's zone as the old one.
        zone.reset();
        zone.emplace("TZ", tz);
        tzset();
    }
    void TearDown() override
    {
        // The variable must be restored before tzset, or the C library would keep the test's zone
        // for later tests.
        zone.reset();
        tzset();
    }
};

TEST_F(ZoneTest, ReportsTheZoneInForceNow)
{
    struct Row {
        const char* name;
        const char* tz;
        DWORD id;
        // In minutes, with UTC = local + bias, so zones east of UTC are negative: 5:30 east is
        // -330. The all-year daylight row has 180 standard and -60 daylight, 120 in total.
        LONG bias, standardBias, daylightBias;
    } rows[] = {
        {"UTC", "UTC", TIME_ZONE_ID_STANDARD, 0, 0, 0},
        {"fixed east of UTC", "IST-05:30", TIME_ZONE_ID_STANDARD, -330, 0, 0},
        {"fixed west of UTC", "XST8", TIME_ZONE_ID_STANDARD, 480, 0, 0},
        {"daylight all year", "ABC3DEF,J1/0,J365/25", TIME_ZONE_ID_DAYLIGHT, 180, 0, -60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UseZone(row.tz);
        TIME_ZONE_INFORMATION info;
        EXPECT_EQ(GetTimeZoneInformation(&info), row.id);
        EXPECT_EQ(info.Bias, row.bias);
        EXPECT_EQ(info.StandardBias, row.standardBias);
        // The daylight bias is compared only where daylight time is in force; the zeros in the
        // other rows are not checked.
        if (row.id == TIME_ZONE_ID_DAYLIGHT) {
            EXPECT_EQ(info.DaylightBias, row.daylightBias);
        }
    }
}

TEST_F(ZoneTest, ZoneWithSeasonsFollowsTheClockNow)
{
    UseZone("EST5EDT,M3.2.0,M11.1.0");
    time_t now = time(nullptr);
    struct tm local;
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    TIME_ZONE_INFORMATION info;
    DWORD id = GetTimeZoneInformation(&info);
    EXPECT_EQ(info.Bias, 300);
    // The expected id depends on the day the test runs, so it is taken from the C library's
    // daylight flag.
    EXPECT_EQ(id, local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD);
    LONG total = info.Bias + (id == TIME_ZONE_ID_DAYLIGHT ? info.DaylightBias : info.StandardBias);
    // tm_gmtoff is seconds east of UTC, hence the sign change: in summer -14400 becomes 240, which
    // is 300 - 60.
    EXPECT_EQ(total, -local.tm_gmtoff / 60);
    // The conversion uses that same offset for any date, summer or winter
    FILETIME summer, winter, utc;
    ASSERT_TRUE(DosDateTimeToFileTime(DosDate(2020, 7, 1), 0, &summer));
    ASSERT_TRUE(DosDateTimeToFileTime(DosDate(2020, 1, 1), 0, &winter));
    for (const FILETIME& local : {summer, winter}) {
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
        // Both dates must move by today's offset, so one of them differs from what its own season
        // would give.
        EXPECT_EQ(Ticks(utc) - Ticks(local), static_cast<uint64_t>(total) * 60 * TICKS);
    }
}

TEST_F(ZoneTest, LocalAndUtcConvertBothWays)
{
    struct Row {
        const char* name;
        const char* tz;
        int64_t offsetMinutes;  // UTC = local + offset
    } rows[] = {
        {"UTC", "UTC", 0},
        {"east of UTC", "IST-05:30", -330},
        {"west of UTC", "XST8", 480},
        {"daylight all year", "ABC3DEF,J1/0,J365/25", 120},
    };
    FILETIME local;
    ASSERT_TRUE(DosDateTimeToFileTime(DosDate(2001, 9, 9), DosTime(1, 46, 20), &local));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UseZone(row.tz);
        FILETIME utc, back;
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
        // The unsigned difference wraps when UTC is the earlier time; the cast turns it back into
        // a negative number, -198000000000 ticks for -330 minutes.
        EXPECT_EQ(static_cast<int64_t>(Ticks(utc) - Ticks(local)),
                  row.offsetMinutes * 60 * static_cast<int64_t>(TICKS));
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &back));
        EXPECT_EQ(Ticks(back), Ticks(local));
    }
    // Results outside the FILETIME range fail instead of wrapping
    UseZone("XST8");
    // The largest signed 64-bit count: adding 480 minutes for XST8 passes it.
    FILETIME top = FromTicks(0x7FFFFFFFFFFFFFFFull), out;
    SetLastError(0);
    EXPECT_FALSE(LocalFileTimeToFileTime(&top, &out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    UseZone("IST-05:30");
    FILETIME zero = FromTicks(0);
    // Going from local time to UTC here subtracts 330 minutes, which would fall below tick 0.
    EXPECT_FALSE(LocalFileTimeToFileTime(&zero, &out));
}

TEST(SetFileTime, ChangesOnlyTheLastWriteTime)
{
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string file = temp / "stamped";
    WriteText(file, "x");
    // Last access first, then last write, both at a known second, so a time that should stay
    // untouched can be told from one that was set.
    struct timespec before[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), before, 0), 0);
    HANDLE out = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    FILETIME written;
    ASSERT_TRUE(DosDateTimeToFileTime(DosDate(2010, 6, 15), DosTime(13, 14, 15), &written));
    // The pointers are creation, last access and last write; a null one leaves that time alone.
    ASSERT_TRUE(SetFileTime(out, nullptr, nullptr, &written));
    ASSERT_TRUE(CloseHandle(out));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_mtim.tv_sec),
              ReferenceTicks(2010, 6, 15, 13, 14, 30) / TICKS - SECONDS_1601_TO_1970);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << "last access left as it was";
    // Sub-second ticks arrive as nanoseconds
    out = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    // 1234567 ticks of 100 ns are 123456700 ns, less than a second, so only the fraction changes.
    FILETIME fine = FromTicks(Ticks(written) + 1234567);
    ASSERT_TRUE(SetFileTime(out, nullptr, &fine, nullptr));
    ASSERT_TRUE(CloseHandle(out));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_nsec, 123456700);
    EXPECT_EQ(static_cast<uint64_t>(st.st_mtim.tv_sec),
              ReferenceTicks(2010, 6, 15, 13, 14, 30) / TICKS - SECONDS_1601_TO_1970)
        << "last write left as it was";
    SetLastError(0);
    EXPECT_FALSE(SetFileTime(INVALID_HANDLE_VALUE, nullptr, nullptr, &written));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
