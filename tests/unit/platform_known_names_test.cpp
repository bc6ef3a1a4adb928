// Folders the layer made answer lookups from the names made in them, without the system calls:
// the answers, errors, file contents, modes and attributes are those of the plain calls, for
// every spelling of a name, and a name made behind the layer's back is found after all.
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "platform/layer_internal.h"
#include "platform/win32.h"
#include "platform/worker_threads.h"
#include "unit/platform_test_support.h"

using platform_test::ReadText;
using platform_test::TempFolder;
using platform_test::WriteText;

namespace {

HANDLE Create(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes text to a new (or truncated) file and sets the attributes through the handle.
void Make(const std::string& path, const std::string& text, DWORD attributes)
{
    HANDLE h = Create(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr));
    FILE_BASIC_INFO basic{};
    basic.LastWriteTime.QuadPart = (1234567890LL + 11644473600LL) * 10000000LL;
    basic.FileAttributes = attributes;
    ASSERT_TRUE(SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic));
    ASSERT_TRUE(CloseHandle(h));
}

// What a lookup answers: the attributes, or the last error.
std::string Lookup(const std::string& path)
{
    SetLastError(0);
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "error " + std::to_string(GetLastError());
    return "attributes " + std::to_string(attributes);
}

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool HasDosAttribute(const std::string& path)
{
    return getxattr(path.c_str(), "user.peelbox.dosattrib", nullptr, 0) >= 0;
}

