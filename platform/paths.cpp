// Drive letters and path translation: drive c: is the root of the file system with the process's
// current directory; further letters come from PEELBOX_DRIVES ("d=/some/folder,e=/other"), read
// afresh on every call. Also GetFullPathNameA (drive form), GetShortPathNameA,
// GetModuleFileNameA and SetCurrentDirectoryA.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/layer_internal.h"

namespace {

struct DriveEntry {
    char letter;         // lower case, never 'c'
    std::string folder;  // absolute, cleaned, no trailing "/" (except "/" itself)
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDrivePrefix(const char* p) { return IsLetter(p[0]) && p[1] == ':'; }

// Adds the components of text to parts: empty ones and "." are skipped, ".." removes the last
// part and never climbs above the first (an empty parts list is the base folder itself).
void AppendComponents(std::vector<std::string>& parts, std::string_view text)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
}

std::string JoinUnder(const std::string& root, const std::vector<std::string>& parts,
                      bool trailingSlash)
{
    std::string out = root;
    for (const std::string& part : parts) {
        if (out.empty() || out.back() != '/') out += '/';
        out += part;
    }
    if (trailingSlash && !parts.empty()) out += '/';
    return out;
}

bool EndsWithSlash(std::string_view text) { return !text.empty() && text.back() == '/'; }

// Lexically cleaned form of an absolute path ("/a/./b/../c/" is "/a/c/").
std::string CleanAbsolute(std::string_view absolute)
{
    std::vector<std::string> parts;
    AppendComponents(parts, absolute);
    return JoinUnder("/", parts, EndsWithSlash(absolute));
}

// The process's current directory, asked of the system once and kept until
// SetCurrentDirectoryA changes it: like Win32, which keeps the current directory as a path
// and does not let the folder go while it is current. Guarded for callers on other threads.
std::mutex currentLock;
std::string currentDirectory;  // empty until first asked

bool CurrentDirectory(std::string& out)
{
    std::lock_guard<std::mutex> hold(currentLock);
    if (!currentDirectory.empty()) {
        out = currentDirectory;
        return true;
    }
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            currentDirectory = buffer.data();
            out = currentDirectory;
            return true;
        }
        if (errno != ERANGE || buffer.size() > (1u << 20)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

void ForgetCurrentDirectory()
{
    std::lock_guard<std::mutex> hold(currentLock);
    currentDirectory.clear();
}

// The mapped letters of PEELBOX_DRIVES; malformed entries, 'c' and repeated letters are
// skipped (the first mapping of a letter wins).
std::vector<DriveEntry> MappedDrives()
{
    std::vector<DriveEntry> drives;
    const char* text = std::getenv("PEELBOX_DRIVES");
    if (text == nullptr) return drives;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (entry.size() < 3 || !IsLetter(entry[0]) || entry[1] != '=') continue;
        char letter = Lower(entry[0]);
        if (letter == 'c') continue;
        bool seen = false;
        for (const DriveEntry& drive : drives) seen = seen || drive.letter == letter;
        if (seen) continue;
        std::string folder(entry.substr(2));
        if (folder[0] != '/') {
            std::string cwd;
            if (!CurrentDirectory(cwd)) continue;
            folder = cwd + "/" + folder;
        }
        folder = CleanAbsolute(folder);
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        drives.push_back({letter, folder});
    }
    return drives;
}

bool ReadProgramPath(std::string& out)
{
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0) return false;
        if (static_cast<size_t>(got) < buffer.size()) {
            out.assign(buffer.data(), static_cast<size_t>(got));
            return true;
        }
        if (buffer.size() > (1u << 20)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

bool IsFoundProgram(const std::string& candidate)
{
    struct stat st;
    return stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

namespace layer {

void TrimNameEnds(std::string& path)
{
    // Most paths have no name ending in a dot or a blank: one pass finds that, and they stay
    // as they are.
    const char* p = path.data();
    size_t n = path.size();
    // A name ends in a dot or a blank where one is followed by "/" or by the end of the path.
    // Dots and blanks are few in a path: memchr finds them many bytes a step, and only the byte
    // after each is looked at.
    bool trims = false;
    for (char end : {'.', ' '}) {
        for (const char* s = p; !trims; ++s) {
            s = static_cast<const char*>(std::memchr(s, end, static_cast<size_t>(p + n - s)));
            if (s == nullptr) break;
            trims = s + 1 == p + n || s[1] == '/';
        }
    }
    if (!trims) return;
    std::string out;
    out.reserve(path.size());
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        size_t cut = end;
        while (cut > start && (path[cut - 1] == '.' || path[cut - 1] == ' ')) --cut;
        // A component of dots and blanks only ("." and ".." among them) stays whole
        out.append(path, start, (cut == start ? end : cut) - start);
        if (end < path.size()) out += '/';
        start = end + 1;
    }
    path = std::move(out);
}

bool DriveFolder(char letter, std::string& folder)
{
    if (!IsLetter(letter)) return false;
    letter = Lower(letter);
    if (letter == 'c') {
        folder.assign(1, '/');
        return true;
    }
    for (const DriveEntry& drive : MappedDrives()) {
        if (drive.letter == letter) {
            folder = drive.folder;
            return true;
        }
    }
    return false;
}

bool ParseDriveRoot(const char* root, char& letter)
{
    if (root == nullptr || !IsDrivePrefix(root)) return false;
    if ((root[2] != '/' && root[2] != '\\') || root[3] != '\0') return false;
    letter = Lower(root[0]);
    return true;
}

DWORD TranslatePath(const char* path, std::string& posix)
{
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    if (path[0] == '\0') return ERROR_PATH_NOT_FOUND;
    if (!IsDrivePrefix(path)) {
        posix = path;
        TrimNameEnds(posix);
        return 0;
    }
    // 1. Drive folder; an unmapped letter is a missing path
    std::string folder;
    if (!DriveFolder(path[0], folder)) return ERROR_PATH_NOT_FOUND;
    std::string rest(path + 2);
    TrimNameEnds(rest);
    // 2. Base: the drive's root for "X:/rest", else its current folder (c: the process's
    // current directory, a mapped letter its folder)
    std::vector<std::string> parts;
    if (rest.empty() || rest[0] != '/') {
        if (Lower(path[0]) == 'c') {
            std::string cwd;
            if (!CurrentDirectory(cwd)) return ERROR_PATH_NOT_FOUND;
            AppendComponents(parts, cwd);
        }
    }
    // 3. The rest, lexically, never above the drive's folder
    AppendComponents(parts, rest);
    posix = JoinUnder(folder, parts, EndsWithSlash(rest));
    return 0;
}

bool TranslatePathOrFail(const char* path, std::string& posix)
{
    DWORD code = TranslatePath(path, posix);
    if (code != 0) SetLastError(code);
    return code == 0;
}

bool ProgramPath(std::string& path) { return ReadProgramPath(path); }

DWORD AbsolutePath(const char* path, std::string& absolute)
{
    if (path != nullptr && path[0] == '\0') return ERROR_INVALID_NAME;
    std::string posix;
    DWORD code = TranslatePath(path, posix);
    if (code != 0) return code;
    if (posix[0] != '/') {
        std::string cwd;
        if (!CurrentDirectory(cwd)) return ERROR_PATH_NOT_FOUND;
        posix = cwd + "/" + posix;
    }
    absolute = CleanAbsolute(posix);
    return 0;
}

std::string DriveForm(const std::string& absolute)
{
    char bestLetter = 'c';
    size_t bestLength = 1;  // c: is "/"
    for (const DriveEntry& drive : MappedDrives()) {
        const std::string& folder = drive.folder;
        bool under = absolute.compare(0, folder.size(), folder) == 0 &&
                     (folder.size() == 1 || absolute.size() == folder.size() ||
                      absolute[folder.size()] == '/');
        if (under && folder.size() > bestLength) {
            bestLetter = drive.letter;
            bestLength = folder.size();
        }
    }
    std::string out(1, bestLetter);
    out += ":/";
    size_t from = bestLength;
    while (from < absolute.size() && absolute[from] == '/') ++from;
    out.append(absolute, from, std::string::npos);
    return out;
}

std::string ProgramFolder()
{
    std::string program;
    if (!ReadProgramPath(program)) return "";
    size_t slash = program.rfind('/');
    if (slash == std::string::npos) return "";
    program.resize(slash == 0 ? 1 : slash);
    return program;
}

std::string SearchProgram(const std::string& name)
{
    std::string folder = ProgramFolder();
    if (!folder.empty()) {
        std::string candidate = folder == "/" ? "/" + name : folder + "/" + name;
        if (IsFoundProgram(candidate)) return candidate;
    }
    const char* pathText = std::getenv("PATH");
    std::string_view rest = pathText != nullptr ? pathText : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // Empty and relative entries name the current folder: never searched
        if (entry.empty() || entry[0] != '/') continue;
        std::string candidate(entry);
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        if (IsFoundProgram(candidate)) return candidate;
    }
    return "";
}

}  // namespace layer

DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart)
{
    std::string absolute;
    DWORD code = layer::AbsolutePath(path, absolute);
    if (code != 0) return layer::Fail(code);
    std::string full = layer::DriveForm(absolute);
    if (full.size() + 1 > size || buffer == nullptr) return static_cast<DWORD>(full.size() + 1);
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    if (filePart != nullptr) {
        size_t slash = full.rfind('/');
        *filePart = (slash + 1 < full.size()) ? buffer + slash + 1 : nullptr;
    }
    return static_cast<DWORD>(full.size());
}

