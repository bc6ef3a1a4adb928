// File times: FILETIME (100-ns ticks since 1601-01-01) from DOS fields and POSIX times, the
// local/UTC conversion with the offset in force now, time zone information, SetFileTime.
// State: the TZ text the C library's zone was last loaded for; tzset runs again only when it
// changes (the C library would otherwise look at the zone file on every call). A TZ that names a
// zone that cannot be loaded is said once on standard error (the C library then counts in UTC).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"

#include "platform/layer_internal.h"

namespace {

constexpr int64_t TICKS_PER_SECOND = 10000000;
constexpr int64_t SECONDS_1601_TO_1970 = 11644473600;
constexpr uint64_t MAX_FILETIME = 0x7FFFFFFFFFFFFFFFull;  // larger values are no time

uint64_t TicksOf(const FILETIME& time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FileTimeOfTicks(uint64_t ticks)
{
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month)
{
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : DAYS[month - 1];
}

// Days from 1601-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysSince1601(int year, int month, int day)
{
    int64_t y = year - 1601;
    int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    return days + day - 1;
}

// Whether text is a POSIX zone rule the C library takes without a file: a name of three or more
// letters (or one in angle brackets), then an offset.
bool IsZoneRule(const char* text)
{
    const char* p = text;
    if (*p == '<') {
        while (*p != '\0' && *p != '>') ++p;
        if (*p++ != '>') return false;
    } else {
        while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) ++p;
        if (p - text < 3) return false;
    }
    if (*p == '+' || *p == '-') ++p;
    return *p >= '0' && *p <= '9';
}

// Whether the zone TZ names can be loaded: a rule, a zone file that can be read, an empty TZ
// (UTC), or a name of UTC itself, which is what the C library falls back to anyway.
bool ZoneLoads(const char* tz)
{
    if (*tz == '\0' || IsZoneRule(tz)) return true;
    const char* name = *tz == ':' ? tz + 1 : tz;
    static const char* const utcNames[] = {"UTC",  "UCT",     "GMT",    "Universal",
                                           "Zulu", "Etc/UTC", "Etc/GMT"};
    for (const char* utc : utcNames)
        if (std::string(name) == utc) return true;
    std::string file = name;
    if (name[0] != '/') {
        const char* folder = std::getenv("TZDIR");
        file = std::string(folder != nullptr && *folder != '\0' ? folder : "/usr/share/zoneinfo") +
               "/" + name;
    }
    return access(file.c_str(), R_OK) == 0;
}

void WarnUnloadableZone(const char* tz)
{
    const char* parts[] = {"warning: the time zone \"", tz,
                           "\" (TZ) cannot be loaded; file times are taken as UTC"};
    ConsoleNote(parts, 3);
}

// Loads the zone once per TZ text: an unset TZ and every set value are told apart, so a
// program that sets TZ gets the new zone at the next call. localtime_r uses the loaded zone
// without looking at the zone file again.
void LoadZone()
{
    static std::mutex lock;
    static bool loaded = false;
    static bool wasSet = false;
    static std::string was;
    std::lock_guard<std::mutex> hold(lock);
    const char* now = std::getenv("TZ");
    if (loaded && wasSet == (now != nullptr) && (now == nullptr || was == now)) return;
    tzset();
    if (now != nullptr && !ZoneLoads(now)) WarnUnloadableZone(now);
    loaded = true;
    wasSet = now != nullptr;
    was = now != nullptr ? now : "";
}

// Zone now: Bias = timezone / 60; in daylight time DaylightBias makes up the rest of the
// offset in force (UTC = local + Bias + DaylightBias), StandardBias is 0.
DWORD ReadZone(TIME_ZONE_INFORMATION& info)
{
    LoadZone();
    info.Bias = static_cast<LONG>(timezone / 60);
    info.StandardBias = 0;
    info.DaylightBias = 0;
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return TIME_ZONE_ID_UNKNOWN;
    if (local.tm_isdst > 0) {
        info.DaylightBias = static_cast<LONG>(-local.tm_gmtoff / 60) - info.Bias;
        return TIME_ZONE_ID_DAYLIGHT;
    }
    return TIME_ZONE_ID_STANDARD;
}

// Adds minutes to a FILETIME; false when the result leaves the valid range.
bool ShiftMinutes(const FILETIME& in, int64_t minutes, FILETIME& out)
{
    uint64_t ticks = TicksOf(in);
    if (ticks > MAX_FILETIME) return false;
    int64_t shift = minutes * 60 * TICKS_PER_SECOND;  // a zone offset: far from overflowing
    uint64_t size = static_cast<uint64_t>(shift < 0 ? -shift : shift);
    if (shift >= 0 ? ticks > MAX_FILETIME - size : ticks < size) return false;
    out = FileTimeOfTicks(shift >= 0 ? ticks + size : ticks - size);
    return true;
}

}  // namespace

