// Path mapping: the character rules, the target directory, folders, the 8.3 fallback, the
// length limits, volume labels, and the forms that keep a stored name inside the target
// directory. Each test runs in a fresh temporary folder as the current directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/path_mapping.h"
#include "shell/console_shell.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own folder tree with root/work as the current directory, and captures the
// engine's printed text in output. A test that needs a target directory calls SetTarget before
// Map; Map puts a name into the global archive.memberName, has it converted in place and copies
// the result to mapped. The engine's state is global, so SetUp resets it and TearDown takes off
// the pointers to this object's output and info before the object is destroyed.
class PathMapping : public ::testing::Test {
protected:
    void SetUp() override
    {
        start = fs::current_path();
        root = fs::temp_directory_path() /
               ("peelbox_paths_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so an interrupted run may have left a folder of this name;
        // its old content would change results that depend on whether a folder exists.
        fs::remove_all(root);
        // work sits one level below root, so a name that climbed out of the current directory by
        // one step would land in root, where a test can see it and TearDown removes it.
        fs::create_directories(root / "work");
        ASSERT_TRUE(SetCurrentDirectoryA((root / "work").c_str()));
        ResetEngineOptions();
        ResetPathMapping();
        info = MemberInfo{};
        archive.currentInfo = &info;
        SetOutputCapture(&output);
    }
    void TearDown() override
    {
        SetOutputCapture(nullptr);
        ResetPathMapping();
        archive.currentInfo = nullptr;
        // The process has to leave the tree before it is deleted; from a removed directory, the
        // current_path call in the next SetUp would fail.
        SetCurrentDirectoryA(start.c_str());
        fs::remove_all(root);
        // Environment variables belong to the whole process, so drives set by one test would
        // otherwise still be there for the next.
        unsetenv("PEELBOX_DRIVES");
        unsetenv("PEELBOX_REMOVABLE_DRIVES");
    }

    int SetTarget(const char* dir)
    {
        // strncpy fills the rest of its range with zeros, so a short directory leaves no tail of a
        // longer one set before it. The last byte is kept out of the copy to hold the closing
        // zero.
        std::strncpy(targetText, dir, sizeof targetText - 1);
        return OutputPathStep(targetText, STEP_SET_TARGET);
    }

    // Maps name; the result code, with the output path left in mapped.
    int Map(const std::string& name, int edited = 0)
    {
        // From here output holds the text of this call alone. SetTarget does not clear it, so a
        // check made after several SetTarget calls searches the text and does not compare it
        // whole.
        output.clear();
        std::memset(archive.memberName, 0, MEMBER_NAME_SIZE);
        std::strncpy(archive.memberName, name.c_str(), MEMBER_NAME_SIZE - 1);
        // edited is 0 for a name as stored in the archive and 1 for one typed by the user;
        // RenamedNames shows the differences. mapped is filled whatever the result, but it is an
        // output path only when the result is 0.
        int result = ConvertMemberPath(edited);
        mapped = archive.memberName;
        return result;
    }

    fs::path start;
    fs::path root;
    MemberInfo info;
    std::string output;
    std::string mapped;
    char targetText[MEMBER_NAME_SIZE] = {};
};

// One name mapped under one set of options. path is compared only when expected is 0, while
// message is looked for whatever the result, so a refused name can have its error text checked.
struct MapCase {
    const char* name;
    std::string member;
    const char* target;  // "-D" directory or nullptr
    std::function<void()> options;
    int expected;
    std::string path;     // output path when expected is 0
    std::string message;  // text the output must hold ("" for none)
};

TEST_F(PathMapping, CharacterRulesAndContainment)
{
    // The loop calls options for every row, and calling an empty std::function would throw, so
    // rows with default settings need a function that does nothing.
    auto none = [] {};
    // Names are judged after the character rules have run: ".\001./x.txt" loses its control
    // character, becomes "../x.txt" and ends as "out/x.txt", and "..;1" loses its version and is
    // refused. Parent components are dropped, not resolved, so "a/../../y.txt" keeps its a and
    // gives "out/a/y.txt". \026 is Ctrl-V: a slash it protects becomes an underscore, and so does
    // a drive colon at the start, unless a target directory comes before it.
    const MapCase cases[] = {
        {"reserved characters become underscores", "a:b*c?.txt", nullptr, none, 0, "a_b_c_.txt",
         ""},
        {"quotes, angle brackets and bars", "q\"<>|.txt", nullptr, none, 0, "q____.txt", ""},
        {"version suffix is cut", "x;3", nullptr, none, 0, "x", ""},
        {"empty version suffix is cut", "READ.ME;", nullptr, none, 0, "READ.ME", ""},
        {"not a version suffix", "x;3a", nullptr, none, 0, "x;3a", ""},
        {"versions kept with -V", "x;3", nullptr, [] { engineOptions.keepVersions = 1; }, 0, "x;3",
         ""},
        {"backslash is an ordinary character", "dir\\file.txt", nullptr, none, 0, "dir\\file.txt",
         ""},
        {"control characters are dropped", "ab\007c.txt", nullptr, none, 0, "abc.txt", ""},
        {"high characters are kept", "caf\xe9\x7f.txt", nullptr, none, 0, "caf\xe9\x7f.txt", ""},
        {"space kept on a long-name volume", "a b.txt", nullptr, none, 0, "a b.txt", ""},
        {"space becomes underscore with -u", "a b.txt", nullptr,
         [] { engineOptions.underscoreSpaces = 1; }, 0, "a_b.txt", ""},
        {"Ctrl-V copies the next character", "a\026*b.txt", nullptr, none, 0, "a*b.txt", ""},
        {"name of control characters only", "\001\002", nullptr, none, 3, "",
         "Error:  Unable to convert filename \001\002\n"},
        {"under the target directory", "sub/x.txt", "out", none, 0, "out/sub/x.txt", ""},
        {"stored folders dropped with -j", "a/b/c.txt", "out", [] { engineOptions.dropPaths = 1; },
         0, "out/c.txt", ""},
        // A stored name never leads out of the target directory.
        {"parent component dropped", "../x.txt", "out", none, 0, "out/x.txt", ""},
        {"parent components inside dropped", "a/../../y.txt", "out", none, 0, "out/a/y.txt", ""},
        {"file name of two dots", "a/..", "out", none, 3, "", "Unable to convert filename"},
        {"leading slash dropped without -D", "/abs/x.txt", nullptr, none, 0, "abs/x.txt", ""},
        {"several leading slashes dropped", "///x.txt", nullptr, none, 0, "x.txt", ""},
        {"Ctrl-V dots make a parent component", "\026.\026./x.txt", "out", none, 0, "out/x.txt",
         ""},
        {"a dropped control character makes a parent component", ".\001./x.txt", "out", none, 0,
         "out/x.txt", ""},
        {"dots and blanks that read as a parent", ". ./x.txt", "out", none, 0, "out/x.txt", ""},
        {"three dots", ".../x.txt", "out", none, 0, "out/x.txt", ""},
        {"version cut leaves two dots", "..;1", "out", none, 3, "", "Unable to convert filename"},
        {"Ctrl-V slash inside a component", "a\026/b.txt", "out", none, 0, "out/a_b.txt", ""},
        {"Ctrl-V leading slash without -D", "\026/x.txt", nullptr, none, 0, "_x.txt", ""},
        {"Ctrl-V drive colon at the start", "c\026:x.txt", nullptr, none, 0, "c_x.txt", ""},
        {"Ctrl-V drive folder at the start", "c\026:/x.txt", nullptr, none, 0, "c_/x.txt", ""},
        {"Ctrl-V colon under a target directory stays", "c\026:x.txt", "out", none, 0,
         "out/c:x.txt", ""},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEngineOptions();
        c.options();
        // Empty text gives 0 and sets no target directory, so rows without one can run through the
        // same call. A failed ASSERT ends the whole test, since the checks after it would be made
        // against the wrong target.
        ASSERT_EQ(SetTarget(c.target != nullptr ? c.target : ""), 0);
        EXPECT_EQ(Map(c.member), c.expected) << output;
        if (c.expected == 0) {
            EXPECT_EQ(mapped, c.path);
            // The path stays inside the working folder.
            fs::path full = fs::weakly_canonical(fs::current_path() / mapped);
            // rfind with start position 0 can match only at index 0, so this asks whether full
            // begins with the working folder. weakly_canonical has resolved dots and links by
            // then, and it accepts a file that does not exist.
            EXPECT_EQ(full.string().rfind(fs::current_path().string(), 0), 0u) << full;
        }
        if (!c.message.empty()) {
            EXPECT_NE(output.find(c.message), std::string::npos) << output;
        }
        // Keeps this row's target directory and folders from influencing the next row.
        ResetPathMapping();
    }
    // Nothing outside the working folder was made.
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_EQ(entry.path().filename(), "work");
}

TEST_F(PathMapping, TargetDirectoryForms)
{
    struct TargetCase {
        const char* name;
        const char* text;
        int expected;
        const char* stored;  // nullptr: none set
    };
    // The rows run without a reset between them, so their order counts: the empty text comes after
    // "/" and has to clear that target for TargetDirectory to return nullptr. The third row makes
    // the folder out, the fourth finds it there, and both give 0.
    const TargetCase cases[] = {
        {"drive alone is its current folder", "c:", 0, "c:./"},
        {"drive root", "c:/", 0, "c:/"},
        {"folder with slash", "out/", 0, "out/"},
        {"folder without slash", "out", 0, "out/"},
        {"root alone", "/", 0, "/"},
        {"empty text", "", 0, nullptr},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetTarget(c.text), c.expected);
        if (c.stored == nullptr) {
            EXPECT_EQ(TargetDirectory(), nullptr);
        } else {
            EXPECT_STREQ(TargetDirectory(), c.stored);
        }
    }
    EXPECT_TRUE(fs::is_directory("out"));

