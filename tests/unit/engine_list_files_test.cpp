// ExpandListFiles: the rebuilt vector without list files (backslashes dropped, slashes kept,
// quotes split), list files with every kind of line end, temporary list files, missing ones,
// long lines and long names, read errors.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/list_files.h"
#include "shell/console_shell.h"

namespace {

// A scratch folder for list files, removed with its files afterwards.
class ListFilesTest : public ::testing::Test {
protected:
    std::string folder;

    void SetUp() override
    {
        char name[] = "/tmp/peelbox-listfiles-XXXXXX";
        // mkdtemp overwrites the six X in place, so the name has to be a writable array, not a
        // pointer to a literal.
        ASSERT_NE(nullptr, mkdtemp(name));
        folder = name;
    }
    void TearDown() override
    {
        // The files go first because rmdir removes only an empty folder. A path that the expansion
        // has already deleted just makes remove fail, which is ignored. Subfolders are not
        // recorded here, so a test that makes some must remove them itself.
        for (const std::string& path : made) std::remove(path.c_str());
        rmdir(folder.c_str());
    }

    std::string Write(const std::string& name, const std::string& content)
    {
        const std::string path = folder + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the content is in the file
        // before the caller expands it.
        std::ofstream(path, std::ios::binary) << content;
        made.push_back(path);
        return path;
    }

    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

private:
    std::vector<std::string> made;
};

// One expansion of `args`, with the text window captured.
struct Expansion {
    // Owns the characters that the pointers in given refer to. Neither vector may change after the
    // constructor, and a copied Expansion would still point into the original.
    std::vector<std::string> storage;
    std::vector<char*> given;
    int argc = 0;
    char** argv = nullptr;
    std::string output;

    explicit Expansion(std::vector<std::string> args) : storage(std::move(args))
    {
        // Pointers are taken only once storage has its final size: a short string can keep its
        // characters inside the string object, so moving the object would leave the pointer
        // dangling.
        for (std::string& s : storage) given.push_back(s.data());
        // Closes the vector as main's argv is closed. It is not counted in argc, and Result checks
        // it even when nothing was expanded.
        given.push_back(nullptr);
        argc = static_cast<int>(storage.size());
        argv = given.data();
        SetOutputCapture(&output);
        // Both variables are changed by the call, so from here on argv may point to a rebuilt
        // vector instead of given.
        ExpandListFiles(argc, argv);
        // The capture must end here, since output is a member and goes away with this object.
        SetOutputCapture(nullptr);
    }

    std::vector<std::string> Result() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < argc; ++i) out.push_back(argv[i]);
        EXPECT_EQ(nullptr, argv[argc]) << "vector ends with a null entry";
        return out;
    }
    bool Unchanged() const
    {
        // Compares the vector's identity, not its text: a rebuilt vector with equal strings counts
        // as changed.
        return argv == given.data() && argc == static_cast<int>(storage.size());
    }
};

using Args = std::vector<std::string>;

struct RebuildCase {
    const char* name;
    Args args;
    Args want;
};

TEST_F(ListFilesTest, RebuildWithoutListFiles)
{
    // A quote or the \b byte ends the current argument, and nothing is added after the last one.
    // So "my file" in quotes gives an empty argument before the first quote, then my file, and no
    // third. Backslashes are dropped only at the start of a given argument, which is why the one
    // behind a quote stays.
    const RebuildCase cases[] = {
        {"plain arguments", {"peelbox", "-o", "a.zip", "m"}, {"peelbox", "-o", "a.zip", "m"}},
        {"leading backslashes dropped",
         {"peelbox", "\\\\server\\x", "\\a.zip"},
         {"peelbox", "server\\x", "a.zip"}},
        {"absolute paths keep their slash",
         {"peelbox", "/abs/dir/a.zip", "-D", "/abs/out"},
         {"peelbox", "/abs/dir/a.zip", "-D", "/abs/out"}},
        {"slash after backslashes kept", {"peelbox", "\\/x"}, {"peelbox", "/x"}},
        {"only backslashes give an empty argument", {"peelbox", "\\\\"}, {"peelbox", ""}},
        {"empty argument vanishes", {"peelbox", "", "a.zip"}, {"peelbox", "a.zip"}},
        {"quote splits", {"peelbox", "a\"b"}, {"peelbox", "a", "b"}},
        {"quoted name gives an empty argument first",
         {"peelbox", "\"my file\""},
         {"peelbox", "", "my file"}},
        {"two quotes in a row", {"peelbox", "a\"\"b"}, {"peelbox", "a", "", "b"}},
        {"trailing quote adds nothing", {"peelbox", "a\""}, {"peelbox", "a"}},
        {"backslash after a quote stays", {"peelbox", "a\"\\b"}, {"peelbox", "a", "\\b"}},
        {"separator byte splits", {"peelbox", "a\bb"}, {"peelbox", "a", "b"}},
    };
    for (const RebuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        Expansion e(c.args);
        // Even the plain row must get a new vector, though its strings are equal.
        EXPECT_FALSE(e.Unchanged());
        EXPECT_EQ(c.want, e.Result());
        EXPECT_EQ("", e.output);
    }
}

