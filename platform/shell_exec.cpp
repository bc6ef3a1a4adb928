// The shell's file associations on the desktop's own database: the MIME type of a file by the
// shared-mime-info globs, its default application by the mimeapps.list files and the desktop
// entries, and the start of a desktop entry by its Exec line (FindExecutableA, ShellExecuteExA).
// Every XDG_* variable is read afresh on every call, so tests supply folders of their own;
// nothing is cached.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/command_line.h"
#include "platform/layer_internal.h"
#include "platform/process_internal.h"
#include "platform/winshell.h"

namespace {

constexpr intptr_t SHELL_OK = 42;
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_PNF = 3;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_OOM = 8;
constexpr intptr_t SE_ERR_BAD_FORMAT = 11;
constexpr int MAX_PARENT_DEPTH = 8;  // parent types followed at most this far (no cycles)

HINSTANCE ShellValue(intptr_t value) { return reinterpret_cast<HINSTANCE>(value); }

std::string Lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitOn(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        std::string part = Trim(text.substr(start, end - start));
        if (!part.empty()) parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

bool IsFile(const std::string& posix)
{
    struct stat st;
    return stat(posix.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- XDG folders -------------------------------------------------------------------------------
// An XDG variable: its own value when it is an absolute path, else the default under HOME.
std::string HomeFolder(const char* variable, const char* underHome)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + underHome;
    return "";
}

// A colon-separated list of folders: the absolute entries only; the default when the variable
// is unset or empty.
std::vector<std::string> FolderList(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    std::string text = (value != nullptr && value[0] != '\0') ? value : fallback;
    std::vector<std::string> folders;
    for (const std::string& entry : SplitOn(text, ':')) {
        if (entry[0] == '/') folders.push_back(entry);
    }
    return folders;
}

// Data folders in order of precedence: XDG_DATA_HOME, then XDG_DATA_DIRS; lexically cleaned,
// so that the paths of their entries compare with the layer's absolute paths.
std::vector<std::string> DataFolders()
{
    std::vector<std::string> folders;
    std::vector<std::string> named = FolderList("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    std::string home = HomeFolder("XDG_DATA_HOME", "/.local/share");
    if (!home.empty()) named.insert(named.begin(), home);
    for (const std::string& folder : named) {
        std::string clean;
        if (layer::AbsolutePath(folder.c_str(), clean) != 0) continue;
        while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
        folders.push_back(clean);
    }
    return folders;
}

// ---- Key files (desktop entries and mimeapps.list) ---------------------------------------------
// The groups of a key file: group name -> key -> value, first occurrence kept; values keep their
// escapes (the caller unescapes what it reads as a string).
struct KeyFile {
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> groups;

    const std::string* Find(const char* group, const char* key) const
    {
        for (const auto& [name, entries] : groups) {
            if (name != group) continue;
            for (const auto& [k, v] : entries) {
                if (k == key) return &v;
            }
        }
        return nullptr;
    }
};

bool ReadKeyFile(const std::string& posix, KeyFile& file)
{
    std::ifstream in(posix, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::string text = Trim(line);
        if (text.empty() || text[0] == '#') continue;
        if (text[0] == '[') {
            size_t close = text.find(']');
            file.groups.push_back(
                {text.substr(1, close == std::string::npos ? std::string::npos : close - 1), {}});
            continue;
        }
        if (file.groups.empty()) continue;
        size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        file.groups.back().second.push_back(
            {Trim(text.substr(0, equals)), Trim(text.substr(equals + 1))});
    }
    return true;
}

// The string escapes of key files: \s \n \t \r \\.
std::string UnescapeString(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char next = value[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += next;
        }
    }
    return out;
}

// ---- MIME type of a file name ------------------------------------------------------------------
struct GlobMatch {
    int weight = -1;
    bool literal = false;
    size_t length = 0;
    std::string type;
};

bool Better(const GlobMatch& a, const GlobMatch& b)
{
    if (a.weight != b.weight) return a.weight > b.weight;
    if (a.literal != b.literal) return a.literal;
    return a.length > b.length;
}

// Reads one folder's glob file into best; true when the folder says no lower folder counts.
bool MatchGlobs(const std::string& folder, const std::string& name, GlobMatch& best)
{
    std::ifstream in(folder + "/mime/globs2", std::ios::binary);
    bool weighted = static_cast<bool>(in);
    if (!weighted) in.open(folder + "/mime/globs", std::ios::binary);
    if (!in) return false;
    std::string lowerName = Lower(name);
    bool noLower = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t colon = line.find(':', start);
            fields.push_back(
                line.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        GlobMatch candidate;
        std::string pattern;
        bool caseSensitive = false;
        if (weighted) {
            if (fields.size() < 3) continue;
            candidate.weight = std::atoi(fields[0].c_str());
            candidate.type = fields[1];
            pattern = fields[2];
            if (fields.size() >= 4) {
                for (const std::string& flag : SplitOn(fields[3], ','))
                    caseSensitive |= flag == "cs";
            }
        } else {
            if (fields.size() < 2) continue;
            candidate.weight = 50;
            candidate.type = fields[0];
            pattern = fields[1];
        }
        if (pattern == "__NOGLOBS__") {
            noLower = true;
            continue;
        }
        const std::string& subject = caseSensitive ? name : lowerName;
        std::string glob = caseSensitive ? pattern : Lower(pattern);
        if (fnmatch(glob.c_str(), subject.c_str(), 0) != 0) continue;
        candidate.literal = glob.find_first_of("*?[") == std::string::npos;
        candidate.length = glob.size();
        if (Better(candidate, best)) best = candidate;
    }
    return noLower;
}

std::string MimeTypeOfName(const std::string& name)
{
    GlobMatch best;
    for (const std::string& folder : DataFolders()) {
        if (MatchGlobs(folder, name, best)) break;
    }
    return best.type;
}

// The type and its parents, nearest first: the subclasses files, and text/plain for every text
// type.
std::vector<std::string> TypeAndParents(const std::string& type)
{
    std::vector<std::string> order = {type};
    for (size_t at = 0; at < order.size() && at < MAX_PARENT_DEPTH; ++at) {
        std::vector<std::string> parents;
        for (const std::string& folder : DataFolders()) {
            std::ifstream in(folder + "/mime/subclasses", std::ios::binary);
            std::string line;
            while (std::getline(in, line)) {
                std::vector<std::string> pair = SplitOn(line, ' ');
                if (pair.size() == 2 && pair[0] == order[at]) parents.push_back(pair[1]);
            }
        }
        if (order[at].rfind("text/", 0) == 0 && order[at] != "text/plain")
            parents.push_back("text/plain");
        for (const std::string& parent : parents) {
            if (std::find(order.begin(), order.end(), parent) == order.end())
                order.push_back(parent);
        }
    }
    return order;
}

// ---- Desktop entries ---------------------------------------------------------------------------
// The file of a desktop entry id in one applications folder: "a-b.desktop" may also be
// "a/b.desktop" (the id joins sub-folders with "-").
std::string EntryIn(const std::string& folder, const std::string& id)
{
    if (IsFile(folder + "/" + id)) return folder + "/" + id;
    for (size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1)) {
        std::string sub = folder + "/" + id.substr(0, dash);
        struct stat st;
        if (stat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::string found = EntryIn(sub, id.substr(dash + 1));
            if (!found.empty()) return found;
        }
    }
    return "";
}

std::string EntryFile(const std::string& id)
{
    if (id.find('/') != std::string::npos || id.size() < 9 ||
        id.compare(id.size() - 8, 8, ".desktop") != 0) {
        return "";
    }
    for (const std::string& folder : DataFolders()) {
        std::string found = EntryIn(folder + "/applications", id);
        if (!found.empty()) return found;
    }
    return "";
}

bool ProgramFound(const std::string& name)
{
    if (name.empty()) return false;
    if (name[0] == '/') return access(name.c_str(), X_OK) == 0 && IsFile(name);
    if (name.find('/') != std::string::npos) return false;
    return !layer::SearchProgram(name).empty();
}

// An entry that can be started: an application, not hidden, with an Exec line whose TryExec
// program (when named) is there.
bool UsableEntry(const std::string& posix)
{
    KeyFile file;
    if (posix.empty() || !ReadKeyFile(posix, file)) return false;
    const std::string* type = file.Find("Desktop Entry", "Type");
    const std::string* exec = file.Find("Desktop Entry", "Exec");
    const std::string* hidden = file.Find("Desktop Entry", "Hidden");
    const std::string* tryExec = file.Find("Desktop Entry", "TryExec");
    if (type == nullptr || *type != "Application" || exec == nullptr || exec->empty()) return false;
    if (hidden != nullptr && *hidden == "true") return false;
    if (tryExec != nullptr && !ProgramFound(UnescapeString(*tryExec))) return false;
    return true;
}

// The mimeapps.list files in order of precedence (desktop-specific ones first in each folder).
std::vector<std::string> MimeAppsLists()
{
    std::vector<std::string> desktops;
    if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) {
        for (const std::string& name : SplitOn(current, ':')) desktops.push_back(Lower(name));
    }
    std::vector<std::string> folders;
    std::string configHome = HomeFolder("XDG_CONFIG_HOME", "/.config");
    if (!configHome.empty()) folders.push_back(configHome);
    for (const std::string& folder : FolderList("XDG_CONFIG_DIRS", "/etc/xdg"))
        folders.push_back(folder);
    for (const std::string& folder : DataFolders()) folders.push_back(folder + "/applications");
    std::vector<std::string> lists;
    for (const std::string& folder : folders) {
        for (const std::string& desktop : desktops)
            lists.push_back(folder + "/" + desktop + "-mimeapps.list");
        lists.push_back(folder + "/mimeapps.list");
    }
    return lists;
}

// The entries of every applications folder that list the type in MimeType, in folder order and
// by name.
std::vector<std::string> EntriesListing(const std::string& type)
{
    std::vector<std::string> found;
    for (const std::string& folder : DataFolders()) {
        std::error_code error;
        std::vector<std::string> names;
        std::filesystem::recursive_directory_iterator it(folder + "/applications", error), end;
        for (; !error && it != end; it.increment(error)) {
            std::string path = it->path().string();
            if (path.size() > 8 && path.compare(path.size() - 8, 8, ".desktop") == 0)
                names.push_back(path);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& path : names) {
            KeyFile file;
            if (!ReadKeyFile(path, file)) continue;
            const std::string* types = file.Find("Desktop Entry", "MimeType");
            if (types == nullptr) continue;
            std::vector<std::string> list = SplitOn(*types, ';');
            if (std::find(list.begin(), list.end(), type) != list.end()) found.push_back(path);
        }
    }
    return found;
}

std::string EntryId(const std::string& posix)
{
    for (const std::string& folder : DataFolders()) {
        std::string apps = folder + "/applications/";
        if (posix.compare(0, apps.size(), apps) == 0) {
            std::string id = posix.substr(apps.size());
            std::replace(id.begin(), id.end(), '/', '-');
            return id;
        }
    }
    return "";
}

// The default application of one type (no parents): defaults, then added associations, then
// the entries that list the type, less the removed associations.
std::string ApplicationForType(const std::string& type)
{
    std::vector<KeyFile> lists;
    for (const std::string& path : MimeAppsLists()) {
        KeyFile file;
        if (ReadKeyFile(path, file)) lists.push_back(std::move(file));
    }
    // 1. Default applications
    for (const KeyFile& list : lists) {
        if (const std::string* ids = list.Find("Default Applications", type.c_str())) {
            for (const std::string& id : SplitOn(*ids, ';')) {
                std::string entry = EntryFile(id);
                if (UsableEntry(entry)) return entry;
            }
        }
    }
    // 2. Added associations; a removal counts for its own list and every later one
    std::set<std::string> removed;
    for (const KeyFile& list : lists) {
        if (const std::string* ids = list.Find("Removed Associations", type.c_str())) {
            for (const std::string& id : SplitOn(*ids, ';')) removed.insert(id);
        }
        if (const std::string* ids = list.Find("Added Associations", type.c_str())) {
            for (const std::string& id : SplitOn(*ids, ';')) {
                if (removed.count(id)) continue;
                std::string entry = EntryFile(id);
                if (UsableEntry(entry)) return entry;
            }
        }
    }
    // 3. Entries that list the type
    for (const std::string& entry : EntriesListing(type)) {
        if (removed.count(EntryId(entry)) == 0 && UsableEntry(entry)) return entry;
    }
    return "";
}

std::string ApplicationForTypeOrParent(const std::string& type)
{
    for (const std::string& candidate : TypeAndParents(type)) {
        std::string entry = ApplicationForType(candidate);
        if (!entry.empty()) return entry;
    }
    return "";
}

// ---- Exec lines --------------------------------------------------------------------------------
// Splits an unescaped Exec value into arguments: blanks separate; double quotes group, and
// inside them a backslash escapes ", `, $ and \.
std::vector<std::string> SplitExec(const std::string& exec, std::vector<bool>& quoted)
{
    std::vector<std::string> args;
    size_t i = 0;
    while (i < exec.size()) {
        while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
        if (i == exec.size()) break;
        std::string arg;
        bool wasQuoted = false;
        while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') {
            if (exec[i] == '"') {
                wasQuoted = true;
                for (++i; i < exec.size() && exec[i] != '"'; ++i) {
                    if (exec[i] == '\\' && i + 1 < exec.size() &&
                        std::strchr("\"`$\\", exec[i + 1]))
                        ++i;
                    arg += exec[i];
                }
                if (i < exec.size()) ++i;  // the closing quote
            } else {
                arg += exec[i++];
            }
        }
        args.push_back(arg);
        quoted.push_back(wasQuoted);
    }
    return args;
}