    // With -f a missing target directory is not created.
    engineOptions.freshen = 1;
    EXPECT_EQ(SetTarget("fresh"), 2);
    EXPECT_FALSE(fs::exists("fresh"));
    // With freshen still on, a missing directory gives 2, as just shown, and the failed creation
    // tested next would not be reached.
    engineOptions.freshen = 0;
    // Only one level is created.
    EXPECT_EQ(SetTarget("p/q"), 3);
    EXPECT_NE(output.find("Error:  Unable to create extraction directory p/q\n"),
              std::string::npos);
}

TEST_F(PathMapping, FolderEntriesAndFolders)
{
    ASSERT_EQ(SetTarget("out"), 0);
    // 77 reports a folder that was made and announced, 2 an entry that needs nothing more. The
    // quiet case below shows that the announcement makes the difference: out/quiet is made, yet
    // the result is 2.
    EXPECT_EQ(Map("docs/"), 77);
    // The path is padded to 22 characters, here the nine of out/docs/ and thirteen blanks.
    EXPECT_EQ(output, "   Creating: out/docs/             \n");
    EXPECT_TRUE(fs::is_directory("out/docs"));
    EXPECT_EQ(Map("docs/"), 2) << "an existing folder shows nothing";
    EXPECT_EQ(output, "");

    engineOptions.quiet = 1;
    EXPECT_EQ(Map("quiet/"), 2);
    EXPECT_TRUE(fs::is_directory("out/quiet"));
    engineOptions.quiet = 0;

    engineOptions.dropPaths = 1;
    // With stored folders dropped, a folder entry has nothing left to make, so it is passed over
    // with 2.
    EXPECT_EQ(Map("dropped/"), 2);
    EXPECT_FALSE(fs::exists("out/dropped"));
    engineOptions.dropPaths = 0;

    engineOptions.freshen = 1;
    // A missing folder cannot hold a file to freshen, so the member is skipped with 2 before its
    // folder is made.
    EXPECT_EQ(Map("newdir/x.txt"), 2);
    EXPECT_FALSE(fs::exists("out/newdir"));
    engineOptions.freshen = 0;

    // Made through the layer, as every file of a run is: the layer knows "out" (made here) holds
    // only the names made in it.
    HANDLE made = CreateFileA("out/file.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    // Nothing needs to be written: the name out/file.txt just has to be taken by a file where the
    // next member needs a folder.
    CloseHandle(made);
    EXPECT_EQ(Map("file.txt/x.txt"), 3);
    EXPECT_NE(output.find("Error:  out/file.txt exists but it is not a directory.\n"
                          "                 Unable to process file.txt/x.txt.\n"),
              std::string::npos)
        << output;
}

// Members that alternate between folders reuse the folders found for earlier members (not only
// the previous one's) and still map exactly as a fresh run would.
TEST_F(PathMapping, AlternatingFoldersMapAsFresh)
{
    // The order goes back to folders met earlier, and the same words stand at different depths: b,
    // a/b and c/a/b are three folders. Remembering a folder by its last component alone would mix
    // them up, for example at "b/v" right after "a/b/w".
    const char* const names[] = {"a/x",   "b/y",     "a/z", "a/b/w", "b/v",
                                 "a/b/u", "c/a/b/t", "a/s", "b/a/r", "a/b/q"};
    ASSERT_EQ(SetTarget("out"), 0);
    std::string warm;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Map(name), 0);
        EXPECT_EQ(mapped, std::string("out/") + name);
        warm += output;
        EXPECT_TRUE(fs::is_directory(fs::path(mapped).parent_path()));
    }
    // The same names again after a fresh start, folders now present: same paths, same texts.
    ResetPathMapping();
    ASSERT_EQ(SetTarget("out"), 0);
    std::string fresh;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Resetting before each name means that no folder is remembered from the one before, which
        // gives the plain result that the first loop's paths must equal. The target directory is
        // set again after each reset.
        ResetPathMapping();
        ASSERT_EQ(SetTarget("out"), 0);
        EXPECT_EQ(Map(name), 0);
        EXPECT_EQ(mapped, std::string("out/") + name);
        fresh += output;
    }
    // Every folder is on disk from the first loop, so the ten mappings have nothing to report.
    EXPECT_EQ(fresh, "");
}

