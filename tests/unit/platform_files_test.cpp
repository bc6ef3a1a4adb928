// File calls of the platform layer: the errno mapping through real calls, handles, reading and
// writing with 64-bit offsets, FIFOs that never block, DOS attributes, FindFirstFileA listings
// and OpenFile's probes.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include "platform/win32.h"
#include "unit/platform_test_support.h"

using platform_test::ReadText;
using platform_test::ScopedCwd;
using platform_test::ScopedEnv;
using platform_test::TempFolder;
using platform_test::WriteText;

namespace {

// Runs the Win32-style file calls on a real temporary tree and checks them twice over: by their
// results and last error, and by looking at the disk through POSIX calls or std::filesystem. Tests
// start from the same tree: an empty "dir", a "full" holding one file, and "file" with the text
// "hello". Drive d: is mapped to that tree, so "d:/file" and the absolute path reach the same
// file, while q: stays unmapped for the failure cases. Small helpers open handles or run a whole
// listing, and tables of rows feed them. In some tables the rows share one file, so their order
// matters.
struct FileTree : ::testing::Test {
    TempFolder temp;
    // Optional because the value needs temp.path and is built in SetUp. Declared after temp, so it
    // is destroyed first, while the folder object it was made from still exists.
    std::optional<ScopedEnv> drives;
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test works on a tree that
        // was not built.
        ASSERT_FALSE(temp.path.empty());
        std::filesystem::create_directory(temp / "dir");
        std::filesystem::create_directory(temp / "full");
        WriteText(temp / "full/inside", "x");
        // Tests rely on this exact text: the size checks expect 5 bytes, and a write of "J" over
        // the first byte must give "Jello".
        WriteText(temp / "file", "hello");
        drives.emplace("PEELBOX_DRIVES", "d=" + temp.path);
    }
};

