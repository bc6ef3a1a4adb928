// EngineRun in-process: how the command line after the archive argument splits into member
// patterns, "-x" exclusions and the "-D" target directory, the backslash rewrite, and the
// end-of-run notice to the progress dialog.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/engine_run.h"
#include "engine/shell_services.h"
#include "shell/console_shell.h"

namespace {

using Strings = std::vector<std::string>;

// Copies a list that ends with a null pointer, so it can be compared by value with the expected
// strings. A null list reads as empty, so no list and a list without entries count as the same.
Strings ListOf(char** list)
{
    Strings out;
    for (char** p = list; p && *p; ++p) out.emplace_back(*p);
    return out;
}

// Runs the engine inside the test process on a command line built by Run and captures its text.
// The parsed arguments stay in the global memberSelection, so a test reads them after Run and
// before the next Run, which resets the engine and replaces the strings.
class EngineRunTest : public ::testing::Test {
protected:
    std::string folder;
    std::string output;
    Strings storage;
    std::vector<char*> argv;

    void SetUp() override
    {
        // mkdtemp writes the unique ending over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/peelbox-run-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        folder = name;
        ResetEngineRun();
        SetOutputCapture(&output);
    }
    void TearDown() override
    {
        SetOutputCapture(nullptr);
        ResetEngineRun();
        std::string command = "rm -rf '" + folder + "'";
        ASSERT_EQ(0, std::system(command.c_str()));
    }

