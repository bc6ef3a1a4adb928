// MatchFrom / PatternMatches: stars and their give-up result, sets with "!" and "^", ranges,
// backslash escapes, Latin-1 folding. NextArchiveName against a scratch folder: wildcards, case,
// the given text once when nothing matches, ".", "..", drive forms, long names.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/wildcard.h"
#include "shell/console_shell.h"

namespace {

// Checks wildcard matching on plain strings, then the expansion of a typed archive name against a
// scratch folder on disk. The matching table runs each row through MatchFrom and PatternMatches.
// The name tests call NextArchiveName again and again with the same text until it returns nullptr,
// since the expansion keeps its place between calls. That state, the current directory and
// PEELBOX_DRIVES belong to the whole process, so the fixture resets them around each test.
struct MatchCase {
    const char* name;
    const char* pattern;
    const char* text;
    int fold;
    int want;  // MatchFrom result: 1 match, 0 no match, 2 give up
};

// Result 2 differs from 0 in that a star has run out of name to try. For "*a*b" against "xxaxx"
// the inner star finds no b after the a, and no longer stretch for the outer star could help, so
// it stops too. A mismatch with no star before it, such as "a?c" against "ac", is a plain 0.
TEST(MatchFromTest, Patterns)
{
    // Some rows pin down less obvious rules. In "[a-c-e]" the c ends one range and starts the
    // next, so d is a member. "[--0]" runs from 0x2D to 0x30 and so holds "/", 0x2F. Latin-1
    // folding adds 0x20 to a capital, 0xC9 to 0xE9, but must skip 0xD7 and 0xDF, which are not
    // capitals although 0xF7 and 0xFF lie 0x20 above them.
    const MatchCase cases[] = {
        {"empty pattern, empty name", "", "", 0, 1},
        {"empty pattern, some name", "", "x", 0, 0},
        {"star alone matches empty", "*", "", 0, 1},
        {"star alone matches all", "*", "any.thing", 0, 1},
        {"star at the end after text", "a*", "a", 0, 1},
        {"star needing text after the end gives up", "*x", "", 0, 2},
        {"double star after the name's end gives up", "a**", "a", 0, 2},
        {"question mark one character", "a?c", "abc", 0, 1},
        {"question mark needs a character", "a?c", "ac", 0, 0},
        {"question mark at name end", "?", "", 0, 0},
        {"suffix folded", "*.zip", "DATA.ZIP", 1, 1},
        {"suffix not folded gives up", "*.zip", "DATA.ZIP", 0, 2},
        {"inner star gives up, outer stops", "*a*b", "xxaxx", 0, 2},
        {"inner star finds the later b", "*a*b", "xxaxxab", 0, 1},
        {"star with a later mismatch", "*.txt", "a.txt.bak", 0, 2},
        {"negated range excludes digit", "a[!0-9]c", "a5c", 0, 0},
        {"negated range lets a letter through", "a[!0-9]c", "abc", 0, 1},
        {"caret negates too", "[^a]", "b", 0, 1},
        {"caret negated hit", "[^a]", "a", 0, 0},
        {"leading dash is literal", "[-a]", "-", 0, 1},
        {"leading dash set holds a", "[-a]", "a", 0, 1},
        {"leading dash set lacks b", "[-a]", "b", 0, 0},
        {"dash after negation is literal", "[!-]", "-", 0, 0},
        {"range without upper bound holds nothing: a", "[a-]", "a", 0, 0},
        {"range without upper bound holds nothing: dash", "[a-]", "-", 0, 0},
        {"member before an open range still tested", "[xa-]", "x", 0, 1},
        {"reversed range holds nothing", "[z-a]", "m", 0, 0},
        {"reversed range lacks its bounds", "[z-a]", "z", 0, 0},
        {"chained ranges", "[a-c-e]", "d", 0, 1},
        {"range from a literal dash", "[--0]", "/", 0, 1},
        {"escaped dash is a member", "[\\-a]", "-", 0, 1},
        {"escaped dash makes no range", "[a\\-c]", "b", 0, 0},
        {"escaped bracket closes nothing", "[\\]]", "]", 0, 1},
        {"empty set matches nothing", "[]", "]", 0, 0},
        {"empty set then literal bracket", "[]]", "]", 0, 0},
        {"negated empty set matches one character", "[!]", "x", 0, 1},
        {"negated empty set needs a character", "[!]", "", 0, 0},
        {"unterminated set", "[abc", "a", 0, 0},
        {"escape hides the closing bracket", "[a\\]", "a", 0, 0},
        {"set at the end of the name", "a[b]", "a", 0, 0},
        {"set range folded", "[A-C]", "b", 1, 1},
        {"set range not folded", "[A-C]", "b", 0, 0},
        {"name folded against a set", "[a-c]", "B", 1, 1},
        {"star then set gives up", "*[0-9]", "abc", 0, 2},
        {"escaped star is literal", "\\*", "*", 0, 1},
        {"escaped star is no wildcard", "\\*", "x", 0, 0},
        {"backslash at pattern end", "a\\", "a", 0, 0},
        {"backslash alone", "\\", "", 0, 0},
        {"Latin-1 capital folded", "\xC9t\xC9", "\xE9T\xE9", 1, 1},
        {"Latin-1 capital not folded", "\xC9", "\xE9", 0, 0},
        {"multiplication sign is no capital", "\xD7", "\xF7", 1, 0},
        {"thorn folded", "\xDE", "\xFE", 1, 1},
        {"sharp s stays", "\xDF", "\xFF", 1, 0},
        {"small letters are not raised", "a", "A", 1, 1},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, MatchFrom(c.pattern, c.text, c.fold));
        // PatternMatches takes the text first and the pattern second, the reverse of MatchFrom,
        // and reports giving up as no match.
        EXPECT_EQ(c.want == 1 ? 1 : 0, PatternMatches(c.text, c.pattern, c.fold));
    }
}