// OPEN_EXISTING never creates, so a missing name shows up as INVALID_HANDLE_VALUE. A handle that
// did open belongs to the caller, who must close it.
HANDLE OpenForReading(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// The disposition decides what happens to old content: OPEN_EXISTING keeps it and needs the file
// to be there, CREATE_ALWAYS makes or empties it. The caller closes the handle.
HANDLE OpenForWriting(const std::string& path, DWORD disposition)
{
    return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

TEST_F(FileTree, FailingCallsSetTheMappedError)
{
    // One component of 300 characters is over the 255-byte limit of the usual Linux file systems,
    // so the name itself is refused, whatever the folder holds.
    const std::string longName = temp / std::string(300, 'n');
    struct Row {
        const char* name;
        // Failure is signalled by INVALID_HANDLE_VALUE, FALSE or INVALID_FILE_ATTRIBUTES depending
        // on the call, so the lambdas turn it into one bool that the loop can check.
        std::function<bool()> call;  // true when the call failed
        DWORD code;
    } rows[] = {
        {"open a missing file",
         [&] { return OpenForReading(temp / "missing") == INVALID_HANDLE_VALUE; },
         ERROR_FILE_NOT_FOUND},
        {"open in a missing folder",
         [&] { return OpenForReading(temp / "nofolder/x") == INVALID_HANDLE_VALUE; },
         ERROR_PATH_NOT_FOUND},
        {"create in a missing folder",
         [&] { return OpenForWriting(temp / "nofolder/x", CREATE_ALWAYS) == INVALID_HANDLE_VALUE; },
         ERROR_PATH_NOT_FOUND},
        {"a file used as a folder",
         [&] { return OpenForReading(temp / "file/x") == INVALID_HANDLE_VALUE; },
         ERROR_PATH_NOT_FOUND},
        {"open a folder for reading",
         [&] { return OpenForReading(temp / "dir") == INVALID_HANDLE_VALUE; }, ERROR_ACCESS_DENIED},
        {"open a folder for writing",
         [&] { return OpenForWriting(temp / "dir", OPEN_EXISTING) == INVALID_HANDLE_VALUE; },
         ERROR_ACCESS_DENIED},
        {"name too long", [&] { return OpenForReading(longName) == INVALID_HANDLE_VALUE; },
         ERROR_FILENAME_EXCED_RANGE},
        {"create an existing folder",
         [&] { return !CreateDirectoryA((temp / "dir").c_str(), nullptr); }, ERROR_ALREADY_EXISTS},
        {"create a folder in a missing one",
         [&] { return !CreateDirectoryA((temp / "nofolder/new").c_str(), nullptr); },
         ERROR_PATH_NOT_FOUND},
        {"remove a folder that is not empty",
         [&] { return !RemoveDirectoryA((temp / "full").c_str()); }, ERROR_DIR_NOT_EMPTY},
        {"remove a file as a folder", [&] { return !RemoveDirectoryA((temp / "file").c_str()); },
         ERROR_DIRECTORY},
        {"remove a missing folder", [&] { return !RemoveDirectoryA((temp / "gone").c_str()); },
         ERROR_FILE_NOT_FOUND},
        {"delete a missing file", [&] { return !DeleteFileA((temp / "missing").c_str()); },
         ERROR_FILE_NOT_FOUND},
        {"delete a folder", [&] { return !DeleteFileA((temp / "dir").c_str()); },
         ERROR_ACCESS_DENIED},
        {"attributes of an unmapped drive",
         [&] { return GetFileAttributesA("q:/x") == INVALID_FILE_ATTRIBUTES; },
         ERROR_PATH_NOT_FOUND},
        {"attributes in a missing folder",
         [&] {
             // POSIX reports ENOENT both for a missing last name and for a missing parent. The
             // expected codes differ: "missing" gives ERROR_FILE_NOT_FOUND, "nofolder/x" gives
             // ERROR_PATH_NOT_FOUND, so errno alone cannot settle the mapping.
             return GetFileAttributesA((temp / "nofolder/x").c_str()) == INVALID_FILE_ATTRIBUTES;
         },
         ERROR_PATH_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Neighbouring rows expect the same code. Without the reset, a call that failed but set no
        // error would pass on the code left by the row before.
        SetLastError(0);
        EXPECT_TRUE(row.call());
        EXPECT_EQ(GetLastError(), row.code);
    }
}

TEST_F(FileTree, FoldersAndFilesAreMadeAndRemoved)
{
    ASSERT_TRUE(CreateDirectoryA("d:/made.", nullptr)) << "trailing dot dropped";
    EXPECT_TRUE(std::filesystem::is_directory(temp / "made"));
    // The umask belongs to the whole process, so it is fixed for this one call and then put back.
    // A folder asked for with 0777 under mask 022 ends up as 0755.
    mode_t mask = umask(022);
    ASSERT_TRUE(CreateDirectoryA("d:/masked", nullptr));
    umask(mask);
    EXPECT_EQ(std::filesystem::status(temp / "masked").permissions(), std::filesystem::perms(0755));
    // Regression: a folder made from "made." must be reached by paths through "made."
    HANDLE inside = OpenForWriting(temp / "made./file", CREATE_ALWAYS);
    ASSERT_NE(inside, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(inside));
    EXPECT_TRUE(std::filesystem::is_regular_file(temp / "made/file"));
    // Trailing dots and spaces are trimmed from inner components too, so "made. " reaches "made".
    // This deletion also has to come before RemoveDirectoryA, which refuses a folder that still
    // holds a file.
    EXPECT_TRUE(DeleteFileA("d:/made. /file"));
    EXPECT_TRUE(RemoveDirectoryA("d:/made"));
    EXPECT_FALSE(std::filesystem::exists(temp / "made"));
    EXPECT_TRUE(DeleteFileA("d:/file"));
    EXPECT_FALSE(std::filesystem::exists(temp / "file"));
}

TEST_F(FileTree, WritesReadsAndSeeksWith64BitOffsets)
{
    // The mask matters only while the file is being created, so it is restored before the first
    // assertion that could leave the test early.
    mode_t mask = umask(022);
    HANDLE out = OpenForWriting(temp / "data", CREATE_ALWAYS);
    umask(mask);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::filesystem::status(temp / "data").permissions(), std::filesystem::perms(0644))
        << "0666 less the umask";
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(out, "abcdef", 6, &done, nullptr));
    EXPECT_EQ(done, 6u);
    // Past 4 GiB: a sparse hole, then one byte
    LARGE_INTEGER far, at;
    // 5 << 30 is 5368709120, above the 4294967296 that 32 bits can hold. An offset cut to its low
    // half would land at 1073741824 and fail the comparison with far.
    far.QuadPart = (5LL << 30);
    ASSERT_TRUE(SetFilePointerEx(out, far, &at, FILE_BEGIN));
    EXPECT_EQ(at.QuadPart, far.QuadPart);
    ASSERT_TRUE(WriteFile(out, "z", 1, &done, nullptr));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(out, &size));
    // The size is the offset of the last write plus its single byte, 5368709121. The hole counts
    // towards the size although nothing was written there.
    EXPECT_EQ(size.QuadPart, (5LL << 30) + 1);
    ASSERT_TRUE(CloseHandle(out));

    HANDLE in = OpenForReading(temp / "data");
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    LARGE_INTEGER back;
    // One byte back from the end, 5368709121 - 1, is the offset where "z" was written, which shows
    // that negative distances work past 4 GiB as well.
    back.QuadPart = -1;
    ASSERT_TRUE(SetFilePointerEx(in, back, &at, FILE_END));
    EXPECT_EQ(at.QuadPart, 5LL << 30);
    char buffer[8] = {};
    ASSERT_TRUE(ReadFile(in, buffer, sizeof(buffer), &done, nullptr));
    EXPECT_EQ(done, 1u) << "a read at the end gives what is left";
    EXPECT_EQ(buffer[0], 'z');
    // The call succeeds with a count of zero; that is how a caller tells the end of the file from
    // a read that failed.
    ASSERT_TRUE(ReadFile(in, buffer, sizeof(buffer), &done, nullptr));
    EXPECT_EQ(done, 0u) << "end of file";
    LARGE_INTEGER start;
    start.QuadPart = 2;
    // The new position is not wanted here, so null is passed for it. Three bytes from offset 2 of
    // "abcdef" are "cde", which leaves the position at 5 for the seek below.
    ASSERT_TRUE(SetFilePointerEx(in, start, nullptr, FILE_BEGIN));
    ASSERT_TRUE(ReadFile(in, buffer, 3, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "cde");
    LARGE_INTEGER before;
    // From position 5, a move of -10 would end at -5, before the start of the file, so the seek
    // must be refused.
    before.QuadPart = -10;
    SetLastError(0);
    EXPECT_FALSE(SetFilePointerEx(in, before, nullptr, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // done still holds 3 from the read above, so the zero checked next must have been stored by
    // the failing write. The last error likewise has to change from ERROR_NEGATIVE_SEEK.
    EXPECT_FALSE(WriteFile(in, "x", 1, &done, nullptr)) << "opened for reading only";
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(CloseHandle(in));
}

TEST_F(FileTree, OpenExistingKeepsAndCreateAlwaysTruncates)
{
    HANDLE keep = OpenForWriting(temp / "file", OPEN_EXISTING);
    ASSERT_NE(keep, INVALID_HANDLE_VALUE);
    DWORD done;
    // The handle starts at offset 0, so this replaces one byte of "hello". The four letters that
    // survive prove that the open did not truncate.
    ASSERT_TRUE(WriteFile(keep, "J", 1, &done, nullptr));
    ASSERT_TRUE(CloseHandle(keep));
    EXPECT_EQ(ReadText(temp / "file"), "Jello");
    HANDLE fresh = OpenForWriting(temp / "file", CREATE_ALWAYS);
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    // Nothing is written through this handle, so the empty text found afterwards can only come
    // from the open itself.
    ASSERT_TRUE(CloseHandle(fresh));
    EXPECT_EQ(ReadText(temp / "file"), "");
    SetLastError(0);
    EXPECT_EQ(OpenForWriting(temp / "absent", OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTree, FifosNeverBlock)
{
    ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
    HANDLE in = OpenForReading(temp / "fifo");
    ASSERT_NE(in, INVALID_HANDLE_VALUE) << "open without a writer returns at once";
    char buffer[4];
    // Starts at a value the read cannot return for a 4-byte buffer, so the zero below must have
    // been stored by the call.
    DWORD done = 99;
    EXPECT_TRUE(ReadFile(in, buffer, sizeof(buffer), &done, nullptr));
    EXPECT_EQ(done, 0u) << "reads as empty";
    // The reader has to be gone before the next open: while it lived, the FIFO would have a reader
    // and opening it for writing could succeed.
    EXPECT_TRUE(CloseHandle(in));
    EXPECT_EQ(OpenForWriting(temp / "fifo", CREATE_ALWAYS), INVALID_HANDLE_VALUE)
        << "a FIFO without a reader fails rather than hangs";
}

TEST_F(FileTree, HandlesAreCheckedBeforeUse)
{
    HANDLE in = OpenForReading(temp / "file");
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    // Nothing is opened between this close and the loop, nor inside the loop, so the old value
    // cannot have been handed out again and must count as invalid.
    ASSERT_TRUE(CloseHandle(in));
    struct Row {
        const char* name;
        HANDLE handle;
    } rows[] = {{"closed twice", in}, {"invalid value", INVALID_HANDLE_VALUE}, {"null", nullptr}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char buffer[4];
        // A non-zero start shows that ReadFile clears the count even when it rejects the handle,
        // so a caller that looks only at the count sees no bytes.
        DWORD done = 7;
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(row.handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ReadFile(row.handle, buffer, 4, &done, nullptr));
        EXPECT_EQ(done, 0u);
        EXPECT_FALSE(FindClose(row.handle));
    }
}

// True when the folder's file system keeps user extended attributes.
bool HasUserXattrs(const std::string& probe)
{
    WriteText(probe, "");
    // Flags of 0 let the attribute be created or replaced. Any error counts as no support, and the
    // callers then skip their test instead of failing it.
    bool ok = setxattr(probe.c_str(), "user.peelbox.probe", "1", 1, 0) == 0;
    std::filesystem::remove(probe);
    return ok;
}

TEST_F(FileTree, ReadOnlyMapsToTheWriteBits)
{
    const std::string file = temp / "file";
    // Group write is set on purpose. Clearing read-only later gives 0644, not 0664, because just
    // the owner's write bit comes back: the earlier mode is not remembered.
    chmod(file.c_str(), 0664);
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u) << "every write bit cleared";
    // Masked because other bits, such as archive, may be reported beside read-only.
    EXPECT_EQ(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), 0));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "owner write added back";
    // A file with no attribute left reports FILE_ATTRIBUTE_NORMAL rather than 0.
    EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << "0x10 never changes the file type";
    EXPECT_EQ(GetFileAttributesA((temp / "dir").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    SetLastError(0);
    EXPECT_FALSE(SetFileAttributesA((temp / "missing").c_str(), 0x20));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Attributes and sizes describe what a link leads to; a dangling link describes itself.
TEST_F(FileTree, AttributesFollowSymbolicLinks)
{
    // Symbolic links on Linux carry mode 0777 themselves, so a read-only bit reported for
    // "to-file" can only have come from the target.
    chmod((temp / "file").c_str(), 0444);
    ASSERT_EQ(symlink((temp / "file").c_str(), (temp / "to-file").c_str()), 0);
    ASSERT_EQ(symlink((temp / "dir").c_str(), (temp / "to-dir").c_str()), 0);
    ASSERT_EQ(symlink((temp / "nowhere").c_str(), (temp / "dangling").c_str()), 0);
    // The link names itself, so following it never ends and stat fails with ELOOP. It is expected
    // to be described like a dangling link, with the length of its text "loop", 4, as its size.
    ASSERT_EQ(symlink("loop", (temp / "loop").c_str()), 0);
    struct Row {
        const char* name;
        DWORD attributes;
        DWORD sizeLow;
    };
    // Kept as a string because the size of a link is the length of the path stored in it, and that
    // length depends on where the temporary folder lies.
    const std::string target = temp / "nowhere";
    const Row rows[] = {
        {"file", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 5},
        {"to-file", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 5},
        {"dir", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"to-dir", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"dangling", FILE_ATTRIBUTE_NORMAL, static_cast<DWORD>(target.size())},
        {"loop", FILE_ATTRIBUTE_NORMAL, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = temp / row.name;
        EXPECT_EQ(GetFileAttributesA(path.c_str()), row.attributes);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(data.nFileSizeLow, row.sizeLow);
    }
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA((temp / "absent").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    SetLastError(0);
    // The last name is looked for inside a link that leads nowhere, so the folder part is what
    // fails, and the code is the one for a missing path.
    EXPECT_EQ(GetFileAttributesA((temp / "dangling/x").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    chmod((temp / "file").c_str(), 0644);
}

TEST_F(FileTree, OtherBitsRoundTripThroughTheExtendedAttribute)
{
    if (!HasUserXattrs(temp / "probe")) GTEST_SKIP() << "no user extended attributes here";
    const std::string file = temp / "file";
    // The rows set one file in turn, so they also show that bits are replaced and not merged:
    // after 0x26, setting 0x48 reads back as 0x48. The row after 0x21 must drop read-only again.
    struct Row {
        const char* name;
        DWORD set;
        DWORD expected;
    } rows[] = {
        {"archive only", 0x20, 0x20},
        {"read-only and archive", 0x21, 0x21},
        {"hidden, system, archive", 0x26, 0x26},
        {"label and 0x40", 0x48, 0x48},
        {"the folder bit is not stored", 0x30, 0x20},
        {"nothing left gives NORMAL", 0x00, FILE_ATTRIBUTE_NORMAL},
        {"NORMAL alone", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(SetFileAttributesA(file.c_str(), row.set));
        EXPECT_EQ(GetFileAttributesA(file.c_str()), row.expected);
    }
    // 0x22 does not contain the folder bit, yet 0x32 = 0x22 | 0x10 is read back: that bit comes
    // from what the entry is, not from what was set.
    ASSERT_TRUE(SetFileAttributesA((temp / "dir").c_str(), 0x22));
    EXPECT_EQ(GetFileAttributesA((temp / "dir").c_str()), 0x32u) << "folder keeps its bit";
    // Drive form and trailing dot reach the same file
    ASSERT_TRUE(SetFileAttributesA("d:/file.", 0x04));
    EXPECT_EQ(GetFileAttributesA(file.c_str()), 0x04u);
}

TEST_F(FileTree, AttributeDataGivesSizeAndTimes)
{
    const std::string file = temp / "file";
    // utimensat takes the access time first and the modification time second. FILETIME counts 100
    // ns ticks from 1601, which is 11644473600 seconds before 1970, so the half second of
    // 500000000 ns becomes the 5000000 ticks added below.
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    auto ticks = [](const FILETIME& t) {
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined in C++.
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    EXPECT_EQ(ticks(data.ftLastWriteTime), (1234567890ull + 11644473600ull) * 10000000 + 5000000);
    EXPECT_EQ(ticks(data.ftLastAccessTime), (1000000000ull + 11644473600ull) * 10000000);
    SetLastError(0);
    EXPECT_FALSE(GetFileAttributesExA((temp / "missing").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Times and attributes through an open handle land as SetFileTime and SetFileAttributesA by name
// would set them; zero leaves a part alone.
TEST_F(FileTree, BasicInfoThroughTheHandle)
{
    if (!HasUserXattrs(temp / "probe")) GTEST_SKIP() << "no user extended attributes here";
    const std::string file = temp / "file";
    const LONGLONG stamp = (1234567890LL + 11644473600LL) * 10000000LL;
    auto lastWrite = [&] {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        EXPECT_TRUE(GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data));
        return (static_cast<LONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
               data.ftLastWriteTime.dwLowDateTime;
    };
    // Order matters: rows run on the same file and build on each other. The second must find the
    // time left by the first, and the third moves the time on by 2 seconds (20000000 ticks) while
    // expecting the 0x26 set by the second.
    struct Row {
        const char* name;
        LONGLONG write;  // 0: left alone
        DWORD set;       // 0: left alone
        DWORD expected;
        mode_t mode;
    } rows[] = {
        {"time and archive", stamp, 0x20, 0x20, 0644},
        {"attributes only keep the time", 0, 0x26, 0x26, 0644},
        {"time only keeps the attributes", stamp + 20000000, 0, 0x26, 0644},
        {"read-only clears the write bits", stamp, 0x21, 0x21, 0444},
        {"clearing read-only gives owner write back", stamp, 0x20, 0x20, 0644},
    };
    // Gives the mode column a known start, whatever mode the file was created with.
    chmod(file.c_str(), 0644);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Read before the handle is opened, so that a row with write == 0 can be checked against
        // the time the file had until then.
        LONGLONG before = lastWrite();
        HANDLE handle = OpenForWriting(file, OPEN_EXISTING);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // Zeroed first: the creation, access and change times stay 0 and so ask for nothing,
        // leaving just the two fields under test.
        FILE_BASIC_INFO basic{};
        basic.LastWriteTime.QuadPart = row.write;
        basic.FileAttributes = row.set;
        EXPECT_TRUE(SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic));
        EXPECT_TRUE(CloseHandle(handle));
        EXPECT_EQ(GetFileAttributesA(file.c_str()), row.expected);
        EXPECT_EQ(lastWrite(), row.write != 0 ? row.write : before);
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, row.mode);
    }
    FILE_BASIC_INFO basic{};
    HANDLE handle = OpenForWriting(file, OPEN_EXISTING);
    SetLastError(0);
    // The handle is good here, so one byte missing from the buffer size is the sole reason to
    // refuse. After the close below, the full size is passed and the handle becomes the reason.
    EXPECT_FALSE(SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic - 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(CloseHandle(handle));
    SetLastError(0);
    EXPECT_FALSE(SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Collects the names into a set, since a folder is read in no fixed order. lastError receives the
// code of the failed start or, after a listing, the code that ended it.
std::set<std::string> ListAll(const std::string& pattern, DWORD& lastError)
{
    std::set<std::string> names;
    WIN32_FIND_DATAA data;
    SetLastError(0);
    HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        lastError = GetLastError();
        return names;
    }
    // The first entry arrives with the search handle itself, so it is stored before FindNextFileA
    // is asked for another.
    do {
        names.insert(data.cFileName);
    } while (FindNextFileA(search, &data));
    // Taken before FindClose, a further call that could change the last error.
    lastError = GetLastError();
    EXPECT_TRUE(FindClose(search));
    return names;
}

TEST_F(FileTree, FindListsTheFolder)
{
    std::filesystem::create_directory(temp / "list");
    std::filesystem::create_directory(temp / "list/sub");
    // Names picked to catch a wrong matcher: "a.txt" and "Ab.TXT" differ in case, and backslash
    // and brackets, legal in Linux names, are special in POSIX globs. Read as a glob, "[ab]*"
    // would match "a.txt" and "b.dat" instead of "[ab]".
    for (const char* name : {"a.txt", "b.dat", "Ab.TXT", "x\\y", "[ab]"}) {
        WriteText(temp / ("list/" + std::string(name)), "12345");
    }
    using Names = std::set<std::string>;
    struct Row {
        const char* name;
        std::string pattern;
        Names expected;
        // A listing that found something ends with ERROR_NO_MORE_FILES. When nothing matched, the
        // search never starts, and the code tells an existing folder (ERROR_FILE_NOT_FOUND) from a
        // missing folder or drive (ERROR_PATH_NOT_FOUND).
        DWORD code;  // last error after the listing
    } rows[] = {
        {"everything, dots and folders included",
         temp / "list/*",
         {".", "..", "a.txt", "b.dat", "Ab.TXT", "x\\y", "[ab]", "sub"},
         ERROR_NO_MORE_FILES},
        {"extension, case-sensitive", temp / "list/*.txt", {"a.txt"}, ERROR_NO_MORE_FILES},
        {"question mark is one character", temp / "list/?.dat", {"b.dat"}, ERROR_NO_MORE_FILES},
        {"backslash is literal", temp / "list/x\\*", {"x\\y"}, ERROR_NO_MORE_FILES},
        {"bracket is literal", temp / "list/[ab]*", {"[ab]"}, ERROR_NO_MORE_FILES},
        {"star in the middle", temp / "list/A*T", {"Ab.TXT"}, ERROR_NO_MORE_FILES},
        {"drive form", "d:/list/s*", {"sub"}, ERROR_NO_MORE_FILES},
        {"single path without wildcard", temp / "list/a.txt", {"a.txt"}, ERROR_NO_MORE_FILES},
        {"single path, trailing dot", temp / "list/a.txt.", {"a.txt"}, ERROR_NO_MORE_FILES},
        {"nothing matches", temp / "list/*.zip", {}, ERROR_FILE_NOT_FOUND},
        {"missing single file", temp / "list/none", {}, ERROR_FILE_NOT_FOUND},
        {"missing folder", temp / "nofolder/*", {}, ERROR_PATH_NOT_FOUND},
        {"missing folder, single path", temp / "nofolder/x", {}, ERROR_PATH_NOT_FOUND},
        {"unmapped drive", "q:/*", {}, ERROR_PATH_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DWORD code = 0;
        EXPECT_EQ(ListAll(row.pattern, code), row.expected);
        EXPECT_EQ(code, row.code);
    }
}

TEST_F(FileTree, FindDataDescribesEachEntry)
{
    std::filesystem::create_directory(temp / "list");
    std::filesystem::create_directory(temp / "list/sub");
    WriteText(temp / "list/five", "12345");
    ScopedCwd here(temp / "list");
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA("c:./*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << "the current folder of c:";
    // The checks sit inside branches, so an entry missing from the listing would skip them
    // silently. The count of 2 at the end rules that out.
    int seen = 0;
    do {
        std::string name = data.cFileName;
        if (name == "five") {
            ++seen;
            EXPECT_EQ(data.nFileSizeLow, 5u);
            EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
            // One step of the high half is 2^32 ticks, about 429 seconds, so a present-day time
            // cannot have zero there; a field left unfilled would.
            EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
        } else if (name == "sub") {
            ++seen;
            EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
        }
    } while (FindNextFileA(search, &data));
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindClose(search)) << "closed twice";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileTree, OpenFileProbesNames)
{
    struct Row {
        const char* name;
        std::string path;
        bool found;
        WORD code;
    } rows[] = {
        {"existing file", temp / "file", true, 0},
        {"component of 300 characters", temp / std::string(300, 'L'), false,
         ERROR_FILENAME_EXCED_RANGE},
        {"missing file", temp / "missing", false, ERROR_FILE_NOT_FOUND},
        {"missing folder", temp / "nofolder/x", false, ERROR_PATH_NOT_FOUND},
        {"drive form", "d:/file", true, 0},
        {"unmapped drive", "q:/file", false, ERROR_PATH_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Left uninitialised, so the nErrCode checks below depend on OpenFile filling it both on
        // success and on failure.
        OFSTRUCT info;
        SetLastError(0);
        HFILE file = OpenFile(row.path.c_str(), &info, OF_READ | OF_SHARE_DENY_NONE);
        if (row.found) {
            ASSERT_NE(file, HFILE_ERROR);
            EXPECT_EQ(_lclose(file), 0);
            EXPECT_EQ(info.nErrCode, 0);
        } else {
            EXPECT_EQ(file, HFILE_ERROR);
            EXPECT_EQ(info.nErrCode, row.code);
            // The code must arrive in both places, since callers may look at the structure or at
            // the last error.
            EXPECT_EQ(GetLastError(), row.code);
        }
    }
    OFSTRUCT info;
    ASSERT_NE(OpenFile((temp / "file").c_str(), &info, OF_READ), HFILE_ERROR);
    // The absolute path went in, so this shows the mapping applied backwards: the folder's prefix
    // is replaced by "d:".
    EXPECT_EQ(std::string(info.szPathName), "d:/file") << "full path in drive form";
    // A small number like 3 can be a live POSIX descriptor of this process. Passing it straight to
    // close could shut a file that belongs to other code.
    EXPECT_EQ(_lclose(3), HFILE_ERROR) << "_lclose closes nothing it did not hand out";
}

TEST_F(FileTree, OpenFileExistSearchesProgramFolderAndPathOnly)
{
    std::filesystem::create_directory(temp / "bin");
    WriteText(temp / "bin/tool.exe", "");
    WriteText(temp / "dir/planted.exe", "");
    std::filesystem::create_directory(temp / "dir/bin");
    WriteText(temp / "dir/bin/relative.exe", "");
    // Besides the absolute folder, PATH holds ".", an empty entry, which POSIX shells take as the
    // current folder, and the relative "bin". With "dir" as the current folder, these would find
    // "planted.exe" and "relative.exe" if they were searched.
    ScopedEnv path("PATH", ".::bin:" + (temp / "bin"));
    ScopedCwd here(temp / "dir");
    struct Row {
        const char* name;
        const char* path;
        bool found;
        // The full path expected in szPathName, in drive form with ".." resolved: from "dir",
        // "../bin/tool.exe" becomes "d:/bin/tool.exe". Empty where nothing is to be found.
        std::string full;
    } rows[] = {
        {"bare name on PATH", "tool.exe", true, "d:/bin/tool.exe"},
        {"bare name in the current folder only", "planted.exe", false, ""},
        {"relative PATH entry not searched", "relative.exe", false, ""},
        {"name with a folder", "../bin/tool.exe", true, "d:/bin/tool.exe"},
        {"drive form", "d:/dir/planted.exe", true, "d:/dir/planted.exe"},
        {"folder is not a file", "d:/bin", false, ""},
        {"missing bare name", "no-such-tool.exe", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OFSTRUCT info;
        // OF_EXIST merely tests for the file, so a result other than HFILE_ERROR is not an open
        // handle and is not passed to _lclose.
        HFILE file = OpenFile(row.path, &info, OF_EXIST);
        EXPECT_EQ(file != HFILE_ERROR, row.found);
        if (row.found) {
            EXPECT_EQ(std::string(info.szPathName), row.full);
        } else {
            EXPECT_NE(info.nErrCode, 0);
        }
    }
}

}  // namespace