// The Exec line's arguments with the field codes filled: %f %u the first file, %F %U every file
// (as arguments of their own when alone), %i the icon, %c the name, %k the entry's path, %% a
// percent sign; the deprecated and unknown codes are dropped. Files go at the end when the line
// has no file code. A quoted argument keeps its percent signs as they are.
std::vector<std::string> FillFieldCodes(const std::vector<std::string>& exec,
                                        const std::vector<bool>& quoted,
                                        const std::vector<std::string>& files, const KeyFile& entry,
                                        const std::string& entryPath)
{
    const std::string* icon = entry.Find("Desktop Entry", "Icon");
    const std::string* name = entry.Find("Desktop Entry", "Name");
    std::vector<std::string> out;
    bool filesGiven = false;
    for (size_t a = 0; a < exec.size(); ++a) {
        const std::string& arg = exec[a];
        if (quoted[a] && arg.find('%') == std::string::npos) {
            out.push_back(arg);
            continue;
        }
        if (arg == "%F" || arg == "%U") {
            out.insert(out.end(), files.begin(), files.end());
            filesGiven = true;
            continue;
        }
        if (arg == "%i") {
            if (icon != nullptr && !icon->empty()) {
                out.push_back("--icon");
                out.push_back(UnescapeString(*icon));
            }
            continue;
        }
        std::string filled;
        bool dropped = true;  // an argument that was only dropped codes goes
        for (size_t i = 0; i < arg.size(); ++i) {
            if (arg[i] != '%' || i + 1 == arg.size()) {
                filled += arg[i];
                dropped = false;
                continue;
            }
            char code = arg[++i];
            switch (code) {
            case '%':
                filled += '%';
                dropped = false;
                break;
            case 'f':
            case 'u':
            case 'F':
            case 'U':
                if (!files.empty()) filled += files[0];
                filesGiven = true;
                dropped = false;
                break;
            case 'c':
                if (name != nullptr) filled += UnescapeString(*name);
                dropped = false;
                break;
            case 'k':
                filled += entryPath;
                dropped = false;
                break;
            default: break;  // %d %D %n %N %v %m and unknown codes
            }
        }
        if (!dropped) out.push_back(filled);
    }
    if (!filesGiven) out.insert(out.end(), files.begin(), files.end());
    return out;
}

