// The shell's associations on a desktop of the test's own (XDG folders with a MIME glob file,
// mimeapps lists and desktop entries): FindExecutableA's choice of application, the Exec line of
// a desktop entry with its field codes filled, the terminal emulator, and ShellExecuteExA for
// programs, documents and printing. No real desktop program is ever found or started.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process_internal.h"
#include "platform/winshell.h"
#include "unit/platform_test_support.h"

using platform_test::ReadText;
using platform_test::ScopedEnv;
using platform_test::TempFolder;
using platform_test::WriteText;

namespace {

using Args = std::vector<std::string>;

// A desktop of the test's own: every XDG folder, HOME and PATH inside the temporary folder.
struct TestDesktop : ::testing::Test {
    // Must stay the first member: the variables below are built from its path when the fixture is
    // constructed, and they are destroyed before the folder is.
    TempFolder tmp;
    ScopedEnv home{"HOME", tmp / "home"};
    ScopedEnv dataHome{"XDG_DATA_HOME", tmp / "data"};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", tmp / "sysdata"};
    ScopedEnv configHome{"XDG_CONFIG_HOME", tmp / "config"};
    ScopedEnv configDirs{"XDG_CONFIG_DIRS", tmp / "sysconfig"};
    // Only the programs a test puts in bin can be found by name. The scripts run all the same,
    // because they start with /bin/sh by full path and use commands that are built into the shell.
    ScopedEnv path{"PATH", tmp / "bin"};
    // Unset, since this variable can bring in mimeapps lists for a particular desktop and so
    // change which application is chosen.
    ScopedEnv desktop{"XDG_CURRENT_DESKTOP", std::nullopt};
    // Unset so that the terminal chosen on the tester's machine does not decide the result.
    ScopedEnv terminal{"TERMINAL", std::nullopt};

