// Path translation of the platform layer: drive forms, mapped letters, trailing dots and blanks,
// ".." that never climbs above a drive's folder, and GetFullPathNameA's drive form.
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/layer_internal.h"
#include "platform/win32.h"
#include "unit/platform_test_support.h"

using platform_test::ScopedCwd;
using platform_test::ScopedEnv;
using platform_test::TempFolder;

namespace {

// A temporary tree: drives d: and e: mapped to T/d and T/e, current directory T/cur.
struct DriveTree : ::testing::Test {
    // Members are destroyed in reverse order, so cwd and drives end before temp, whose folders
    // both of them point into.
    TempFolder temp;
    // Optional because the value needs temp's path, so it can only be built in SetUp.
    std::optional<ScopedEnv> drives;
    std::optional<ScopedCwd> cwd;
    void SetUp() override
    {
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body.
        ASSERT_FALSE(temp.path.empty());
        // The order matters: create_directory makes one level only, so "d" has to exist before
        // "d/sub".
        for (const char* sub : {"d", "d/sub", "e", "cur"}) {
            std::filesystem::create_directory(temp / sub);
        }
        // The two entries differ in form on purpose: a small letter with a bare folder, and a
        // capital letter with a trailing slash. The "e:/f" row expects T/e/f from the second, with
        // no doubled slash.
        drives.emplace("PEELBOX_DRIVES", "d=" + (temp / "d") + ",E=" + (temp / "e") + "/");
        cwd.emplace(temp / "cur");
    }
};

// The table contrasts two kinds of drive. c: stands for the real root, and its relative forms
// start at the process's current directory, so "c:.." from T/cur gives T. A mapped letter has its
// folder as both root and starting point, so "d:.." stays at T/d. Paths without a letter only lose
// the dots and blanks that end a component; their ".." parts are left in place.
TEST_F(DriveTree, TranslatesDriveFormsAndPlainPaths)
{
    const std::string t = temp.path;
    struct Row {
        const char* name;
        std::string input;
        std::string expected;
    } rows[] = {
        {"c: root form", "c:/x/y", "/x/y"},
        {"upper-case letter, dots cleaned", "C:/x/./y/../z", "/x/z"},
        {"c: relative to the current directory", "c:x", t + "/cur/x"},
        {"bare c: is the current directory", "c:", t + "/cur"},
        {"c:. is the current directory", "c:.", t + "/cur"},
        {"c:.. climbs from the current directory", "c:..", t},
        {"c: never climbs above /", "c:/../..", "/"},
        {"mapped root form", "d:/file", t + "/d/file"},
        {"mapped, upper case, dots cleaned", "D:/sub/../file", t + "/d/file"},
        {"mapped never climbs above its folder", "d:/../../etc/passwd", t + "/d/etc/passwd"},
        {"mapped relative starts at its folder", "d:x", t + "/d/x"},
        {"mapped .. from its folder stays there", "d:..", t + "/d"},
        {"bare mapped letter", "d:", t + "/d"},
        {"mapped ./ form", "d:./sub/", t + "/d/sub/"},
        {"mapping with trailing slash and upper-case letter", "e:/f", t + "/e/f"},
        {"trailing dot dropped", "readme.", "readme"},
        {"trailing dots and blanks dropped", "dir/readme. . ", "dir/readme"},
        {"trailing dot in a drive form", "d:/readme.", t + "/d/readme"},
        {"every component is trimmed", "a./b ./c.", "a/b/c"},
        {"trimmed component in a drive form", "d:/sub. /x", t + "/d/sub/x"},
        {"inner dots and blanks stay, a later end is trimmed", "a.b c/d e.f/g .", "a.b c/d e.f/g"},
        {"only the last of several names ends in a blank", "a.b/c d/e ", "a.b/c d/e"},
        {"a rooted path is trimmed", "/x./y", "/x/y"},
        {"three dots stay a name", ".../x", ".../x"},
        {"trailing dot before a final slash", "dir./", "dir/"},
        {"dot stays", ".", "."},
        {"dot-dot stays", "..", ".."},
        {"dot-dot at the end stays", "a/..", "a/.."},
        {"only dots stays", "...", "..."},
        {"blank name stays", " ", " "},
        {"backslash is an ordinary character", "dir\\..\\x", "dir\\..\\x"},
        {"plain POSIX path unchanged", "/plain/../path", "/plain/../path"},
        {"relative POSIX path unchanged", "rel/x", "rel/x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string posix;
        // A result of 0 means success, otherwise it is a Win32 error code. ASSERT stops the test
        // at the first refused row, since posix then holds nothing worth comparing.
        ASSERT_EQ(layer::TranslatePath(row.input.c_str(), posix), 0u);
        EXPECT_EQ(posix, row.expected);
    }
}

// A null pointer and an empty string are different failures: the first is an invalid parameter,
// the second a path that is not found.
TEST_F(DriveTree, RefusesUnmappedLettersAndEmptyPaths)
{
    struct Row {
        const char* name;
        const char* input;
        DWORD code;
    } rows[] = {
        {"unmapped letter", "q:/x", ERROR_PATH_NOT_FOUND},
        {"unmapped bare letter", "Q:", ERROR_PATH_NOT_FOUND},
        {"empty path", "", ERROR_PATH_NOT_FOUND},
        {"no path", nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string posix;
        EXPECT_EQ(layer::TranslatePath(row.input, posix), row.code);
    }
    // Every call that takes a path reports it as its last error
    SetLastError(0);
    // The last error was set to 0 just before, so the code read next must come from this call.
    EXPECT_EQ(GetFileAttributesA("q:/x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// A bad entry must not spoil the ones after it: g and d come late in the list and still have to be
// found.
TEST_F(DriveTree, MalformedAndRepeatedMappingsAreSkipped)
{
    // This value takes the place of the fixture's mappings. Its entries are, in order: an empty
    // one, one without "=", an attempt to move c:, an empty folder, g twice, and d with a relative
    // folder.
    ScopedEnv odd("PEELBOX_DRIVES", ",x,c=/elsewhere,f=,g=" + (temp / "e") + ",g=/other,d=rel");
    std::string folder;
    EXPECT_TRUE(layer::DriveFolder('c', folder));
    EXPECT_EQ(folder, "/") << "c: cannot be remapped";
    EXPECT_FALSE(layer::DriveFolder('f', folder)) << "empty folder";
    // The capital G has to find the entry written as "g". ASSERT is used because folder still
    // holds text from an earlier call if this one fails.
    ASSERT_TRUE(layer::DriveFolder('G', folder));
    EXPECT_EQ(folder, temp / "e") << "the first mapping of a letter wins";
    ASSERT_TRUE(layer::DriveFolder('d', folder));
    // SetUp makes no T/cur/rel, so the lookup has to work without the folder existing.
    EXPECT_EQ(folder, temp / "cur/rel") << "a relative folder is taken from the current one";
}

// This is the way back from POSIX paths to drive forms: a path inside a mapped folder gets that
// letter, any other gets c:. For example "../d/sub/../x" from T/cur is cleaned to T/d/x and comes
// out as "d:/x", while T/dx only shares its first characters with T/d and stays under c:.
TEST_F(DriveTree, FullPathGivesTheDriveForm)
{
    // Results are compared as text, so temp.path must be spelled the way the layer reports the
    // current directory.
    const std::string t = temp.path;
    struct Row {
        const char* name;
        std::string input;
        std::string expected;
    } rows[] = {
        {"relative name", "x", "c:" + t + "/cur/x"},
        {"current directory", ".", "c:" + t + "/cur"},
        {"root", "/", "c:/"},
        {"mapped drive form cleaned", "d:/a/../b", "d:/b"},
        {"POSIX path under a mapped folder", t + "/d/sub", "d:/sub"},
        {"mapped folder itself", "d:", "d:/"},
        {"prefix that is no whole component", t + "/dx", "c:" + t + "/dx"},
        {"relative .. cleaned lexically", "../d/sub/../x", "d:/x"},
        {"trailing dot dropped", "readme.", "c:" + t + "/cur/readme"},
        {"trailing slash kept", "d:/sub/", "d:/sub/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char buffer[MAX_PATH];
        LPSTR filePart = nullptr;
        DWORD length = GetFullPathNameA(row.input.c_str(), MAX_PATH, buffer, &filePart);
        // On success the length leaves out the terminator. ASSERT also keeps the next check from
        // reading a buffer that was never filled.
        ASSERT_EQ(length, row.expected.size());
        EXPECT_EQ(std::string(buffer), row.expected);
        // The file part starts after the last slash. For "d:/sub" the slash is at 2 and the part
        // is "sub"; for "c:/" nothing follows the slash, so the pointer has to be null.
        size_t slash = row.expected.rfind('/');
        if (slash + 1 == row.expected.size()) {
            EXPECT_EQ(filePart, nullptr);
        } else {
            ASSERT_NE(filePart, nullptr);
            EXPECT_STREQ(filePart, row.expected.c_str() + slash + 1);
        }
    }
}

// The result has two meanings. "d:/sub/name" has 11 characters: when it fits, the call returns 11,
// without the terminator; when it does not, it returns 12, the size a second call needs.
TEST_F(DriveTree, FullPathReportsTheSizeNeeded)
{
    const std::string expected = "d:/sub/name";
    struct Row {
        const char* name;
        DWORD size;
        DWORD result;
        bool written;
    } rows[] = {
        {"no buffer", 0, 12, false},
        {"no room for the terminator", 11, 12, false},
        {"exact fit", 12, 11, true},
        {"roomy", 100, 11, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char buffer[100];
        // The filler makes a write visible: after a call that reports too little room, the first
        // byte must still be '#'.
        std::memset(buffer, '#', sizeof(buffer));
        // Size 0 goes with a null buffer, the usual way to ask for the size first.
        EXPECT_EQ(GetFullPathNameA("d:/sub/name", row.size, row.size ? buffer : nullptr, nullptr),
                  row.result);
        if (row.written) {
            EXPECT_EQ(std::string(buffer), expected);
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
    }
    SetLastError(0);
    // The 0 means failure and cannot be mistaken for a size needed, which counts at least the
    // terminator.
    EXPECT_EQ(GetFullPathNameA("q:/x", 100, nullptr, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Only dots and blanks at the end of a name are dropped. Unlike the full path, the result keeps
// the letter's case and the ".." parts, so "D:/sub/../readme" comes back whole with its 16
// characters.
TEST_F(DriveTree, ShortPathIsTheTrimmedName)
{
    // The call fails for a missing path, so the file has to exist under its trimmed name.
    platform_test::WriteText(temp / "d/readme", "x");
    struct Row {
        const char* name;
        const char* input;
        DWORD result;
        const char* expected;  // nullptr: the call fails
    } rows[] = {
        {"trailing dot dropped", "d:/readme.", 9, "d:/readme"},
        {"dots and blanks dropped", "d:/readme . .", 9, "d:/readme"},
        {"name kept as given", "D:/sub/../readme", 16, "D:/sub/../readme"},
        {"drive-relative dot kept", "d:.", 3, "d:."},
        {"missing path fails", "d:/absent.", 0, nullptr},
        {"unmapped drive fails", "q:/readme", 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char buffer[MAX_PATH] = "";
        EXPECT_EQ(GetShortPathNameA(row.input, buffer, MAX_PATH), row.result);
        if (row.expected != nullptr) {
            EXPECT_STREQ(buffer, row.expected);
        }
    }
    // With no buffer the result counts the terminator: 9 characters of "d:/readme" and 1 more.
    EXPECT_EQ(GetShortPathNameA("d:/readme.", nullptr, 0), 10u) << "size needed";
}

// There is one current directory for the whole process and not one for each letter, so moving to a
// folder on d: also changes what "c:x" means.
TEST_F(DriveTree, CurrentDirectoryMovesTheCurrentFolderOfC)
{
    // SetUp has already moved to T/cur, so this is the folder the last line returns to.
    const std::string back = std::filesystem::current_path();
    ASSERT_TRUE(SetCurrentDirectoryA("d:/sub"));
    EXPECT_EQ(std::filesystem::current_path(), temp / "d/sub");
    std::string posix;
    ASSERT_EQ(layer::TranslatePath("c:x", posix), 0u);
    EXPECT_EQ(posix, temp / "d/sub/x");
    ASSERT_TRUE(SetCurrentDirectoryA("c:/"));
    EXPECT_EQ(std::filesystem::current_path(), "/");
    SetLastError(0);
    // The letter is mapped and only the folder is missing, hence file not found; an unmapped
    // letter gives path not found.
    EXPECT_FALSE(SetCurrentDirectoryA("d:/absent"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    SetCurrentDirectoryA(back.c_str());
}

TEST(ModuleFileName, IsTheRunningProgram)
{
    char buffer[4096];
    // The length leaves out the terminator and is used below to build the string.
    DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::string(buffer, length), std::filesystem::read_symlink("/proc/self/exe"));
    // Too small: cut and terminated, the result is the size given
    char small[4];
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), sizeof(small));
    // Four bytes hold three characters and the terminator.
    EXPECT_EQ(std::string(small), std::string(buffer, 3));
    // The last error is what tells the caller that the name was cut.
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
