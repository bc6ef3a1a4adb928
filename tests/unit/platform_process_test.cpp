// Starting programs through the platform layer: the Win32 command-line splitter, quoting that
// gives every argument back unchanged, and WinExec's search, failure codes, argument passing
// and standard streams.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/command_line.h"
#include "platform/win32.h"
#include "unit/platform_test_support.h"

using platform_test::ReadText;
using platform_test::ScopedCwd;
using platform_test::ScopedEnv;
using platform_test::TempFolder;
using platform_test::WriteText;

namespace {

using Args = std::vector<std::string>;

// The first word follows the same rules as the rest; no program name is treated apart. An empty
// line, blanks or a null pointer give no arguments at all, while a pair of quotes gives one empty
// argument.
TEST(SplitCommandLine, FollowsTheWin32Rules)
{
    struct Row {
        const char* name;
        const char* line;
        Args expected;
    } rows[] = {
        {"blanks separate", "a b  c", {"a", "b", "c"}},
        {"leading and trailing blanks skipped", "  \tlead tail \t", {"lead", "tail"}},
        {"tab separates", "a\tb", {"a", "b"}},
        {"quotes keep blanks", "\"a b\" c", {"a b", "c"}},
        {"quotes inside an argument", "x\"y z\"w", {"xy zw"}},
        {"empty quotes are an empty argument", "\"\"", {""}},
        {"empty argument between others", "a \"\" b", {"a", "", "b"}},
        {"backslashes not before a quote are literal", "a\\b\\\\c", {"a\\b\\\\c"}},
        {"escaped quote", "a\\\"b", {"a\"b"}},
        {"2n backslashes then a quote toggle", "\"a\\\\\" b", {"a\\", "b"}},
        {"2n+1 backslashes then a literal quote", "a\\\\\\\"b", {"a\\\"b"}},
        {"escaped quote inside quotes", "\"say \\\"hi\\\"\"", {"say \"hi\""}},
        {"unterminated quote runs to the end", "\"open end", {"open end"}},
        {"trailing backslashes", "a\\\\", {"a\\\\"}},
        {"leading dash is an ordinary argument", "-x \"-y\"", {"-x", "-y"}},
        {"empty line", "", {}},
        {"only blanks", "   ", {}},
        {"null line", nullptr, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SplitCommandLine(row.line), row.expected);
    }
}

// Quoting is judged only by what SplitCommandLine gives back, so the exact quoted text may change
// as long as the pair agrees.
TEST(QuoteArgument, GivesEveryArgumentBackUnchanged)
{
    const Args arguments = {
        "",
        "plain",
        "with blank",
        "two  blanks",
        "tab\tin",
        "quote\"in",
        "\"",
        "\"\"",
        "trail\\",
        "trail\\\\",
        "back\\slash",
        "\\\"",
        "a\\\\\"b",
        "-leading",
        "c:/dir/file name.txt",
        "\\",
        "x\"\\y\\\"z",
    };
    // QuoteArgument appends to the text already in the buffer, so the buffer must hold a
    // terminated string first.
    char line[2048] = "prog";
    for (const std::string& arg : arguments) {
        // QuoteArgument adds no separator; without this blank, neighbouring arguments would run
        // together into one.
        std::strcat(line, " ");
        ASSERT_TRUE(QuoteArgument(arg.c_str(), line, sizeof(line)));
    }
    Args expected = {"prog"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(SplitCommandLine(line), expected);
    // Each argument is also tried alone, as the first word of a line, which names the one that
    // breaks.
    for (const std::string& arg : arguments) {
        SCOPED_TRACE(arg);
        char one[256] = "";
        ASSERT_TRUE(QuoteArgument(arg.c_str(), one, sizeof(one)));
        EXPECT_EQ(SplitCommandLine(one), Args{arg});
    }
}

TEST(QuoteArgument, FailsWhenItDoesNotFit)
{
    char exact[8] = "ab";  // "ab" + "\"x y\"" is 7 characters and the terminator
    EXPECT_TRUE(QuoteArgument("x y", exact, sizeof(exact)));
    EXPECT_STREQ(exact, "ab\"x y\"");
    // One byte less than the 8 needed: the call has to notice this before it changes anything.
    char small[7] = "ab";
    EXPECT_FALSE(QuoteArgument("x y", small, sizeof(small)));
    EXPECT_STREQ(small, "ab") << "left unchanged";
    // With no terminator within the given size there is no end to append to, so the call must give
    // up without looking past the third byte.
    char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_FALSE(QuoteArgument("x", unterminated, sizeof(unterminated)));
}

// Waits for a file that a started program writes last; generous, it only bounds a failure.
bool WaitForFile(const std::string& path)
{
    // 1000 rounds of 10 ms, so a file that never comes costs about 10 seconds.
    for (int i = 0; i < 1000; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void WriteScript(const std::string& path, const std::string& body, mode_t mode = 0755)
{
    WriteText(path, body);
    // The mode is set after writing, because chmod is not narrowed by the umask as creating a file
    // is.
    chmod(path.c_str(), mode);
}

// Writes each argument after the first as "[arg]" lines to <first>, what standard input gave
// to <first>.stdin, and where standard output and error lead to <first>.fd1 and .fd2.
const char* const RECORDER =
    "#!/bin/sh\n"
    "exec 3>&1 4>&2\n"
    "out=\"$1\"; shift\n"
    "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$out.tmp\"\n"
    "cat > \"$out.stdin\"\n"
    "readlink /proc/self/fd/3 > \"$out.fd1\"\n"
    "readlink /proc/self/fd/4 > \"$out.fd2\"\n"
    "mv \"$out.tmp\" \"$out\"\n";

// Replaces our standard streams for one call: input a pipe holding text, output a file, error
// a pipe. A started program that inherited any of them would show it.
struct ScopedStreams {
    int saved[3];
    // The value -1 means no pipe was made; closing it in the destructor then fails without effect.
    int errorPipe[2] = {-1, -1};
    explicit ScopedStreams(const std::string& outputFile)
    {
        for (int fd = 0; fd < 3; ++fd) saved[fd] = dup(fd);
        int input[2];
        if (pipe(input) == 0) {
            // The five bytes fit in the pipe, so the write does not wait for a reader. A program
            // that inherited this input would copy them to its .stdin file.
            ssize_t ignored = write(input[1], "leak\n", 5);
            (void)ignored;
            // With the writing end closed, a reader gets the text and then end of file instead of
            // waiting forever.
            close(input[1]);
            dup2(input[0], 0);
            close(input[0]);
        }
        int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output, 1);
        close(output);
        // An inherited error stream would show up in .fd2 as a pipe and not as /dev/null.
        if (pipe(errorPipe) == 0) dup2(errorPipe[1], 2);
    }
    ~ScopedStreams()
    {
        // dup2 closes the swapped stream and puts the saved one back in a single step; the saved
        // copy is then no longer needed.
        for (int fd = 0; fd < 3; ++fd) {
            dup2(saved[fd], fd);
            close(saved[fd]);
        }
        close(errorPipe[0]);
        close(errorPipe[1]);
    }
};

struct ExecTree : ::testing::Test {
    TempFolder temp;
    void SetUp() override
    {
        ASSERT_FALSE(temp.path.empty());
        std::filesystem::create_directory(temp / "bin");
        std::filesystem::create_directory(temp / "cwd");
        WriteScript(temp / "bin/recorder", RECORDER);
    }
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns a string.
    std::string Quoted(const std::string& arg)
    {
        char out[1024] = "";
        EXPECT_TRUE(QuoteArgument(arg.c_str(), out, sizeof(out)));
        return out;
    }
};

TEST_F(ExecTree, PassesArgumentsExactlyAndGivesNullStreams)
{
    const std::string record = temp / "record";
    const Args arguments = {"he said \"hi\"", "two  blanks",      "back\\slash\\", "",
                            "-leading",       "c:/not/translated"};
    // The recorder takes its first argument as the file to write and records only the ones after
    // it.
    std::string line = Quoted(temp / "bin/recorder") + " " + Quoted(record);
    for (const std::string& arg : arguments) line += " " + Quoted(arg);
    // Declared outside the block so that it is checked after the streams are back; a failure
    // message printed inside would go to the swapped output file.
    UINT code;
    {
        ScopedStreams swapped(temp / "our-stdout");
        code = WinExec(line.c_str(), SW_SHOWNORMAL);
    }
    // Win32 counts any result above 31 as success; this layer gives 33.
    ASSERT_EQ(code, 33u);
    // The recorder moves the record into place as its last step, so once it exists the .stdin,
    // .fd1 and .fd2 files are complete too.
    ASSERT_TRUE(WaitForFile(record));
    std::string expected;
    for (const std::string& arg : arguments) expected += "[" + arg + "]\n";
    EXPECT_EQ(ReadText(record), expected);
    EXPECT_EQ(ReadText(record + ".stdin"), "") << "standard input reads end of file";
    EXPECT_EQ(ReadText(record + ".fd1"), "/dev/null\n");
    EXPECT_EQ(ReadText(record + ".fd2"), "/dev/null\n") << "our error stream was a pipe";
    // The program is not our child: nothing is left to reap, no zombie can stay
    int status;
    errno = 0;
    // Asking for any child and getting ECHILD means the process has none, running or ended. It
    // also means that no other test in this process may leave one behind.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ExecTree, BareNamesAreSearchedOnPathButNeverInTheCurrentFolder)
{
    WriteScript(temp / "cwd/planted", RECORDER);
    std::filesystem::create_directory(temp / "cwd/rel");
    WriteScript(temp / "cwd/rel/relative", RECORDER);
    const char* systemPath = std::getenv("PATH");
    // The first three entries, ".", an empty one and "rel", all lead into the current folder and
    // must be passed over; T/bin comes after them. The system's own folders stay on the list
    // because the recorder needs cat, readlink and mv.
    ScopedEnv path("PATH", ".::rel:" + (temp / "bin") + ":" + (systemPath ? systemPath : ""));
    ScopedCwd here(temp / "cwd");
    const std::string record = temp / "found";
    EXPECT_EQ(WinExec((" recorder " + Quoted(record) + " x").c_str(), SW_SHOW), 33u)
        << "a leading blank is skipped";
    ASSERT_TRUE(WaitForFile(record));
    EXPECT_EQ(ReadText(record), "[x]\n");
    // "planted" could be found only through "." or the empty entry, and "relative" only through
    // "rel", so code 2, file not found, shows that those entries were skipped.
    EXPECT_EQ(WinExec(("planted " + Quoted(temp / "no")).c_str(), SW_SHOW), 2u);
    EXPECT_EQ(WinExec(("relative " + Quoted(temp / "no")).c_str(), SW_SHOW), 2u);
    EXPECT_EQ(WinExec(("./planted " + Quoted(temp / "here")).c_str(), SW_SHOW), 33u)
        << "a name with a folder is taken as given";
    // Waiting also keeps the temporary folder in place until the recorder has written its last
    // file.
    EXPECT_TRUE(WaitForFile(temp / "here"));
}

// The codes are Win32 error numbers: 2 file not found, 3 path not found, 5 access denied, 11 bad
// format. A missing file in an existing folder gives 2; a missing folder or an unmapped letter
// gives 3.
TEST_F(ExecTree, FailuresComeBackAsWinExecCodes)
{
    WriteScript(temp / "bin/not-executable", RECORDER, 0644);
    // The file may be executed but has neither a "#!" line nor a known program format. Code 11
    // also rules out handing it to a shell, as execvp does in this case.
    WriteText(temp / "bin/garbage", "\x01\x02\x03 not a program\n");
    chmod((temp / "bin/garbage").c_str(), 0755);
    // Here d: is the temporary folder itself, so "d:/bin/recorder" is the script that SetUp wrote.
    ScopedEnv drives("PEELBOX_DRIVES", "d=" + temp.path);
    struct Row {
        const char* name;
        std::string line;
        UINT code;
    } rows[] = {
        {"missing bare name", "peelbox-no-such-program-here", 2},
        {"missing file", Quoted(temp / "bin/none"), 2},
        {"missing folder", Quoted(temp / "nofolder/prog"), 3},
        {"unmapped drive", "q:/prog", 3},
        {"not executable", Quoted(temp / "bin/not-executable"), 5},
        {"a folder", Quoted(temp / "bin"), 5},
        {"no program format", Quoted(temp / "bin/garbage"), 11},
        {"empty line", "", 2},
        {"drive form that exists", "d:/bin/recorder " + Quoted(temp / "drive"), 33},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WinExec(row.line.c_str(), SW_SHOWNORMAL), row.code);
    }
    // The last row really starts the recorder, so the test waits for its record before the folder
    // goes away.
    EXPECT_TRUE(WaitForFile(temp / "drive"));
}

}  // namespace