    void SetUp() override
    {
        // Parents stand before their sub-folders in the list, because mkdir makes one level at a
        // time.
        for (const char* folder :
             {"home", "data", "data/mime", "data/applications", "sysdata", "sysdata/mime",
              "sysdata/applications", "config", "sysconfig", "bin", "work"}) {
            mkdir((tmp / folder).c_str(), 0755);
        }
        // The higher weight wins when several globs match: "special.txt" at 60 beats "*.txt" at
        // 50, and "*.h*" at 80 beats the more exact "*.hv". The flag "cs" makes "*.CS" match in
        // that case only.
        WriteText(tmp / "data/mime/globs2",
                  "# weight:type:glob\n"
                  "50:text/plain:*.txt\n"
                  "50:text/x-log:*.log\n"
                  "60:text/x-special:special.txt\n"
                  "50:image/png:*.png\n"
                  "50:text/x-case:*.CS:cs\n"
                  "80:application/x-heavy:*.h*\n"
                  "50:text/x-heavy-looser:*.hv\n");
        // The derived type comes first and its parent second.
        WriteText(tmp / "data/mime/subclasses", "text/x-derived text/x-log\n");
        // Adds a rule by writing the whole file again. ReadText runs before WriteText is entered,
        // so the rules above are still there to be read.
        WriteText(tmp / "data/mime/globs2",
                  ReadText(tmp / "data/mime/globs2") + "50:text/x-derived:*.drv\n");
    }
    // Puts a script in bin, the only folder on PATH, and returns its full path. A second call with
    // the same name replaces the program, which other tests use to give it a new body.
    std::string Program(const std::string& name, const std::string& body = "exit 0\n")
    {
        std::string file = tmp / ("bin/" + name);
        WriteText(file, "#!/bin/sh\n" + body);
        chmod(file.c_str(), 0755);
        return file;
    }
    // Writes a desktop entry with the usual heading and adds the given lines. The returned path is
    // what FindExecutableA is expected to report, since here the entry itself stands for the
    // application.
    std::string Entry(const std::string& id, const std::string& body,
                      const char* folder = "data/applications")
    {
        std::string file = tmp / (std::string(folder) + "/" + id);
        WriteText(file, "[Desktop Entry]\nType=Application\nName=Test\n" + body);
        return file;
    }
    std::string File(const std::string& name)
    {
        std::string file = tmp / ("work/" + name);
        WriteText(file, "content");
        return file;
    }
    // Turns both outcomes into one string so that a table can compare them. A result above 32
    // means success and the path is returned; anything else is an error code, shown as "<31>" for
    // no association or "<2>" for a missing file.
    std::string Found(const std::string& file)
    {
        char result[MAX_PATH];
        HINSTANCE got = FindExecutableA(file.c_str(), "", result);
        return reinterpret_cast<intptr_t>(got) > 32
                   ? result
                   : "<" + std::to_string(reinterpret_cast<intptr_t>(got)) + ">";
    }
};

TEST_F(TestDesktop, FindExecutableChoosesTheDefaultApplication)
{
    Program("app");
    std::string first = Entry("first.desktop", "Exec=app %f\nMimeType=text/plain;image/png;\n");
    std::string second = Entry("second.desktop", "Exec=app %f\nMimeType=text/plain;\n");
    std::string sub = Entry("vendor-sub.desktop", "Exec=app\n");
    mkdir((tmp / "data/applications/vendor").c_str(), 0755);
    std::string nested = Entry("sub.desktop", "Exec=app %F\n", "data/applications/vendor");
    // Removes the plain file with this id, so "vendor-sub.desktop" can be found only as
    // sub.desktop in the folder vendor, where the dash stands for the folder separator.
    unlink(sub.c_str());
    Entry("hidden.desktop", "Exec=app\nHidden=true\n");
    Entry("tryexec.desktop", "Exec=app\nTryExec=not-installed\n");
    std::string system =
        Entry("system.desktop", "Exec=app\nMimeType=text/x-log;\n", "sysdata/applications");
    // The user's list comes before the one in sysdata. For text/plain its first choice does not
    // exist, so the second is taken, although the system list names first.desktop. Its removal of
    // system.desktop also holds against the system list, which adds the same association.
    WriteText(tmp / "config/mimeapps.list",
              "[Default Applications]\n"
              "text/plain=missing.desktop;second.desktop;\n"
              "text/x-special=hidden.desktop;tryexec.desktop;vendor-sub.desktop\n"
              "[Added Associations]\n"
              "image/png=first.desktop;\n"
              "[Removed Associations]\n"
              "text/x-log=system.desktop;\n");
    WriteText(tmp / "sysdata/applications/mimeapps.list",
              "[Default Applications]\ntext/plain=first.desktop;\n[Added "
              "Associations]\ntext/x-log=system.desktop;\n");
    // The file d.drv shows the whole chain: text/x-derived has no application, its parent
    // text/x-log has lost its own, and as a text type it ends at text/plain, which second.desktop
    // handles. For f.hv the heavier glob gives an application type, which has no such fallback, so
    // the result is 31.
    struct Row {
        const char* name;
        std::string file;
        std::string expected;
    } rows[] = {
        {"first usable default of the first list", File("a.txt"), second},
        {"literal glob over the suffix; hidden and TryExec entries skipped; id with a sub-folder",
         File("special.txt"), nested},
        {"added association", File("b.png"), first},
        {"removed association: a text type falls back to text/plain", File("c.log"), second},
        {"parent type from the subclasses file", File("d.drv"), second},
        {"case-sensitive glob does not match another case", File("e.cs"), "<31>"},
        {"heavier glob wins, but nothing handles its type", File("f.hv"), "<31>"},
        {"suffix matching ignores case", File("G.TXT"), second},
        {"no type at all", File("noext"), "<31>"},
        {"missing file", tmp / "work/missing.txt", "<2>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Found(row.file), row.expected);
    }
    std::string plain;
    // Asks by type, without a file. The result goes into the second argument, and the return value
    // tells whether an application was found.
    ASSERT_TRUE(layer::FindMimeApplication("text/plain", plain));
    EXPECT_EQ(plain, second);
    EXPECT_FALSE(layer::FindMimeApplication("video/x-none", plain));
    (void)system;
}

TEST_F(TestDesktop, AnExecutableFileIsNotItsOwnProgram)
{
    Program("app");
    std::string editor = Entry("editor.desktop", "Exec=app %f\nMimeType=text/plain;\n");
    std::string file = File("script.txt");
    chmod(file.c_str(), 0755);  // as on a file system that marks every file executable
    // The execute bit must not make a document its own program; the type from its name still
    // decides.
    EXPECT_EQ(Found(file), editor);
}

TEST_F(TestDesktop, ExecLineWithFieldCodes)
{
    std::string app = Program("app");
    // Stands in bin so that the wrapper row finds "env" on the test's PATH. The wrapper is then
    // the program, and "app" is just one of its arguments.
    Program("env");
    // These files do not exist. DesktopEntryCommand builds a command here without opening or
    // starting anything.
    std::string files[] = {"/w/one file.txt", "/w/two.txt"};
    // Arguments as the program sees them (its name as written first); the program is found on
    // PATH.
    struct Row {
        const char* name;
        // The text as it stands in the file, which is unescaped twice: first as a desktop entry
        // string, then by the quoting rules of Exec. Eight backslashes in the source are four in
        // the file, two after the first pass and one in the argument. "\s" becomes a blank in the
        // first pass, so outside quotes it separates two arguments.
        std::string exec;
        // The first argument is the name as written in Exec, while the program is the full path
        // found for it. Without a file code in the line, the files are added at the end.
        Args expected;
        std::string program;
    } rows[] = {
        {"%f: the first file", "app --x %f", {"app", "--x", files[0]}, app},
        {"%F: every file", "app %F --end", {"app", files[0], files[1], "--end"}, app},
        {"%u and %U as %f and %F", "app %u", {"app", files[0]}, app},
        {"%U", "app %U", {"app", files[0], files[1]}, app},
        {"wrapper launcher keeps its arguments",
         "env FOO=1 app %f",
         {"env", "FOO=1", "app", files[0]},
         tmp / "bin/env"},
        {"%i gives the icon option", "app %i %f", {"app", "--icon", "peel", files[0]}, app},
        {"%c the name, %k the entry, %% a percent; no file code: files appended",
         "app --title=%c %k 100%%",
         {"app", "--title=Test Name", tmp / "data/applications/e.desktop", "100%", files[0],
          files[1]},
         app},
        {"deprecated codes dropped", "app %d %D %n %N %v %m %f", {"app", files[0]}, app},
        {"code inside an argument", "app --file=%f", {"app", "--file=" + files[0]}, app},
        {"quoted argument with a blank",
         "app \"two words\" %f",
         {"app", "two words", files[0]},
         app},
        {"escapes inside quotes",
         "app \"a \\\\\"q\\\\\" \\\\$HOME \\\\\\\\\" %f",
         {"app", "a \"q\" $HOME \\", files[0]},
         app},
        {"string escape \\s is a blank, which separates",
         "app a\\sb %f",
         {"app", "a", "b", files[0]},
         app},
        {"absolute program path", app + " %f", {app, files[0]}, app},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string entry = tmp / "data/applications/e.desktop";
        WriteText(entry, "[Desktop Entry]\nType=Application\nName=Test Name\nIcon=peel\nExec=" +
                             row.exec + "\n");
        // The entry has no Path line, so the working directory passed in has to come back
        // unchanged.
        std::string program, workDir = "/keep";
        Args args;
        ASSERT_EQ(layer::DesktopEntryCommand(entry, {files[0], files[1]}, program, args, workDir),
                  0u);
        EXPECT_EQ(args, row.expected);
        EXPECT_EQ(program, row.program);
        EXPECT_EQ(workDir, "/keep");
    }
    std::string entry = tmp / "data/applications/e.desktop";
    WriteText(entry, "[Desktop Entry]\nType=Application\nExec=not-installed %f\n");
    std::string program, workDir;
    Args args;
    // The error code is returned directly, with 0 for success, so there is no last error to read.
    EXPECT_EQ(layer::DesktopEntryCommand(entry, {files[0]}, program, args, workDir),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(TestDesktop, TerminalEntriesRunInTheTerminalEmulator)
{
    std::string tool = Program("tool");
    std::string entry = Entry("tool.desktop", "Exec=tool %f\nTerminal=true\nPath=/srv\n");
    // The order of the rows matters: x-terminal-emulator is installed by the second row and stays,
    // so the row without a terminal has to come first.
    struct Row {
        const char* name;
        const char* terminalVariable;
        // Installs x-terminal-emulator for the row, and also tells the check below that a terminal
        // is expected to be the program.
        bool alternative;
        Args expected;
    } rows[] = {
        {"no terminal emulator: the program alone", nullptr, false, {"tool", "/f"}},
        {"x-terminal-emulator on PATH",
         nullptr,
         true,
         {tmp / "bin/x-terminal-emulator", "-e", tool, "/f"}},
        {"$TERMINAL first", "my-term", true, {tmp / "bin/my-term", "-e", tool, "/f"}},
    };
    // Installed before the first row, which shows that a terminal on PATH is not used unless
    // TERMINAL names it.
    Program("my-term");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.alternative) Program("x-terminal-emulator");
        // A null pointer must become an empty optional, which unsets the variable; a std::string
        // cannot be made from null.
        ScopedEnv named("TERMINAL", row.terminalVariable
                                        ? std::optional<std::string>(row.terminalVariable)
                                        : std::nullopt);
        std::string program, workDir;
        Args args;
        ASSERT_EQ(layer::DesktopEntryCommand(entry, {"/f"}, program, args, workDir), 0u);
        EXPECT_EQ(args, row.expected);
        // Without a terminal the program is the tool itself. With one, the terminal is started and
        // the tool follows "-e" by its full path.
        EXPECT_EQ(program, row.alternative ? row.expected[0] : tool);
        EXPECT_EQ(workDir, "/srv") << "the entry's own working directory";
    }
}

// Starts through the shell and waits; the recorded arguments, or "" when nothing ran.
struct ShellRun {
    BOOL ok = FALSE;
    // The hInstApp value of the call: 42 in the rows that succeed, otherwise an error code of 32
    // or less.
    intptr_t instance = 0;
    DWORD error = 0;
};
ShellRun RunShell(const char* verb, const std::string& file, const char* parameters,
                  const char* directory = "")
{
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    // The first flag asks for the process handle, which this function then has to close; the
    // second keeps error windows from appearing during a test.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters;
    info.lpDirectory = directory;
    info.nShow = SW_SHOW;
    ShellRun run;
    run.ok = ShellExecuteExA(&info);
    run.error = run.ok ? 0 : GetLastError();
    run.instance = reinterpret_cast<intptr_t>(info.hInstApp);
    if (run.ok) {
        EXPECT_NE(info.hProcess, nullptr);
        // Waiting here makes sure that the program has finished its record before the caller reads
        // it.
        WaitForSingleObject(info.hProcess, 10000);
        CloseHandle(info.hProcess);
    }
    return run;
}

TEST_F(TestDesktop, ShellStartsProgramsDocumentsAndPrinting)
{
    std::string record = tmp / "record";
    // Records "$0" as well, so each row can tell which program ran, not only what it was given.
    std::string body = "printf '%s\\0' \"$0\" \"$@\" > '" + record + "'\n";
    std::string recorder = Program("recorder", body);
    std::string editor = Entry("editor.desktop", "Exec=recorder --edit %f\nMimeType=text/plain;\n");
    std::string document = File("my doc.txt");
    // Reads the record and deletes it, so a row in which nothing starts cannot see the arguments
    // of the row before.
    auto Recorded = [&]() {
        std::string text = ReadText(record);
        unlink(record.c_str());
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', start)) {
            parts.push_back(text.substr(start, at - start));
            start = at + 1;
        }
        return parts;
    };
    struct Row {
        const char* name;
        const char* verb;
        std::string file;
        const char* parameters;
        // Whether the print utility is installed for the row. The table mixes both cases, so the
        // loop installs or removes it each time.
        bool lp;
        bool ok;
        intptr_t instance;
        DWORD error;
        // For a document the parameters are dropped: "ignored" does not arrive. When printing,
        // "--" stands before the file, so a name that begins with a dash is not read as an option.
        Args expected;
    } rows[] = {
        {"desktop entry as the program, quoted",
         "open",
         "\"" + editor + "\"",
         "\"/x/a b.txt\"",
         false,
         true,
         42,
         0,
         {recorder, "--edit", "/x/a b.txt"}},
        {"bare program name with parameters",
         "",
         "recorder",
         "one \"two three\"",
         false,
         true,
         42,
         0,
         {recorder, "one", "two three"}},
        {"document opens with its application",
         "open",
         document,
         "ignored",
         false,
         true,
         42,
         0,
         {recorder, "--edit", document}},
        {"document printed by the print utility",
         "print",
         document,
         "",
         true,
         true,
         42,
         0,
         {tmp / "bin/lp", "--", document}},
        {"nothing can print", "print", document, "", false, false, 31, ERROR_NO_ASSOCIATION, {}},
        {"a program has no print verb",
         "print",
         recorder,
         "",
         true,
         false,
         31,
         ERROR_NO_ASSOCIATION,
         {}},
        {"document without an application",
         "open",
         File("x.unknown"),
         "",
         false,
         false,
         31,
         ERROR_NO_ASSOCIATION,
         {}},
        {"missing document",
         "open",
         tmp / "work/missing.txt",
         "",
         false,
         false,
         2,
         ERROR_FILE_NOT_FOUND,
         {}},
        {"other verbs", "explore", document, "", false, false, 31, ERROR_NO_ASSOCIATION, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The print utility gets the recorder's body, so a print job leaves its arguments and
        // nothing is printed.
        if (row.lp)
            Program("lp", body);
        else
            unlink((tmp / "bin/lp").c_str());
        ShellRun run = RunShell(row.verb, row.file, row.parameters);
        EXPECT_EQ(run.ok, row.ok ? TRUE : FALSE);
        EXPECT_EQ(run.instance, row.instance);
        EXPECT_EQ(run.error, row.error);
        EXPECT_EQ(Recorded(), row.expected);
    }
    // An entry outside the applications folders is a plain file, never started by its Exec line
    std::string stray = tmp / "work/stray.desktop";
    // The glob file has no rule for this name, so it has no type and no application to open it.
    // The empty record proves that the program in its Exec line did not run.
    WriteText(stray, "[Desktop Entry]\nType=Application\nExec=recorder --stray\n");
    ShellRun run = RunShell("open", stray, "");
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(TestDesktop, CreateProcessStartsADesktopEntryInItsFolder)
{
    std::string record = tmp / "record";
    // The first command starts the record afresh with the working directory, and the second adds
    // the arguments after it.
    Program("recorder", "pwd > '" + record + "'\nprintf '%s\\0' \"$@\" >> '" + record + "'\n");
    std::string entry = Entry("viewer.desktop", "Exec=recorder --view %f\n");
    // The command line names the desktop entry where a program would stand. The quoted file
    // becomes one argument and takes the place of "%f".
    std::string line = "\"" + entry + "\" \"/w/a b.txt\"";
    PROCESS_INFORMATION info{};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               (tmp / "work").c_str(), &startup, &info));
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // The length of 18 is needed because the text contains NULs: 7 bytes for "--view" and 11 for
    // "/w/a b.txt", each with its own NUL.
    EXPECT_EQ(ReadText(record), tmp / "work\n" + std::string("--view\0/w/a b.txt\0", 18));
}

}  // namespace