TEST_F(PathMapping, LengthLimitsCutOrRefuse)
{
    // The platform's limits, in bytes of UTF-8: a component of 255, a path of 4095.
    const std::string cjk = "\xe6\x96\x87";  // one three-byte character
    std::string npm = "node_modules/";
    while (npm.size() < 300) npm += "@scope-package-name/node_modules/";
    npm += "index.js";
    struct Row {
        const char* label;
        std::string name;
        int result;
    };
    // The limit counts bytes, not characters: 251 + 4 and 85 * 3 both make 255 and pass, while 252
    // + 4 = 256 and 86 * 3 = 258 are refused. The npm path has 318 bytes in short components, so
    // it shows that a long path alone is no reason to refuse.
    const Row rows[] = {
        {"a component of 255 bytes is whole", std::string(251, 'L') + ".txt", 0},
        {"85 three-byte characters are 255 bytes",
         [&] {
             std::string t;
             for (int i = 0; i < 85; ++i) t += cjk;
             return t;
         }(),
         0},
        {"a path beyond the old 260 is whole", npm, 0},
        {"a component of 256 bytes is refused", std::string(252, 'L') + ".txt", 4},
        {"86 three-byte characters are refused, not cut",
         [&] {
             std::string t;
             for (int i = 0; i < 86; ++i) t += cjk;
             return t + "/x";
         }(),
         4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Map(row.name), row.result) << output;
        if (row.result == 0) {
            EXPECT_EQ(mapped, row.name);
        } else {
            EXPECT_NE(output.find("Error:  Path too long -- "), std::string::npos);
        }
    }

    // Folders: the long form may not pass 4093 bytes.
    std::string deep;
    while (deep.size() < 4100) deep += std::string(200, 'f') + "/";
    // deep is 21 folders of 201 bytes with their slashes, 4221 in all. A single component has just
    // 200, so the refusal comes from the total and not from the component limit.
    EXPECT_EQ(Map(deep + "x.txt"), 4);
    EXPECT_NE(output.find("Error:  Path too long -- "), std::string::npos) << output;

    // An output path longer than a path can be is refused, not cut; the long form's file name
    // is cut at a whole character in the warning.
    std::string relative;
    while (relative.size() < 3900) relative += std::string(200, 'd') + "/";
    // Made directly, because SetTarget creates one level only and would fail on this depth.
    fs::create_directories(relative);
    ASSERT_EQ(SetTarget(relative.c_str()), 0);
    std::string leaf;
    for (int i = 0; i < 80; ++i) leaf += cjk;
    // The leaf has 80 * 3 = 240 bytes, within the 255 of a component, so what goes over the limit
    // is the whole path: 4020 + 240 = 4260 bytes.
    EXPECT_EQ(Map(leaf), 4) << output;
    EXPECT_NE(output.find("Warning:  Path too long -- truncating filename"), std::string::npos);
    const std::string marker = "                to ";
    size_t to = output.find(marker);
    ASSERT_NE(to, std::string::npos);
    to += marker.size();
    std::string cut = output.substr(to, output.find('\n', to) - to);
    // The target directory is 20 folders of 201 bytes, 4020 in all, leaving 75 of the 4095 bytes.
    // That is exactly 25 three-byte characters, so the cut path has 4095 bytes. The remainder term
    // would take off the one or two bytes that cannot hold a whole character if the folder lengths
    // changed.
    EXPECT_EQ(cut.size(), 4095u - (4095u - relative.size()) % 3) << "whole characters";
    EXPECT_NE(output.find("Error:  Path too long -- " + relative), std::string::npos) << output;
}