// The desktop's terminal emulator: $TERMINAL (a program name or path), else
// x-terminal-emulator on PATH; "" when there is none.
std::string TerminalProgram()
{
    const char* named = std::getenv("TERMINAL");
    if (named != nullptr && named[0] != '\0') {
        std::string program;
        if (layer::ResolveProgram(named, program) == 0 && IsFile(program)) return program;
    }
    return layer::SearchProgram("x-terminal-emulator");
}

intptr_t ShellCodeOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY: return SE_ERR_OOM;
    case ERROR_BAD_EXE_FORMAT: return SE_ERR_BAD_FORMAT;
    default: return SE_ERR_NOASSOC;
    }
}

BOOL FailShell(SHELLEXECUTEINFOA* info, DWORD error)
{
    info->hInstApp = ShellValue(ShellCodeOf(error));
    return layer::Fail(error);
}

}  // namespace

namespace layer {

bool IsApplicationsEntry(const std::string& posix)
{
    if (posix.size() <= 8 || posix.compare(posix.size() - 8, 8, ".desktop") != 0) return false;
    if (!IsFile(posix)) return false;
    return !EntryId(posix).empty();
}

DWORD DesktopEntryCommand(const std::string& entry, const std::vector<std::string>& files,
                          std::string& program, std::vector<std::string>& args,
                          std::string& workDir)
{
    KeyFile file;
    if (!ReadKeyFile(entry, file)) return ERROR_FILE_NOT_FOUND;
    const std::string* exec = file.Find("Desktop Entry", "Exec");
    if (exec == nullptr) return ERROR_BAD_EXE_FORMAT;
    // 1. The Exec line, unescaped, split and filled
    std::vector<bool> quoted;
    std::vector<std::string> split = SplitExec(UnescapeString(*exec), quoted);
    if (split.empty()) return ERROR_BAD_EXE_FORMAT;
    std::vector<std::string> filled = FillFieldCodes(split, quoted, files, file, entry);
    if (filled.empty() || filled[0].empty()) return ERROR_BAD_EXE_FORMAT;
    // 2. Its program: an absolute path or a name on PATH (a relative path names nothing)
    if (filled[0][0] != '/' && filled[0].find('/') != std::string::npos)
        return ERROR_FILE_NOT_FOUND;
    DWORD code = ResolveProgram(filled[0], program);
    if (code != 0) return code;
    args = filled;
    // 3. A terminal program inside the desktop's terminal emulator, when there is one
    const std::string* terminal = file.Find("Desktop Entry", "Terminal");
    if (terminal != nullptr && *terminal == "true") {
        std::string emulator = TerminalProgram();
        if (!emulator.empty()) {
            args[0] = program;
            args.insert(args.begin(), {emulator, "-e"});
            program = emulator;
        }
    }
    // 4. The entry's own working directory
    const std::string* path = file.Find("Desktop Entry", "Path");
    if (path != nullptr && !path->empty()) workDir = UnescapeString(*path);
    return 0;
}

bool FindMimeApplication(const char* mimeType, std::string& desktopEntry)
{
    if (mimeType == nullptr || mimeType[0] == '\0') return false;
    desktopEntry = ApplicationForTypeOrParent(mimeType);
    return !desktopEntry.empty();
}

bool NativeFullPath(const char* path, std::string& posix)
{
    return path != nullptr && path[0] != '\0' && AbsolutePath(path, posix) == 0;
}

}  // namespace layer