struct ListCase {
    const char* name;
    std::string content;
    Args want;  // what the list file's lines become, between "x.zip" and "last"
};

TEST_F(ListFilesTest, ListFileLines)
{
    // A line longer than a piece (a path's length less one) becomes two arguments.
    const std::string longer(LIST_LINE_PIECE + 42, 'p');
    // The boundary case: the line end comes right after a full piece and must not turn into an
    // empty argument before z.
    const std::string piece(LIST_LINE_PIECE, 'q');
    // Dots and returns are stripped from a line's end, so "b.\r.\r" leaves b, and "..." leaves
    // nothing and is skipped like an empty line. The NUL row passes its length, 9, because a
    // string built from the bare literal would stop at the NUL and hold only ab.
    const ListCase cases[] = {
        {"three lines LF", "a\nb\nc\n", {"a", "b", "c"}},
        {"three lines CR LF", "a\r\nb\r\nc\r\n", {"a", "b", "c"}},
        {"no final line end", "a\nb\nc", {"a", "b", "c"}},
        {"empty lines ignored", "\n\na\n\r\n\nb\n", {"a", "b"}},
        {"trailing dots, returns and feeds in any mix", "a.\nb.\r.\r\n...\nc..\n", {"a", "b", "c"}},
        {"empty file", "", {}},
        {"options and selection lines",
         "-x\n*.txt\n-D\n/abs/out\n",
         {"-x", "*.txt", "-D", "/abs/out"}},
        {"absolute path kept, backslash dropped",
         "/abs/dir/a.zip\n\\rel\n",
         {"/abs/dir/a.zip", "rel"}},
        {"quoted line", "\"my file\"\n", {"", "my file"}},
        {"lines naming list files are not expanded again", "@other\n", {"@other"}},
        {"a piece and 42 characters become two",
         longer + "\n",
         {std::string(LIST_LINE_PIECE, 'p'), std::string(42, 'p')}},
        {"a piece stays one argument", piece + "\nz\n", {piece, "z"}},
        {"a NUL ends the line's text", std::string("ab\0cd\nef\n", 9), {"ab", "ef"}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("list.txt", c.content);
        // Arguments on both sides of the list file show that its lines take its place in the
        // order.
        Expansion e({"peelbox", "x.zip", "@" + path, "last"});
        Args want = {"peelbox", "x.zip"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        want.push_back("last");
        EXPECT_EQ(want, e.Result());
        EXPECT_EQ("", e.output);
        EXPECT_TRUE(Exists(path)) << "an ordinary list file stays";
    }
}

// The collected text must grow past the room reserved for the file (its length + 10): every
// line of exactly one piece yields one more separator than the file has bytes.
TEST_F(ListFilesTest, ManyFullPiecesOutgrowTheReservedRoom)
{
    std::string content;
    // At one extra separator a line, 200 lines need about 200 bytes beyond the file's length, far
    // more than the 10 spare ones.
    const int lines = 200;
    for (int i = 0; i < lines; ++i)
        content += std::string(LIST_LINE_PIECE, static_cast<char>('a' + i % 26)) + "\n";
    const std::string path = Write("full.txt", content);
    Expansion e({"peelbox", "@" + path});
    const Args got = e.Result();
    ASSERT_EQ(static_cast<size_t>(lines + 1), got.size());
    // Neighbouring lines use different letters, so a lost, doubled or swapped piece shows up.
    for (int i = 0; i < lines; ++i) {
        EXPECT_EQ(std::string(LIST_LINE_PIECE, static_cast<char>('a' + i % 26)), got[i + 1]);
    }
}

TEST_F(ListFilesTest, TemporaryListFileIsDeleted)
{
    // Both lists are expanded alike and in order; the file name is what separates the one deleted
    // from the one kept.
    const std::string temporary = Write("sel~ovz01.tmp", "m1\nm2\n");
    const std::string kept = Write("sel.lst", "m3\n");
    Expansion e({"peelbox", "x.zip", "@" + temporary, "@" + kept});
    EXPECT_EQ((Args{"peelbox", "x.zip", "m1", "m2", "m3"}), e.Result());
    EXPECT_FALSE(Exists(temporary));
    EXPECT_TRUE(Exists(kept));
}

TEST_F(ListFilesTest, MissingListFileLeavesTheVectorAsGiven)
{
    const std::string good = Write("good.lst", "a\n");
    const std::string longName(LIST_FILE_NAME_MAX + 1, 'n');
    // The second row puts a good list before the missing one: a single failure gives up the whole
    // expansion, so the good list's line must not appear either.
    const std::vector<Args> cases = {
        {"peelbox", "x.zip", "@" + folder + "/missing.lst"},
        {"peelbox", "x.zip", "@" + good, "@" + folder + "/missing.lst"},
        {"peelbox", "@"},
        {"peelbox", "x.zip", "@" + folder},  // a folder is no list file
        {"peelbox", "x.zip", "@" + longName},
    };
    for (const Args& args : cases) {
        SCOPED_TRACE(args.back());
        Expansion e(args);
        EXPECT_TRUE(e.Unchanged());
        // Equal pointers alone would not reveal strings edited in place, so the text is compared
        // too.
        EXPECT_EQ(args, e.Result());
        EXPECT_EQ("", e.output);
    }
}

// A name of exactly the limit (a path's length, in folders of 200-byte names) is still opened.
TEST_F(ListFilesTest, ListFileNameAtTheLimit)
{
    std::string name;
    std::vector<std::string> folders;
    const size_t prefix = folder.size() + 1;
    ASSERT_LT(prefix, static_cast<size_t>(LIST_FILE_NAME_MAX));
    // 201 is one folder name and its slash. The strict comparison leaves at least one character
    // for the file name, and at most 201: if 300 are still free, one more folder is added and 99
    // remain; if exactly 201 are free, the loop stops and all go to the file name.
    while (prefix + name.size() + 201 < static_cast<size_t>(LIST_FILE_NAME_MAX)) {
        name += std::string(200, 'd') + "/";
        // Each entry is the full path down to that level, so mkdir always finds the parent made in
        // the pass before.
        folders.push_back(folder + "/" + name);
        ASSERT_EQ(0, mkdir(folders.back().c_str(), 0700));
    }
    name += std::string(LIST_FILE_NAME_MAX - prefix - name.size(), 'n');
    const std::string path = Write(name, "m\n");
    ASSERT_EQ(static_cast<size_t>(LIST_FILE_NAME_MAX), path.size());
    Expansion e({"peelbox", "@" + path});
    EXPECT_EQ((Args{"peelbox", "m"}), e.Result());
    std::remove(path.c_str());
    // Deepest folder first, after the file in it, since each must be empty to go; otherwise
    // TearDown could not remove the scratch folder.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) rmdir(f->c_str());
}

// Reading this process's memory at offset 0 fails: a read error inside an opened list file.
TEST_F(ListFilesTest, ReadErrorIsReportedAndExpansionGoesOn)
{
    const std::string good = Write("good.lst", "a\n");
    Expansion e({"peelbox", "@/proc/self/mem", "@" + good});
    // An unchanged vector means the file could not even be opened, which is the missing-list case,
    // so there is no read error to observe.
    if (e.Unchanged()) GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    // Unlike a missing list, one that fails while being read only contributes nothing, and the
    // list after it is still expanded.
    EXPECT_EQ((Args{"peelbox", "a"}), e.Result());
    EXPECT_EQ("Error reading line from /proc/self/mem\n\r", e.output);
}

TEST_F(ListFilesTest, ElementZeroIsTheProgram)
{
    const std::string path = Write("only.lst", "a.zip\n");
    Expansion e({"peelbox", "@" + path});
    ASSERT_EQ(2, e.argc);
    EXPECT_STREQ("peelbox", e.argv[0]);
    EXPECT_STREQ("a.zip", e.argv[1]);
}

}  // namespace