TEST_F(PathMapping, RenamedNames)
{
    fs::create_directories(root / "drive");
    // Makes drive d stand for root/drive, which lies outside the working folder, so a file placed
    // on the drive cannot be confused with one under out.
    setenv("PEELBOX_DRIVES", ("d=" + (root / "drive").string()).c_str(), 1);
    ASSERT_EQ(SetTarget("out"), 0);
    // A drive-rooted name is not put under the target directory; its backslashes separate.
    EXPECT_EQ(Map("d:\\new\\name.txt", 1), 0) << output;
    EXPECT_EQ(mapped, "d:/new/name.txt");
    EXPECT_TRUE(fs::is_directory(root / "drive" / "new"));
    // The offered path keeps its target prefix once.
    EXPECT_EQ(Map("out/renamed.txt", 1), 0);
    EXPECT_EQ(mapped, "out/renamed.txt");
    EXPECT_EQ(Map("other.txt", 1), 0);
    EXPECT_EQ(mapped, "out/other.txt");
    // A typed name is the user's: -f does not stop its folders.
    engineOptions.freshen = 1;
    EXPECT_EQ(Map("out/typed/x.txt", 1), 0);
    EXPECT_TRUE(fs::is_directory("out/typed"));
}

TEST_F(PathMapping, VolumeLabels)
{
    fs::create_directories(root / "drive");
    setenv("PEELBOX_DRIVES", ("d=" + (root / "drive").string()).c_str(), 1);
    // archive.currentInfo points to info, so the flag applies to every Map call below.
    info.flags = MEMBER_VOLUME_LABEL;
    ASSERT_EQ(SetTarget("d:/"), 0);

    // 78 means the label was passed over, and 3 that setting it was tried and failed. The result
    // therefore tells whether the option and the kind of drive let the label through.
    EXPECT_EQ(Map("MYDISK"), 78) << "no -$";
    engineOptions.volumeLabels = 1;
    EXPECT_EQ(Map("MYDISK"), 78) << "-$ on a fixed drive";
    // Set after the target directory and without a reset, so the kind of drive has to be looked up
    // again at each label for the result to change.
    setenv("PEELBOX_REMOVABLE_DRIVES", "d", 1);
    EXPECT_EQ(Map("MYDISK"), 3) << "-$ on a removable drive: the label cannot be set here";
    EXPECT_EQ(output,
              "Labelling drive d: MYDISK                \nError:  Unable to set volume label\n");
    // Drive d counts as fixed again, so the 3 below comes from the value 2 of the option and not
    // from the drive.
    unsetenv("PEELBOX_REMOVABLE_DRIVES");
    engineOptions.volumeLabels = 2;
    EXPECT_EQ(Map("MYDISK"), 3) << "-$$ on any drive";
    // A label never makes folders.
    EXPECT_EQ(Map("A/B"), 3);
    EXPECT_FALSE(fs::exists(root / "drive" / "A"));
    EXPECT_FALSE(fs::exists("A"));
}

