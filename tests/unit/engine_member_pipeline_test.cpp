// The member pipeline stopped by Abort: an extraction with eight workers stopped at any of its
// messages leaves exactly the folder that one worker leaves when stopped at the same message.
// Abort is the shell's own: pressed, it ends the process at the next message (status 255); the
// members in flight after the one shown must go, and a member whose line was due stays as the
// serial run has just created it (empty). Each run is a child process, as Abort ends it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_run.h"
#include "engine/shell_services.h"
#include "shell/console_shell.h"
#include "shell/engine_services.h"
#include "shell/window_shell.h"

namespace {

namespace fs = std::filesystem;

constexpr int RAN_TO_END = 42;  // the child's status when the run had fewer messages

// The window shell's services, with Abort pressed just before message number abortAt (every
// Info and InfoChar the shell receives counts, in the order shown).
class AbortAtMessage final : public ShellServices {
public:
    explicit AbortAtMessage(long at) : abortAt(at) {}

    int InfoV(const char* format, va_list args) override
    {
        Count();
        return shell.InfoV(format, args);
    }
    int InfoChar(int c) override
    {
        Count();
        return shell.InfoChar(c);
    }
    void ErrorBox(const char* text) override { shell.ErrorBox(text); }
    YesNoAnswer AskYesNo(const char* text) override { return shell.AskYesNo(text); }
    void WarnBox(const char* text) override { shell.WarnBox(text); }
    const char* LoadResString(unsigned id) override { return shell.LoadResString(id); }
    void FlushOutput() override { shell.FlushOutput(); }
    bool ProgressDialogExists() override { return shell.ProgressDialogExists(); }
    void SetProgressItemText(int id, const char* text) override
    {
        shell.SetProgressItemText(id, text);
    }
    void PostProgressRepaint() override { shell.PostProgressRepaint(); }
    OverwriteAnswer OverwritePrompt(char* path) override { return shell.OverwritePrompt(path); }
    RenameAnswer RenamePrompt(char* path) override { return shell.RenamePrompt(path); }
    PasswordAnswer PasswordPrompt() override { return shell.PasswordPrompt(); }
    bool KeptPasswordOpens() override { return shell.KeptPasswordOpens(); }
    void ExecErrorBox(const char* text) override { shell.ExecErrorBox(text); }
    void PumpWhileWaiting() override { shell.PumpWhileWaiting(); }

private:
    void Count()
    {
        if (seen++ != abortAt) return;
        engineRunning = true;  // as the shell's entry has it during a run
        abortRequested = true;
    }

    WindowShellServices shell;
    long abortAt;
    long seen = 0;
};

std::string ArchivePath() { return std::string(PEELBOX_FIXTURE_DIR) + "/extract/pipeline.zip"; }

// Extracts the archive into folder in a child process with `workers` workers, Abort pressed at
// message `at`; the child's exit status.
int RunStoppedAt(const fs::path& folder, const char* workers, long at)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) _exit(1);
        setenv("PEELBOX_THREADS", workers, 1);
        static AbortAtMessage services(at);
        BindShellServices(services);
        static std::string output;
        ResetEngineRun();
        SetOutputCapture(&output);
        std::vector<std::string> args = {"peelbox", ArchivePath(), "-D", "out"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EngineRun(static_cast<int>(args.size()), argv.data());
        _exit(RAN_TO_END);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Everything below folder: kind, permission bits, DOS attribute, size and a hash of the contents,
// and the time where the run set one (a time of the run itself differs from run to run).
std::map<std::string, std::string> Tree(const fs::path& folder, std::time_t started)
{
    std::map<std::string, std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        std::ostringstream facts;
        facts << (S_ISDIR(st.st_mode) ? "folder" : "file") << " mode " << std::oct
              << (st.st_mode & 07777) << std::dec;
        if (st.st_mtime < started) facts << " time " << st.st_mtime;
        char attribute[16] = {};
        ssize_t n = lgetxattr(path.c_str(), "user.peelbox.dosattrib", attribute, sizeof attribute);
        if (n > 0) facts << " attribute " << std::string(attribute, static_cast<size_t>(n));
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            std::string data(std::istreambuf_iterator<char>(in), {});
            facts << " size " << data.size() << " hash " << std::hash<std::string>{}(data);
        }
        found[fs::relative(path, folder).string()] = facts.str();
    }
    return found;
}

// A scratch folder, removed with everything in it however the test ends.
struct ScratchFolder {
    fs::path path;
    ScratchFolder()
    {
        char name[] = "/tmp/peelbox-abort-XXXXXX";
        if (mkdtemp(name) != nullptr) path = name;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

TEST(MemberPipelineAbort, EightWorkersLeaveWhatOneLeavesAtEveryMessage)
{
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    const fs::path& base = scratch.path;
    const std::time_t started = std::time(nullptr) - 3600;
    long at = 0;
    int fullMembers = 0;  // runs where the stop came after the large member was written
    for (;; ++at) {
        SCOPED_TRACE("Abort at message " + std::to_string(at));
        fs::path one = base / "one", eight = base / "eight";
        fs::create_directories(one);
        fs::create_directories(eight);
        int serial = RunStoppedAt(one, "1", at);
        int parallel = RunStoppedAt(eight, "8", at);
        ASSERT_EQ(serial, parallel);
        std::map<std::string, std::string> left = Tree(one, started);
        EXPECT_EQ(left, Tree(eight, started));
        std::error_code missing;
        if (fs::file_size(one / "out/p2/m10.txt", missing) > 1000000) ++fullMembers;
        fs::remove_all(one);
        fs::remove_all(eight);
        if (serial == RAN_TO_END) break;
        ASSERT_EQ(serial, PK_CANCEL);
        ASSERT_LT(at, 1000) << "the run never ended";
    }
    // Every member has its line and its verdict, the archive line and the end come besides.
    EXPECT_GT(at, 2 * 38);
    EXPECT_GT(fullMembers, 0);
}

}  // namespace