namespace layer {

FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds)
{
    if (seconds < -SECONDS_1601_TO_1970) return FileTimeOfTicks(0);
    uint64_t since1601 = static_cast<uint64_t>(seconds + SECONDS_1601_TO_1970);
    if (since1601 > MAX_FILETIME / TICKS_PER_SECOND) return FileTimeOfTicks(MAX_FILETIME);
    return FileTimeOfTicks(since1601 * TICKS_PER_SECOND + static_cast<uint64_t>(nanoseconds / 100));
}

void UnixFromFileTime(const FILETIME& time, int64_t& seconds, int64_t& nanoseconds)
{
    uint64_t ticks = TicksOf(time);
    seconds = static_cast<int64_t>(ticks / TICKS_PER_SECOND) - SECONDS_1601_TO_1970;
    nanoseconds = static_cast<int64_t>(ticks % TICKS_PER_SECOND) * 100;
}

LONG LocalBiasNow()
{
    TIME_ZONE_INFORMATION info;
    DWORD id = ReadZone(info);
    return info.Bias + (id == TIME_ZONE_ID_DAYLIGHT ? info.DaylightBias : info.StandardBias);
}

}  // namespace layer

BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME* fileTime)
{
    // 1. Fields: date = year-1980 (7 bits), month (4), day (5); time = hour (5), minute (6),
    // seconds / 2 (5)
    int year = 1980 + (dosDate >> 9);
    int month = (dosDate >> 5) & 0x0F;
    int day = dosDate & 0x1F;
    int hour = dosTime >> 11;
    int minute = (dosTime >> 5) & 0x3F;
    int twoSeconds = dosTime & 0x1F;
    // 2. Only real dates and times
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || twoSeconds > 29) {
        return layer::Fail(ERROR_INVALID_PARAMETER);
    }
    // 3. Ticks of the fields as they are (no zone)
    int64_t seconds =
        DaysSince1601(year, month, day) * 86400 + hour * 3600 + minute * 60 + twoSeconds * 2;
    *fileTime = FileTimeOfTicks(static_cast<uint64_t>(seconds * TICKS_PER_SECOND));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localTime, FILETIME* utcTime)
{
    if (!ShiftMinutes(*localTime, layer::LocalBiasNow(), *utcTime)) {
        return layer::Fail(ERROR_INVALID_PARAMETER);
    }
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utcTime, FILETIME* localTime)
{
    if (!ShiftMinutes(*utcTime, -static_cast<int64_t>(layer::LocalBiasNow()), *localTime)) {
        return layer::Fail(ERROR_INVALID_PARAMETER);
    }
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccess,
                 const FILETIME* lastWrite)
{
    // The creation time cannot be set on Linux; it is left as it is.
    int fd = layer::FileDescriptorOf(file);
    if (fd < 0) return FALSE;
    struct timespec times[2];
    const FILETIME* given[2] = {lastAccess, lastWrite};
    for (int i = 0; i < 2; ++i) {
        if (given[i] == nullptr) {
            times[i].tv_sec = 0;
            times[i].tv_nsec = UTIME_OMIT;
            continue;
        }
        if (TicksOf(*given[i]) > MAX_FILETIME) return layer::Fail(ERROR_INVALID_PARAMETER);
        int64_t seconds, nanoseconds;
        layer::UnixFromFileTime(*given[i], seconds, nanoseconds);
        times[i].tv_sec = static_cast<time_t>(seconds);
        times[i].tv_nsec = static_cast<long>(nanoseconds);
    }
    if (futimens(fd, times) != 0) return layer::Fail(layer::ErrorFromErrno(errno));
    return TRUE;
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) { return ReadZone(*info); }