struct ShortCase {
    const char* name;
    const char* component;
    const char* expected;
};

// A plain TEST, because ShortenComponent works on the text it is given and needs neither folders
// nor engine state.
TEST(ShortenComponent, EightThreeForms)
{
    // The base holds eight bytes and the extension three. In "Long_Folder_Name" the last
    // underscore acts as the dot, giving "Long_Fol" and "Nam", while "ab_cd" fits as it is and
    // keeps its underscore. In the UTF-8 row the base has nine bytes, so two characters of three
    // bytes stay, and the extension keeps one.
    const ShortCase cases[] = {
        {"underscore taken as the dot", "Long_Folder_Name", "Long_Fol.Nam"},
        {"extension cut to three", "readme.text", "readme.tex"},
        {"only the last dot stays", "a.b.c", "a_b.c"},
        {"leading dot keeps its placeholder", ".profile", "_.pro"},
        {"leading dot placeholder taken out by a later dot", ".a.b", "_a.b"},
        {"plus, equals become underscores", "x+y=z", "x_y_z"},
        {"comma, semicolon, brackets", "a,b;c[d]", "a_b_c_d_"},
        {"base cut to eight", "verylongname.html", "verylong.htm"},
        {"short name with underscore stays", "ab_cd", "ab_cd"},
        {"underscore as the dot when it keeps more", "abcdefghij_txt", "abcdefgh.txt"},
        {"no dot, no underscore: cut to eight", "abcdefghijkl", "abcdefgh"},
        {"lone dot gives nothing", ".", ""},
        {"two dots stay", "..", ".."},
        {"case is kept", "MixedCase.Txt", "MixedCas.Txt"},
        {"UTF-8 cut at whole characters",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.\xe3\x83\x86\xe3\x82\xad",
         "\xe6\x97\xa5\xe6\x9c\xac.\xe3\x83\x86"},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        char out[32];
        // The longest form has 8 + 1 + 3 = 12 bytes, so the filler reaches well past it and a byte
        // written too far shows up.
        std::memset(out, '#', sizeof out);
        char* end = out;
        // end is moved to just behind the form, and no closing zero is written, which is why the
        // result is read as the range from out to end.
        ShortenComponent(c.component, end);
        EXPECT_EQ(std::string(out, end), c.expected);
        EXPECT_EQ(end[0], '#') << "nothing written past the form";
    }
}

}  // namespace