HINSTANCE FindExecutableA(LPCSTR file, LPCSTR directory, LPSTR result)
{
    if (result != nullptr) result[0] = '\0';
    if (file == nullptr || result == nullptr || file[0] == '\0') return ShellValue(SE_ERR_FNF);
    // 1. The file must be there
    std::string name = file;
    bool relative = name[0] != '/' && !(name.size() >= 2 && name[1] == ':');
    if (relative && directory != nullptr && directory[0] != '\0')
        name = std::string(directory) + "/" + name;
    std::string posix;
    if (!layer::NativeFullPath(name.c_str(), posix) || !IsFile(posix))
        return ShellValue(SE_ERR_FNF);
    // 2. Its type by name, and the type's application; an executable file is no exception
    std::string type = MimeTypeOfName(posix.substr(posix.rfind('/') + 1));
    if (type.empty()) return ShellValue(SE_ERR_NOASSOC);
    std::string entry = ApplicationForTypeOrParent(type);
    if (entry.empty() || entry.size() >= MAX_PATH) return ShellValue(SE_ERR_NOASSOC);
    std::memcpy(result, entry.c_str(), entry.size() + 1);
    return ShellValue(SHELL_OK);
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info)
{
    if (info == nullptr) return layer::Fail(ERROR_INVALID_PARAMETER);
    info->hProcess = nullptr;
    if (info->lpFile == nullptr || info->lpFile[0] == '\0')
        return FailShell(info, ERROR_FILE_NOT_FOUND);
    std::string verb = info->lpVerb != nullptr ? Lower(info->lpVerb) : "";
    bool print = verb == "print";
    if (!verb.empty() && verb != "open" && !print) return FailShell(info, ERROR_NO_ASSOCIATION);
    // 1. The file without its surrounding quotes; program or document
    std::string file = info->lpFile;
    if (file.size() >= 2 && file.front() == '"' && file.back() == '"')
        file = file.substr(1, file.size() - 2);
    std::string posix;
    bool program = false;
    bool bare = file.find('/') == std::string::npos && !(file.size() >= 2 && file[1] == ':');
    if (bare) {
        std::string bareName = file;
        layer::TrimNameEnds(bareName);
        posix = layer::SearchProgram(bareName);
        program = !posix.empty();
    }
    if (!program) {
        if (!layer::NativeFullPath(file.c_str(), posix))
            return FailShell(info, ERROR_FILE_NOT_FOUND);
        struct stat st;
        if (stat(posix.c_str(), &st) != 0)
            return FailShell(info, layer::ErrorForPath(errno, posix));
        program = S_ISREG(st.st_mode) &&
                  (layer::IsApplicationsEntry(posix) || access(posix.c_str(), X_OK) == 0);
    }
    // 2. The command: a program with the parameters; a document with its application, or
    // printed by the print utility
    std::vector<std::string> args;
    if (program) {
        if (print) return FailShell(info, ERROR_NO_ASSOCIATION);
        args = SplitCommandLine(info->lpParameters);
        args.insert(args.begin(), posix);
    } else if (print) {
        std::string printer = layer::SearchProgram("lp");
        if (printer.empty()) return FailShell(info, ERROR_NO_ASSOCIATION);
        args = {printer, "--", posix};
    } else {
        std::string type = MimeTypeOfName(posix.substr(posix.rfind('/') + 1));
        std::string entry = type.empty() ? "" : ApplicationForTypeOrParent(type);
        if (entry.empty()) return FailShell(info, ERROR_NO_ASSOCIATION);
        args = {entry, posix};
    }
    // 3. Start it
    PROCESS_INFORMATION started = {};
    DWORD code = layer::StartChildProcess(args, info->lpDirectory, &started);
    if (code != 0) return FailShell(info, code);
    CloseHandle(started.hThread);
    if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0) {
        info->hProcess = started.hProcess;
    } else {
        CloseHandle(started.hProcess);
    }
    info->hInstApp = ShellValue(SHELL_OK);
    return TRUE;
}