// ---- NextArchiveName -------------------------------------------------------------------------

class ArchiveNameTest : public ::testing::Test {
protected:
    std::string folder;
    std::string savedCwd;

    void SetUp() override
    {
        // Drops any expansion that an earlier test left halfway, which would otherwise go on in
        // this one.
        ResetArchiveNameExpansion();
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/peelbox-wildcard-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        folder = name;
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        savedCwd = cwd;
        Touch("data.zip");
        Touch("Other.ZIP");
        Touch("notes.txt");
        // A folder with an archive's extension, to show that the expansion lists folders as well
        // as files.
        Mkdir("sub.zip");
    }
    void TearDown() override
    {
        ResetArchiveNameExpansion();
        // Leaves the scratch folder before it is deleted; otherwise the next SetUp would call
        // getcwd in a folder that no longer exists.
        ASSERT_TRUE(SetCurrentDirectoryA(savedCwd.c_str()));
        unsetenv("PEELBOX_DRIVES");
        // Goes backwards because a folder can be removed only once it is empty, and what it holds
        // was always made after it.
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            if (std::remove(it->c_str()) != 0) rmdir(it->c_str());
        }
        rmdir(folder.c_str());
    }

    // Creates a one-byte file and records it for TearDown. The name may contain folders, but they
    // must exist already.
    void Touch(const std::string& name)
    {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << "x";
        made.push_back(path);
    }
    // Creates a single level, so parents have to be made first. A failed ASSERT returns before the
    // path is recorded, so TearDown sees only folders made here.
    void Mkdir(const std::string& name)
    {
        const std::string path = folder + "/" + name;
        ASSERT_EQ(0, mkdir(path.c_str(), 0700));
        made.push_back(path);
    }

    // Every name the expansion yields for `given`, in listing order, up to the nullptr that
    // ends it.
    std::vector<std::string> Expand(const char* given)
    {
        std::vector<std::string> names;
        // Bounds the loop so that an expansion that never returns nullptr fails the test instead
        // of hanging it.
        for (int guard = 0; guard < 100; ++guard) {
            char* name = NextArchiveName(given);
            // The call that yields nullptr also ends the expansion, so the next Expand starts a
            // new one without a reset.
            if (name == nullptr) return names;
            // Compares the pointers, not the texts: the text may well be equal when nothing
            // matched.
            EXPECT_NE(given, name) << "the given text is returned as a copy";
            names.push_back(name);
        }
        ADD_FAILURE() << "the expansion does not end";
        // The expansion was abandoned halfway, so it is cleared before the next case uses it.
        ResetArchiveNameExpansion();
        return names;
    }

    static std::vector<std::string> Sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }

