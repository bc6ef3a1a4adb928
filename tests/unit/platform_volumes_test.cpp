// Volumes behind drive roots: component length from the drive's folder, drive types with the
// test override, and the refused volume label. Also MessageBeep's backend seam.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "platform/beep.h"
#include "platform/win32.h"
#include "unit/platform_test_support.h"

using platform_test::ScopedEnv;
using platform_test::TempFolder;

namespace {

// Checks how drive-root strings are resolved to folders, what drive type they report, that labels
// are refused, and that MessageBeep reaches an installed hook. For each volume test the fixture
// makes two real folders and maps d and e to them through PEELBOX_DRIVES, with m mapped to a
// folder that is not created. The tests then pass root strings to the Win32 calls and compare the
// answers with statvfs or fixed codes.
struct VolumeTree : ::testing::Test {
    TempFolder temp;
    // Declared after temp and so destroyed before it: the mapping is withdrawn before its folders
    // are removed. Optional because its value needs the folder's path, used in SetUp.
    std::optional<ScopedEnv> drives;
    void SetUp() override
    {
        ASSERT_FALSE(temp.path.empty());
        std::filesystem::create_directory(temp / "d");
        std::filesystem::create_directory(temp / "e");
        drives.emplace("PEELBOX_DRIVES",
                       "d=" + (temp / "d") + ",e=" + (temp / "e") + ",m=" + (temp / "missing"));
    }
};

TEST_F(VolumeTree, ComponentLengthComesFromTheDrivesFolder)
{
    struct statvfs rootVolume, tempVolume;
    // c is not in the mapping, and its rows expect the figures of the root file system.
    ASSERT_EQ(statvfs("/", &rootVolume), 0);
    ASSERT_EQ(statvfs(temp.path.c_str(), &tempVolume), 0);
    struct Row {
        const char* name;
        const char* root;
        bool ok;
        DWORD length;  // expected maximum component length, or the error code
    } rows[] = {
        {"c: root", "c:/", true, static_cast<DWORD>(rootVolume.f_namemax)},
        {"upper case with backslash", "C:\\", true, static_cast<DWORD>(rootVolume.f_namemax)},
        {"mapped letter", "D:/", true, static_cast<DWORD>(tempVolume.f_namemax)},
        {"unmapped letter", "q:/", false, ERROR_INVALID_NAME},
        {"no slash", "c:", false, ERROR_INVALID_NAME},
        {"a path, not a root", "c:/ho", false, ERROR_INVALID_NAME},
        {"a POSIX root", "/ho", false, ERROR_INVALID_NAME},
        {"empty text", "", false, ERROR_INVALID_NAME},
        {"mapped to a missing folder", "m:/", false, ERROR_PATH_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DWORD length = 0;
        SetLastError(0);
        BOOL ok =
            GetVolumeInformationA(row.root, nullptr, 0, nullptr, &length, nullptr, nullptr, 0);
        EXPECT_EQ(ok != FALSE, row.ok);
        // One column serves both outcomes: a row that succeeds compares the length, a refused one
        // the error code.
        EXPECT_EQ(row.ok ? length : GetLastError(), row.length);
    }
    char name[32], fileSystem[32];
    DWORD serial, flags, length;
    ASSERT_TRUE(GetVolumeInformationA("d:/", name, sizeof(name), &serial, &length, &flags,
                                      fileSystem, sizeof(fileSystem)));
    EXPECT_STREQ(name, "");
    EXPECT_GT(std::string(fileSystem).size(), 0u);
    // Two bytes hold one character and the terminator, so the call must fail rather than cut the
    // name.
    EXPECT_FALSE(GetVolumeInformationA("d:/", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 2))
        << "a file-system name that does not fit";
}

TEST_F(VolumeTree, DriveTypes)
{
    // Mixed case, plus c and the unmapped q: being listed makes a drive removable only if it is
    // mapped, and never changes c.
    ScopedEnv removable("PEELBOX_REMOVABLE_DRIVES", "D,q,c");
    struct Row {
        const char* name;
        const char* root;
        UINT type;
    } rows[] = {
        {"c: is fixed", "C:/", DRIVE_FIXED},
        {"c: stays fixed when listed", "c:\\", DRIVE_FIXED},
        {"listed mapped letter", "D:/", DRIVE_REMOVABLE},
        {"listed in the other case", "d:/", DRIVE_REMOVABLE},
        {"mapped letter on a fixed disk", "E:/", DRIVE_FIXED},
        {"listed but unmapped", "Q:/", DRIVE_NO_ROOT_DIR},
        {"mapped to a missing folder", "M:/", DRIVE_NO_ROOT_DIR},
        {"not a root", "E:/x", DRIVE_NO_ROOT_DIR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GetDriveTypeA(row.root), row.type);
    }
}

TEST_F(VolumeTree, VolumeLabelsAreRefused)
{
    // A mapped letter, c and an unmapped letter all get the same error, so the refusal does not
    // depend on the mapping.
    for (const char* root : {"d:", "c:", "q:"}) {
        SCOPED_TRACE(root);
        SetLastError(0);
        EXPECT_FALSE(SetVolumeLabelA(root, "LABEL"));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
}

// At namespace scope because the hook receives only the beep type and no context pointer.
int beeps = 0;
void CountBeep(UINT) { ++beeps; }

TEST(MessageBeep, GoesToTheInstalledBackendBeep)
{
    SetMessageBeepHook(CountBeep);
    EXPECT_TRUE(MessageBeep(0));
    EXPECT_TRUE(MessageBeep(0));
    SetMessageBeepHook(nullptr);
    // With the hook removed the call still succeeds but is not counted, so three calls leave the
    // count at 2.
    EXPECT_TRUE(MessageBeep(0));
    EXPECT_EQ(beeps, 2);
}

}  // namespace
