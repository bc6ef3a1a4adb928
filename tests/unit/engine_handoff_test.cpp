// The execution module's command line: five arguments that come back unchanged when the line is
// split by the rules the program start uses, whatever the names hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/archive_state.h"
#include "engine/engine_run.h"
#include "engine/member_loop.h"
#include "platform/command_line.h"

namespace {

// Builds command lines with BuildHandoffCommand and takes them apart again with SplitCommandLine,
// so quoting is judged by the round trip and not by the exact text of the line. The archive name
// and the handoff folder reach the builder through the globals archive and memberSelection, while
// the action letter and the output path are passed as arguments. A second test offers too small a
// buffer and wants a refusal. Both tests reset the archive name at the end, because it points into
// their local storage.
struct HandoffCase {
    const char* name;
    char action;
    const char* outputPath;
    const char* archiveName;
    const char* handoffDir;
    std::vector<std::string> expected;  // the arguments after the program
};

TEST(BuildHandoffCommand, NoNameAddsOrChangesAnArgument)
{
    // The output path -rx. is the one input that comes back altered: as ./-rx. it names the same
    // file but no longer starts with a dash. An empty folder must still come back as an empty
    // argument, or the one after it would move up.
    const HandoffCase cases[] = {
        {"plain names",
         'o',
         "out/a.txt",
         "arch.zip",
         "out",
         {"-o", "out/a.txt", "arch.zip", "out", ""}},
        {"view letter, no target",
         'v',
         "a.txt",
         "arch.zip",
         "",
         {"-v", "a.txt", "arch.zip", "", ""}},
        {"member named like an option",
         'o',
         "-rx.",
         "arch.zip",
         "",
         {"-o", "./-rx.", "arch.zip", "", ""}},
        {"double quote in the archive name",
         'p',
         "a.txt",
         "my \"run\".zip",
         "",
         {"-p", "a.txt", "my \"run\".zip", "", ""}},
        {"quote and blanks that try to add arguments",
         'o',
         "a.txt",
         "x\" \"-evil\" \"y.zip",
         "",
         {"-o", "a.txt", "x\" \"-evil\" \"y.zip", "", ""}},
        {"backslashes before a quote and at the end",
         'o',
         "dir\\\\a\\",
         "a\\\"b.zip",
         "t\\",
         {"-o", "dir\\\\a\\", "a\\\"b.zip", "t\\", ""}},
        {"blanks in every name",
         'o',
         "a b.txt",
         "c d.zip",
         "e f",
         {"-o", "a b.txt", "c d.zip", "e f", ""}},
    };
    for (const HandoffCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The + 1 takes the terminating NUL along, so name.data() is a complete C string.
        std::vector<char> name(c.archiveName, c.archiveName + std::strlen(c.archiveName) + 1);
        archive.archiveName = name.data();
        std::snprintf(memberSelection.handoffDir, sizeof memberSelection.handoffDir, "%s",
                      c.handoffDir);
        char line[4096];
        ASSERT_TRUE(BuildHandoffCommand(c.action, c.outputPath, line, sizeof line));
        std::vector<std::string> split = SplitCommandLine(line);
        // Has to stop the test: split[0] and begin() + 1 below need at least one element.
        ASSERT_FALSE(split.empty());
        EXPECT_EQ(split[0], "ovexec32");
        EXPECT_EQ(std::vector<std::string>(split.begin() + 1, split.end()), c.expected) << line;
    }
    archive.archiveName = nullptr;
    memberSelection.handoffDir[0] = '\0';
}

TEST(BuildHandoffCommand, RefusesALineThatDoesNotFit)
{
    char name[] = "arch.zip";
    archive.archiveName = name;
    // Too small under any quoting: the output path alone has 22 characters.
    char line[16];
    EXPECT_FALSE(BuildHandoffCommand('o', "a-rather-long-name.txt", line, sizeof line));
    archive.archiveName = nullptr;
}

}  // namespace
