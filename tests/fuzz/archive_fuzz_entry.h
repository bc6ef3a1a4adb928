// The archive walk's fuzz entry, shared by the fuzz target and by the regression test of the
// normal build: the bytes become an archive file in a scratch folder of the process, then the
// engine runs on it in-process: testing ("-t"), listing ("-v") and extracting into a fresh
// folder ("-D out"; with text conversion or without folders for some input lengths). Every
// prompt reads the same few lines of standard input, each the password FUZZ_PASSWORD: a
// password prompt gets it (so members enciphered with it open, and later ones go in flight
// with the kept password), any other prompt an unusable answer, which ends it as Esc does; no
// password is kept from one run to the next. Testing and extracting run with four workers
// (PEELBOX_THREADS, unless the environment sets it) and once more with one: status, text and
// the files written must be the same. Nothing may appear in the scratch folder but the archive
// and the target folder. The working directory stays as it is (the fuzzer's corpus paths may
// be relative to it).
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/engine_run.h"
#include "fuzz/fuzz_check.h"
#include "shell/console_shell.h"
#include "shell/window_shell.h"

namespace fuzz_entry {

struct ArchiveScratch {
    std::string folder;   // the process's scratch folder
    std::string archive;  // its archive file and target folder
    std::string target;
    std::string output;  // what the text window received
};

constexpr const char* FUZZ_WORKERS = "4";
constexpr const char FUZZ_PASSWORD[] = "secret";

inline ArchiveScratch& Scratch()
{
    static ArchiveScratch scratch;
    if (scratch.folder.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/peelbox-fuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) std::abort();
        scratch.folder = name.data();
        scratch.archive = scratch.folder + "/a.zip";
        scratch.target = scratch.folder + "/out";
        setenv("PEELBOX_THREADS", FUZZ_WORKERS, 0);
        // The folder goes with the process (a fuzzer's worker ends through exit).
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Scratch().folder, ignored);
        });
        // Prompts read standard input: a few lines of the password, then its end.
        std::string answers = scratch.folder + "/answers";
        FILE* lines = std::fopen(answers.c_str(), "w");
        if (lines == nullptr) std::abort();
        for (int i = 0; i < 4; ++i) std::fprintf(lines, "%s\n", FUZZ_PASSWORD);
        std::fclose(lines);
        if (std::freopen(answers.c_str(), "r", stdin) == nullptr) std::abort();
    }
    return scratch;
}

// One engine run with the fatal-signal handlers of the caller kept (the engine installs its
// own for SIGINT, SIGTERM and SIGSEGV); workers: PEELBOX_THREADS for this run (nullptr: as set).
inline int RunEngine(std::vector<std::string> args, const char* workers = nullptr)
{
    std::string kept = std::getenv("PEELBOX_THREADS") ? std::getenv("PEELBOX_THREADS") : "";
    if (workers != nullptr) setenv("PEELBOX_THREADS", workers, 1);
    int numbers[] = {SIGINT, SIGTERM, SIGSEGV};
    struct sigaction saved[3];
    for (int i = 0; i < 3; ++i) sigaction(numbers[i], nullptr, &saved[i]);
    args.insert(args.begin(), "peelbox");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ResetEngineRun();
    ForgetPassword();
    if (lseek(STDIN_FILENO, 0, SEEK_SET) != 0) std::abort();  // the same answers for every run
    Scratch().output.clear();
    SetOutputCapture(&Scratch().output);
    int status = EngineRun(static_cast<int>(args.size()), argv.data());
    SetOutputCapture(nullptr);
    ResetEngineRun();
    for (int i = 0; i < 3; ++i) sigaction(numbers[i], &saved[i], nullptr);
    if (workers != nullptr) setenv("PEELBOX_THREADS", kept.c_str(), 1);
    return status;
}

// What a run left below folder: each name with its kind, permission bits and contents (times
// are the archive's or the run's own, and attributes follow the same code either way).
inline std::map<std::string, std::string> TreeOf(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        fs::file_status st = it->symlink_status(error);
        std::string facts = std::to_string(static_cast<int>(st.type())) + " " +
                            std::to_string(static_cast<unsigned>(st.permissions())) + " ";
        if (st.type() == fs::file_type::regular) {
            std::ifstream in(it->path(), std::ios::binary);
            facts.append(std::istreambuf_iterator<char>(in), {});
        } else if (st.type() == fs::file_type::symlink) {
            facts += fs::read_symlink(it->path(), error).string();
        }
        found[fs::relative(it->path(), folder, error).string()] = facts;
    }
    return found;
}

// A run with the workers, then with one: the same status, the same text and, below the target
// folder, the same files (the folder is emptied before each run). The status.
inline int RunBothWays(const std::vector<std::string>& args)
{
    const std::string& target = Scratch().target;
    std::error_code ignored;
    std::filesystem::remove_all(target, ignored);
    int status = RunEngine(args);
    std::string output = Scratch().output;
    std::map<std::string, std::string> files = TreeOf(target);
    std::filesystem::remove_all(target, ignored);
    FUZZ_CHECK(RunEngine(args, "1") == status);
    FUZZ_CHECK(Scratch().output == output);
    FUZZ_CHECK(TreeOf(target) == files);
    return status;
}

// The names in the scratch folder other than the archive and the target folder.
inline std::vector<std::string> StrayNames()
{
    std::vector<std::string> stray;
    DIR* dir = opendir(Scratch().folder.c_str());
    if (dir == nullptr) std::abort();
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "a.zip" && name != "out" && name != "answers")
            stray.push_back(name);
    }
    closedir(dir);
    return stray;
}

inline int FuzzArchive(const uint8_t* data, size_t size)
{
    const ArchiveScratch& scratch = Scratch();
    FILE* file = std::fopen(scratch.archive.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    static const int known[] = {PK_OK,         PK_WARN,      PK_ERR,   PK_BADERR,    PK_MEM,
                                PK_MEM_DECODE, PK_NOZIP,     PK_PARAM, PK_MULTIDISK, PK_CREATE,
                                PK_EOF,        PK_DIRECTORY, PK_CANCEL};
    auto checkStatus = [](int status) {
        for (int k : known)
            if (status == k) return;
        std::fprintf(stderr, "unknown ErrorLevel %d\n", status);
        std::abort();
    };
    checkStatus(RunBothWays({"-t", scratch.archive}));
    checkStatus(RunEngine({"-v", scratch.archive}));
    // The extraction's options follow from the input's length, so that every input keeps
    // its one way through: plain, text conversion of text members, of every member (with
    // overwriting), or without folders, with spaces turned to underscores (overwriting).
    static const std::vector<std::string> variants[] = {
        {}, {"-a"}, {"-aa", "-o"}, {"-j", "-u", "-o"}};
    std::vector<std::string> args = variants[size % 4];
    args.insert(args.end(), {scratch.archive, "-D", scratch.target});
    checkStatus(RunBothWays(args));
    std::vector<std::string> stray = StrayNames();
    if (!stray.empty()) {
        std::fprintf(stderr, "extraction left the target folder: %s\n", stray[0].c_str());
        std::abort();
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch.target, ignored);
    return 0;
}

}  // namespace fuzz_entry