// The same calls in a folder the layer made and in one made behind its back (where every answer
// comes from the file system) give the same results.
TEST(KnownNames, MadeFolderAnswersAsTheFileSystem)
{
    TempFolder temp;
    const std::string made = temp / "made";
    const std::string plain = temp / "plain";
    ASSERT_TRUE(CreateDirectoryA(made.c_str(), nullptr));
    std::filesystem::create_directory(plain);
    const std::string longName(300, 'n');
    for (const std::string& folder : {made, plain}) {
        SCOPED_TRACE(folder);
        Make(folder + "/a", "first", 0x20);
        Make(folder + "/a", "again", 0x20);          // made twice: truncated, not refused
        Make(folder + "/b.", "trailing dot", 0x21);  // the file "b", read-only
        Make(folder + "/h", "hidden", 0x22);
        Make(folder + "/n", "nothing", FILE_ATTRIBUTE_NORMAL);  // no bit at all
        EXPECT_EQ(ReadText(folder + "/a"), "again");
        EXPECT_EQ(ReadText(folder + "/b"), "trailing dot");
        EXPECT_FALSE(HasDosAttribute(folder + "/a")) << "the archive bit alone is the default";
        EXPECT_TRUE(HasDosAttribute(folder + "/h"));
        EXPECT_EQ(ModeOf(folder + "/b") & 0222, 0u);
    }
    const std::string names[] = {"a",       "./a",       "b",        "b.",     "h",  "n",
                                 "missing", "missing/x", "sub/../a", longName, "a/x"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 20));
        EXPECT_EQ(Lookup(made + "/" + name), Lookup(plain + "/" + name));
        EXPECT_EQ(Lookup(made + "//" + name), Lookup(plain + "//" + name));
    }
    EXPECT_EQ(Lookup(made + "/a"), "attributes " + std::to_string(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(Lookup(made + "/n"), "attributes " + std::to_string(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(Lookup(made + "/missing"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ModeOf(made + "/a"), ModeOf(plain + "/a"));
    EXPECT_EQ(ModeOf(made + "/b"), ModeOf(plain + "/b"));

    // A folder made inside a made folder is known too; a removed one no longer is.
    ASSERT_TRUE(CreateDirectoryA((made + "/sub").c_str(), nullptr));
    EXPECT_EQ(Lookup(made + "/sub/x"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Lookup(made + "/sub"), Lookup(plain));
    ASSERT_TRUE(RemoveDirectoryA((made + "/sub").c_str()));
    EXPECT_EQ(Lookup(made + "/sub/x"), "error " + std::to_string(ERROR_PATH_NOT_FOUND));
}

// A name made without the layer in a made folder: a lookup may miss it, but creating it finds it,
// truncates it as the plain open does, and from then on every lookup asks the file system.
TEST(KnownNames, NameMadeUnseenIsFoundAtCreation)
{
    TempFolder temp;
    const std::string made = temp / "made";
    ASSERT_TRUE(CreateDirectoryA(made.c_str(), nullptr));
    WriteText(made + "/unseen", "written elsewhere, long text");
    WriteText(made + "/other", "x");
    Make(made + "/unseen", "ours", 0x20);
    EXPECT_EQ(ReadText(made + "/unseen"), "ours");
    EXPECT_EQ(Lookup(made + "/other"), "attributes " + std::to_string(FILE_ATTRIBUTE_ARCHIVE));
}

// A program started or a change of folder may change the tree unseen: what was known is dropped.
TEST(KnownNames, ChangeOfFolderForgets)
{
    TempFolder temp;
    const std::string made = temp / "made";
    ASSERT_TRUE(CreateDirectoryA(made.c_str(), nullptr));
    EXPECT_TRUE(layer::KnownAbsent(made + "/x"));
    // Whether the file system folds case is seen from the folder's name in the other case: a
    // name without letters tells nothing, and its folder is not known.
    ASSERT_TRUE(CreateDirectoryA((temp / "2024").c_str(), nullptr));
    EXPECT_FALSE(layer::KnownAbsent(temp / "2024/x"));
    {
        platform_test::ScopedCwd inside(temp.path);
        EXPECT_FALSE(layer::KnownAbsent(made + "/x"));
    }
}

// A folder that existed before is read once, when the pipeline first asks about a name in it:
// then its names answer as the file system does (by byte: another case is another name), a name
// made there since is found, and a folder too large to read, or reached through a link, is not
// known (every lookup asks). A change of folder drops what was read; the next ask reads again.
TEST(KnownNames, FolderReadOnceAnswersAsTheFileSystem)
{
    TempFolder temp;
    const std::string old = temp / "old";
    const std::string huge = temp / "huge";
    std::filesystem::create_directory(old);
    std::filesystem::create_directory(huge);
    WriteText(old + "/Present.txt", "there before");
    for (int i = 0; i < 4097; ++i) WriteText(huge + "/f" + std::to_string(i), "");
    std::filesystem::create_directory_symlink("old", temp / "link");

    struct Row {
        const char* name;
        std::string path;
        bool folderKnown;
        bool knownAbsent;
    };
    layer::ForgetKnownNames();
    const OutputName first = LookAtOutputName((old + "/new.txt").c_str());
    EXPECT_TRUE(first.folderKnown);
    Make(old + "/made.txt", "made since", 0x20);
    const Row rows[] = {
        {"present", old + "/Present.txt", true, false},
        {"absent", old + "/new.txt", true, true},
        {"another case", old + "/present.txt", true, true},
        {"made since", old + "/made.txt", true, false},
        {"trailing dot of a present name", old + "/Present.txt.", true, false},
        {"a folder too large to read", huge + "/f1", false, false},
        {"absent in it", huge + "/none", false, false},
        {"through a link", temp / "link/new.txt", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OutputName name = LookAtOutputName(row.path.c_str());
        EXPECT_EQ(name.folderKnown, row.folderKnown);
        EXPECT_NE(name.key, 0u);
        std::string posix = row.path;
        layer::TrimNameEnds(posix);
        EXPECT_EQ(layer::KnownAbsent(posix), row.knownAbsent);
        struct stat st;
        bool there = stat(posix.c_str(), &st) == 0;
        EXPECT_EQ(Lookup(row.path), there ? "attributes " + std::to_string(FILE_ATTRIBUTE_ARCHIVE)
                                          : "error " + std::to_string(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_EQ(LookAtOutputName((old + "/x").c_str()).key,
              LookAtOutputName((old + "/./x.").c_str()).key);

    // Made behind the layer's back after the read: dropped with the change of folder, found by
    // the read that follows.
    WriteText(old + "/unseen.txt", "elsewhere");
    {
        platform_test::ScopedCwd inside(temp.path);
    }
    EXPECT_FALSE(layer::KnownAbsent(old + "/new.txt"));
    EXPECT_TRUE(LookAtOutputName((old + "/new.txt").c_str()).folderKnown);
    EXPECT_FALSE(layer::KnownAbsent(old + "/unseen.txt"));
    EXPECT_TRUE(layer::KnownAbsent(old + "/new.txt"));
}

// A reader opened after a file was made exclusively sees every later write of the maker.
TEST(KnownNames, ReaderOfAMadeFileSeesLaterWrites)
{
    TempFolder temp;
    const std::string made = temp / "made";
    ASSERT_TRUE(CreateDirectoryA(made.c_str(), nullptr));
    const std::string path = made + "/grow";
    HANDLE writer = Create(path);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(writer, "one", 3, &done, nullptr));
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    char bytes[16] = {};
    ASSERT_TRUE(ReadFile(reader, bytes, 1, &done, nullptr));  // the reader now holds "one"
    EXPECT_EQ(std::string(bytes, done), "o");
    LARGE_INTEGER start{};
    ASSERT_TRUE(SetFilePointerEx(writer, start, nullptr, FILE_BEGIN));
    ASSERT_TRUE(WriteFile(writer, "ONE", 3, &done, nullptr));
    ASSERT_TRUE(ReadFile(reader, bytes, sizeof bytes, &done, nullptr));
    EXPECT_EQ(std::string(bytes, done), "NE");
    CloseHandle(reader);
    CloseHandle(writer);
}

}  // namespace
