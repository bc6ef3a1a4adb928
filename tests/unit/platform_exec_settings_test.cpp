// Settings files of the platform layer: GetPrivateProfileIntA / GetPrivateProfileStringA on
// ovzip.ini in the settings folder (or a path as given), and the read-only registry kept in
// registry.ini there.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/winshell.h"
#include "unit/platform_test_support.h"

using platform_test::ScopedEnv;
using platform_test::TempFolder;
using platform_test::WriteText;

namespace {

// Gives each test an empty settings folder inside its own temporary folder. The order of the
// members matters: config and folder are built from tmp.path, so tmp must come first, and it is
// destroyed last.
struct SettingsFolderFixture : ::testing::Test {
    TempFolder tmp;
    ScopedEnv config{"XDG_CONFIG_HOME", tmp.path + "/config"};
    std::string folder = tmp.path + "/config/peelbox";
    void SetUp() override
    {
        // mkdir makes one level at a time, so the parent comes first. No settings file is written
        // here; each test adds what it needs.
        mkdir((tmp.path + "/config").c_str(), 0755);
        mkdir(folder.c_str(), 0755);
    }
};

// Holds one trap for each rule: the same key under [Other] with another value, a section name with
// blanks around it, CR LF beside LF endings, blanks around the equals sign and after a quoted
// value, both comment signs, and a repeated key.
const char PROFILE[] =
    "; comment\n"
    "[Other]\n"
    "UseQuikView=7\n"
    "[ ovxtrak ]\r\n"
    "UseQuikView = 1\r\n"
    "Negative=-12\n"
    "Digits=42abc\n"
    "Letters=abc\n"
    "DefViewExe = \"/opt/my viewer/bin/v\" \n"
    "Empty=\n"
    "# another comment\n"
    "Inner=a \"b\" c\n"
    "Repeated=first\n"
    "Repeated=second\n";

TEST_F(SettingsFolderFixture, ProfileValues)
{
    WriteText(folder + "/ovzip.ini", PROFILE);
    struct Row {
        const char* name;
        const char* section;
        const char* key;
        // Used when the key or its section is missing, but not when the value is unreadable:
        // "Letters=abc" reads 0 although the fallback is 9.
        int fallback;
        // The function returns an unsigned number, so -12 comes back wrapped, as 4294967284 with a
        // 32-bit UINT; a caller has to cast it back.
        UINT expected;
    } ints[] = {
        {"value of its own section, names ignore case", "OVXTRAK", "usequikview", 5, 1},
        {"negative", "OVXTRAK", "Negative", 0, static_cast<UINT>(-12)},
        {"leading digits", "OVXTRAK", "Digits", 0, 42},
        {"no digits reads 0", "OVXTRAK", "Letters", 9, 0},
        {"missing key gives the default", "OVXTRAK", "Nothing", 9, 9},
        {"missing section gives the default", "Elsewhere", "UseQuikView", 3, 3},
    };
    for (const Row& row : ints) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GetPrivateProfileIntA(row.section, row.key, row.fallback, "ovzip.ini"),
                  row.expected);
    }
    struct TextRow {
        const char* name;
        const char* key;
        const char* fallback;
        const char* expected;
    } texts[] = {
        {"trimmed, surrounding quotes removed", "DefViewExe", "x", "/opt/my viewer/bin/v"},
        {"empty value is empty, not the default", "Empty", "x", ""},
        {"inner quotes stay", "Inner", "x", "a \"b\" c"},
        {"first of repeated keys", "Repeated", "x", "first"},
        {"missing key gives the default", "DefOpenExe", "write.exe", "write.exe"},
    };
    for (const TextRow& row : texts) {
        SCOPED_TRACE(row.name);
        char buffer[MAX_PATH];
        DWORD length = GetPrivateProfileStringA("OVXTRAK", row.key, row.fallback, buffer,
                                                sizeof buffer, "ovzip.ini");
        EXPECT_STREQ(buffer, row.expected);
        // The returned length leaves out the closing NUL.
        EXPECT_EQ(length, std::strlen(row.expected));
    }
    // Room for four characters and the NUL. "/opt/my viewer/bin/v" is cut to "/opt" and 4 is
    // returned, so a return of the size minus one is the sign of a possibly cut value.
    char small[5];
    EXPECT_EQ(
        GetPrivateProfileStringA("OVXTRAK", "DefViewExe", "", small, sizeof small, "ovzip.ini"),
        4u);
    EXPECT_STREQ(small, "/opt");
}