    // One run; the vector stays alive for the lists that point into it.
    int Run(const Strings& args)
    {
        // Resetting at the start, not at the end, leaves the finished run's state for the test to
        // look at.
        ResetEngineRun();
        output.clear();
        storage = args;
        storage.insert(storage.begin(), "peelbox");
        argv.clear();
        // Pointers are taken only once storage is complete: the insert above moves the strings,
        // and a short string may keep its characters inside the object, so pointers taken earlier
        // would go stale.
        for (std::string& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        return EngineRun(static_cast<int>(storage.size()), argv.data());
    }
};

TEST_F(EngineRunTest, SplitsMembersExclusionsAndTargetDirectory)
{
    struct Case {
        const char* name;
        Strings tail;  // after "-t none.zip"
        Strings members;
        // Stays 0 when no name is given, although the list then holds the pattern "*".
        int memberCount;
        Strings excludes;
        int excludeCount;
        // True only when there are neither names nor exclusions.
        bool selectAll;
        const char* message;
    };
    const Strings all = {"*"};
    // A leading -D takes the next argument, and names start after it. A -D that comes later ends
    // the names or exclusions, and what follows its directory is dropped. Once a -D has been
    // taken, another is an ordinary name, so -D d n1 -D n2 has three members. A second -x likewise
    // becomes an exclusion pattern.
    const Case cases[] = {
        {"archive alone", {}, all, 0, {}, 0, true, ""},
        {"two names", {"n1", "n2"}, {"n1", "n2"}, 2, {}, 0, false, ""},
        {"exclusions only", {"-x", "e1", "e2"}, all, 0, {"e1", "e2"}, 2, false, ""},
        {"names then exclusions", {"n1", "-x", "e1"}, {"n1"}, 1, {"e1"}, 1, false, ""},
        {"leading -D alone",
         {"-D", "d"},
         all,
         0,
         {},
         0,
         true,
         "Caution:  Not extracting; -D ignored\n"},
        {"leading -D, then names", {"-D", "d", "n1", "n2"}, {"n1", "n2"}, 2, {}, 0, false, ""},
        {"a name after a later -D is dropped",
         {"n1", "-D", "d", "n2"},
         {"n1"},
         1,
         {},
         0,
         false,
         ""},
        {"final -D without a directory",
         {"n1", "-D"},
         {"n1"},
         1,
         {},
         0,
         false,
         "Error:  Must specify directory to which to extract with -D option\n"},
        {"-x right after a leading -D", {"-D", "d", "-x", "e1"}, all, 0, {"e1"}, 1, false, ""},
        {"a first -D ends the exclusions",
         {"-x", "e1", "-D", "d", "e2"},
         all,
         0,
         {"e1"},
         1,
         false,
         ""},
        {"a second -D is a name",
         {"-D", "d", "n1", "-D", "n2"},
         {"n1", "-D", "n2"},
         3,
         {},
         0,
         false,
         ""},
        {"after -x, -x is a pattern",
         {"-x", "e1", "-x", "e2"},
         all,
         0,
         {"e1", "-x", "e2"},
         3,
         false,
         ""},
        {"names, exclusions, -D: what follows is dropped",
         {"n1", "-x", "e1", "-D", "d", "n2"},
         {"n1"},
         1,
         {"e1"},
         1,
         false,
         ""},
        {"text after -D in the same argument is ignored",
         {"-Dxyz", "d", "n1"},
         {"n1"},
         1,
         {},
         0,
         false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strings args = {"-t", folder + "/none.zip"};
        args.insert(args.end(), c.tail.begin(), c.tail.end());
        // The archive does not exist, so the run ends with PK_NOZIP, but the arguments have been
        // split by then and can be checked without a real archive.
        EXPECT_EQ(PK_NOZIP, Run(args));
        const MemberSelection& sel = memberSelection;
        EXPECT_EQ(c.members, ListOf(sel.memberNames));
        EXPECT_EQ(c.memberCount, sel.memberCount);
        EXPECT_EQ(c.excludes, ListOf(sel.excludeNames));
        EXPECT_EQ(c.excludeCount, sel.excludeCount);
        EXPECT_EQ(c.selectAll, sel.selectAll);
        EXPECT_STREQ("", sel.handoffDir);  // only kept when extracting
        // Position 0 means the output begins with the message, ahead of anything else the run
        // prints.
        EXPECT_EQ(0u, output.find(c.message));
    }
}

TEST_F(EngineRunTest, BackslashesOfTheArchiveArgumentAndTailBecomeSlashes)
{
    EXPECT_EQ(PK_NOZIP, Run({"-t", "no\\such\\dir.zip", "a\\b"}));
    EXPECT_STREQ("no/such/dir.zip", memberSelection.archiveArg);
    EXPECT_EQ(Strings{"a/b"}, ListOf(memberSelection.memberNames));
}

TEST_F(EngineRunTest, TargetDirectoryIsKeptWhenExtractingAndRefusedWhenTooLong)
{
    const std::string target = folder + "/out";
    // The result is not checked, since the archive is missing; what counts is that -D was kept.
    Run({"-o", folder + "/none.zip", "-D", target});
    EXPECT_EQ(target, memberSelection.handoffDir);

    // The x part alone is as long as HANDOFF_DIR_SIZE, so the name is too long whatever the
    // temporary folder is called.
    const std::string tooLong = folder + "/" + std::string(HANDOFF_DIR_SIZE, 'x');
    EXPECT_EQ(PK_PARAM, Run({"-o", folder + "/none.zip", "-D", tooLong}));
    EXPECT_NE(std::string::npos, output.find("Error:  Target directory name too long"));
    EXPECT_STREQ("", memberSelection.handoffDir);
    EXPECT_NE(0, access(tooLong.c_str(), F_OK));
}

TEST_F(EngineRunTest, EndOfRunNoticeReachesTheProgressDialog)
{
    const std::string path = folder + "/empty.zip";
    // A zip end record without a comment has 22 bytes. The initializer sets its four-byte
    // signature and zeros the rest, which makes an archive with no entries.
    const char end[22] = {'P', 'K', 5, 6};
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the run opens the file.
    std::ofstream(path, std::ios::binary).write(end, sizeof end);
    SetWindowStates(true, true, true);
    ASSERT_TRUE(ProgressDialogExists());
    EXPECT_EQ(PK_WARN, Run({"-t", path}));
    EXPECT_EQ(path, ProgressItemText(PROGRESS_ARCHIVE_LINE));
    EXPECT_EQ("Processing Completed", ProgressItemText(PROGRESS_GROUP_TEXT));
    // The ampersand marks the next letter, v, as the button's access key and is part of the stored
    // text.
    EXPECT_EQ("Re&view", ProgressItemText(PROGRESS_BUTTON));
    EXPECT_EQ(100, progressState);
    // The run's buffers are gone.
    EXPECT_EQ(nullptr, archive.buffer);
    EXPECT_EQ(nullptr, archive.outputBuffer);
}

}  // namespace