DWORD GetModuleFileNameA(HINSTANCE, LPSTR buffer, DWORD size)
{
    std::string program;
    if (!ReadProgramPath(program)) return layer::Fail(layer::ErrorFromErrno(errno));
    if (size == 0 || buffer == nullptr) return layer::Fail(ERROR_INSUFFICIENT_BUFFER);
    if (program.size() + 1 > size) {
        // As Win32: the text is cut to the buffer, the result is the size given
        std::memcpy(buffer, program.data(), size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, program.c_str(), program.size() + 1);
    return static_cast<DWORD>(program.size());
}

DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size)
{
    std::string posix;
    if (!layer::TranslatePathOrFail(longPath, posix)) return 0;
    struct stat st;
    if (stat(posix.c_str(), &st) != 0) return layer::FailPath(errno, posix);
    std::string text = longPath;
    // The drive prefix is no component: "d:." keeps its dot
    size_t start = (IsDrivePrefix(longPath)) ? 2 : 0;
    std::string rest = text.substr(start);
    layer::TrimNameEnds(rest);
    text = text.substr(0, start) + rest;
    if (text.size() + 1 > size || shortPath == nullptr) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(shortPath, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

BOOL SetCurrentDirectoryA(LPCSTR path)
{
    std::string posix;
    if (!layer::TranslatePathOrFail(path, posix)) return FALSE;
    if (chdir(posix.c_str()) != 0) return layer::FailPath(errno, posix);
    ForgetCurrentDirectory();
    layer::ForgetKnownNames();  // relative names now mean other files
    return TRUE;
}