private:
    std::vector<std::string> made;
};

using Names = std::vector<std::string>;

// Names are compared sorted: the file system's listing order is its own.
TEST_F(ArchiveNameTest, Expansions)
{
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    const std::string prefixed = folder + "/*.zip";
    const std::string exact = folder + "/NOTES.TXT";
    const std::string unlisted = folder + "/no-such-folder/*.zip";
    struct Case {
        const char* name;
        std::string given;
        Names want;
    };
    // A drive prefix is kept in the results as typed, so "c:*.zip" gives "c:data.zip". The set
    // "[do]*" finds "Other.ZIP" because sets are matched case-blind here too. "." and ".." appear
    // for "*" since they match like other entries.
    const Case cases[] = {
        {"wildcard in the current folder, any case, folders too",
         "*.zip",
         {"Other.ZIP", "data.zip", "sub.zip"}},
        {"wildcard with a folder",
         prefixed,
         {folder + "/Other.ZIP", folder + "/data.zip", folder + "/sub.zip"}},
        {"set and star", "[do]*", {"Other.ZIP", "data.zip"}},
        {"plain name returns the stored case", "DATA.ZIP", {"data.zip"}},
        {"plain name with a folder returns the stored case", exact, {folder + "/notes.txt"}},
        {"no match returns the given text once", "missing.zip", {"missing.zip"}},
        {"unlisted folder returns the given text once", unlisted, {unlisted}},
        {"star lists dot entries and folders",
         "*",
         {".", "..", "Other.ZIP", "data.zip", "notes.txt", "sub.zip"}},
        {"drive c: means the current folder",
         "c:*.zip",
         {"c:Other.ZIP", "c:data.zip", "c:sub.zip"}},
        {"drive c: with a plain name", "c:notes.TXT", {"c:notes.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sorted(c.want), Sorted(Expand(c.given.c_str())));
    }
}

// On a case-sensitive file system a name that exists as typed is that archive alone (and its
// folder is not listed); only a name that does not exist is matched case-blind.
TEST_F(ArchiveNameTest, ExactNameIsThatArchiveAlone)
{
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    // Stands beside "data.zip" from SetUp, so this test needs a file system that tells the two
    // apart.
    Touch("Data.zip");
    // Read as a pattern, "a[1].zip" matches "a1.zip" and not itself. Only the check for an
    // existing name can return it, and "a1.zip" is there to show up if the pattern were used
    // instead.
    Touch("a[1].zip");
    Touch("a1.zip");
    const std::string withFolder = folder + "/Data.zip";
    struct Case {
        const char* name;
        std::string given;
        Names want;
    };
    const Case cases[] = {
        {"exact name beside one that differs in case", "data.zip", {"data.zip"}},
        {"the other case exactly", "Data.zip", {"Data.zip"}},
        {"exact name with a folder", withFolder, {withFolder}},
        {"no exact match: case-blind", "DATA.ZIP", {"Data.zip", "data.zip"}},
        {"a wildcard still matches case-blind", "d*.zip", {"Data.zip", "data.zip"}},
        {"a literal name holding wildcard characters", "a[1].zip", {"a[1].zip"}},
        {"an existing folder is returned as typed", "sub.zip", {"sub.zip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sorted(c.want), Sorted(Expand(c.given.c_str())));
    }
}

TEST_F(ArchiveNameTest, MappedDrive)
{
    // Maps drive q to the scratch folder. The current directory is not changed, so the names below
    // can be found only through this mapping, and they come back with the prefix as typed, "q:" or
    // "q:/".
    ASSERT_EQ(0, setenv("PEELBOX_DRIVES", ("q=" + folder).c_str(), 1));
    EXPECT_EQ((Names{"q:notes.txt"}), Expand("q:*.txt"));
    EXPECT_EQ((Names{"q:/notes.txt"}), Expand("q:/*.TXT"));
}

// The run loop appends ".zip" in place to the last name returned, after the call that yields
// none; that name must still be whole and have room for it.
TEST_F(ArchiveNameTest, LastNameTakesZipInPlace)
{
    const std::string given = folder + "/data";
    char* first = NextArchiveName(given.c_str());
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(given, first);  // no entry is named "data": the given text comes back
    EXPECT_EQ(nullptr, NextArchiveName(given.c_str()));
    std::strcat(first, ".zip");
    EXPECT_EQ(given + ".zip", first);

    // Only "data.zip" among the SetUp entries starts with d, so the second call already ends the
    // expansion.
    const std::string wildcard = folder + "/d*";
    char* match = NextArchiveName(wildcard.c_str());
    ASSERT_NE(nullptr, match);
    EXPECT_EQ(folder + "/data.zip", match);
    EXPECT_EQ(nullptr, NextArchiveName(wildcard.c_str()));
    // Checked again after the nullptr call, which must leave the last name's storage alone.
    EXPECT_EQ(folder + "/data.zip", match);
    std::strcat(match, ".zip");
    EXPECT_EQ(folder + "/data.zip.zip", match);
}

// Names longer than the 264-character area (with room for ".zip") are never cut: a long folder
// prefix with a matching entry, and a long given text without a match, both come back whole
// with room for ".zip".
TEST_F(ArchiveNameTest, LongNamesAreNeverCut)
{
    std::string deep = folder;
    // Each pass adds 41 characters. The scratch path has 28, so with an area of 264 six passes
    // reach 274, while every single component stays short enough for the file system.
    while (deep.size() < static_cast<size_t>(ARCHIVE_NAME_AREA)) {
        deep += "/" + std::string(40, 'd');
        // Mkdir puts the folder and a slash in front again, so both are cut off here.
        Mkdir(deep.substr(folder.size() + 1));
    }
    const std::string entry = deep.substr(folder.size() + 1) + "/long.zip";
    Touch(entry);
    const std::string pattern = deep + "/*.ZIP";
    char* name = NextArchiveName(pattern.c_str());
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(deep + "/long.zip", name);
    EXPECT_EQ(nullptr, NextArchiveName(pattern.c_str()));
    std::strcat(name, ".zip");
    EXPECT_EQ(deep + "/long.zip.zip", name);
    // Clears the first expansion before the second half starts; name is not used after this.
    ResetArchiveNameExpansion();

    // The last component has 204 characters, within the usual limit of 255, so the lookup fails
    // because the file is absent and not because its name is too long.
    const std::string missing = deep + "/" + std::string(200, 'm') + ".zip";
    char* given = NextArchiveName(missing.c_str());
    ASSERT_NE(nullptr, given);
    EXPECT_EQ(missing, given);
    EXPECT_EQ(nullptr, NextArchiveName(missing.c_str()));
    std::strcat(given, ".zip");
    EXPECT_EQ(missing + ".zip", given);
}

// OpenFolderSearch takes a folder and not a pattern, and returns nullptr when the folder cannot be
// listed. A search that was opened is read to its end and then closed.
TEST_F(ArchiveNameTest, FolderSearchForms)
{
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    struct Case {
        const char* name;
        std::string folderText;
        bool found;
    };
    const Case cases[] = {
        {"current folder", ".", true},
        {"trailing slash dropped", folder + "/", true},
        {"bare drive", "c:", true},
        {"drive root", "c:/", true},
        {"missing folder", folder + "/nothing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderSearch* search = OpenFolderSearch(c.folderText.c_str());
        EXPECT_EQ(c.found, search != nullptr);
        // There is nothing to read or close; a wrong nullptr has already been reported by the
        // EXPECT above.
        if (search == nullptr) continue;
        int entries = 0;
        while (NextFolderEntry(search) != nullptr) ++entries;
        EXPECT_GE(entries, 2);  // "." and ".." at least
        CloseFolderSearch(search);
    }
}

}  // namespace