TEST_F(SettingsFolderFixture, MissingFileReadsAsAbsentAndPathsAreUsedAsGiven)
{
    char buffer[MAX_PATH];
    // The settings folder exists but holds no ovzip.ini; that is no error, and the fallback is
    // returned.
    EXPECT_EQ(GetPrivateProfileIntA("OVXTRAK", "UseQuikView", 4, "ovzip.ini"), 4u);
    GetPrivateProfileStringA("OVXTRAK", "DefViewExe", "dflt", buffer, sizeof buffer, "ovzip.ini");
    EXPECT_STREQ(buffer, "dflt");
    WriteText(tmp.path + "/elsewhere.ini", "[OVXTRAK]\nUseQuikView=3\n");
    // A full path is read where it points, not looked up in the settings folder.
    EXPECT_EQ(
        GetPrivateProfileIntA("OVXTRAK", "UseQuikView", 0, (tmp.path + "/elsewhere.ini").c_str()),
        3u);
    // Without XDG_CONFIG_HOME the folder is ~/.config/peelbox
    ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
    // This home folder is never made: SettingsFolder works out the path without needing it to
    // exist.
    ScopedEnv home("HOME", tmp.path + "/home");
    EXPECT_EQ(layer::SettingsFolder(), tmp.path + "/home/.config/peelbox");
}

TEST_F(SettingsFolderFixture, RegistryKeysAndDefaultValues)
{
    // Each section names a full key path, and "@" holds the default value of the key, the one
    // RegQueryValueA reads.
    WriteText(folder + "/registry.ini",
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
              "Paths\\WORDPAD.EXE]\n"
              "@=/usr/bin/editor\n"
              "Path=/usr/bin\n"
              "[HKEY_CLASSES_ROOT\\QuickView\\shell\\open\\command]\n"
              "@=\"/opt/quick view/qv\"\n"
              "[HKEY_CLASSES_ROOT\\NoDefault\\command]\n"
              "Other=1\n");
    HKEY appPaths;
    // "App Paths" has no section of its own and exists only through WORDPAD.EXE below it. The key
    // is also asked for in lower case.
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\microsoft\\windows\\currentversion\\app paths",
                      0, KEY_READ, &appPaths),
        static_cast<LONG>(ERROR_SUCCESS))
        << "a key exists when a key below it has a section; names ignore case";
    char value[MAX_PATH];
    // Goes in as the buffer size and comes back as the bytes used with the NUL: 16 for the 15
    // characters of "/usr/bin/editor".
    LONG size = sizeof value;
    ASSERT_EQ(RegQueryValueA(appPaths, "WORDPAD.EXE", value, &size),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_STREQ(value, "/usr/bin/editor");
    EXPECT_EQ(size, static_cast<LONG>(std::strlen("/usr/bin/editor") + 1));
    // Set again because the call before replaced it with 16, which would otherwise be taken as the
    // size of the buffer.
    size = sizeof value;
    EXPECT_EQ(RegQueryValueA(appPaths, "NOTEPAD.EXE", value, &size),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegCloseKey(appPaths), static_cast<LONG>(ERROR_SUCCESS));
    // The first close ends the life of the handle, so using it again is an error.
    EXPECT_NE(RegCloseKey(appPaths), static_cast<LONG>(ERROR_SUCCESS)) << "closed twice";

    HKEY quickView;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "QuickView\\shell\\open", 0, KEY_READ, &quickView),
              static_cast<LONG>(ERROR_SUCCESS));
    char command[100];
    size = sizeof command;
    ASSERT_EQ(RegQueryValueA(quickView, "command", command, &size),
              static_cast<LONG>(ERROR_SUCCESS));
    // The quotes around the value in the file are removed, while the blank inside it stays.
    EXPECT_STREQ(command, "/opt/quick view/qv");
    // The value needs 19 bytes and this holds 8. The call must leave the old text alone and report
    // 19 in size, so that a caller can retry with a large enough buffer. Half a command could name
    // another program.
    char tiny[8] = "keep";
    size = sizeof tiny;
    EXPECT_EQ(RegQueryValueA(quickView, "command", tiny, &size), static_cast<LONG>(ERROR_MORE_DATA))
        << "a command is never cut";
    EXPECT_STREQ(tiny, "keep");
    EXPECT_EQ(size, static_cast<LONG>(std::strlen("/opt/quick view/qv") + 1));
    RegCloseKey(quickView);

    // Starts as a value that is not null, so the check below proves that a failed open clears the
    // handle.
    HKEY missing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "QuickView\\shell\\edit", 0, KEY_READ, &missing),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(missing, nullptr);
    HKEY noDefault;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "NoDefault", 0, KEY_READ, &noDefault),
              static_cast<LONG>(ERROR_SUCCESS));
    size = sizeof value;
    // The key exists but has no "@" line. That reads as not found, not as an empty value; the
    // entry "Other" does not stand in for it.
    EXPECT_EQ(RegQueryValueA(noDefault, "command", value, &size),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    RegCloseKey(noDefault);
}

TEST_F(SettingsFolderFixture, MissingRegistryFileIsAnEmptyRegistry)
{
    HKEY key;
    // Without a registry.ini, opening a key gives the same ERROR_FILE_NOT_FOUND as a key that is
    // not in the file, so callers need no separate case.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "QuickView\\shell\\open", 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
