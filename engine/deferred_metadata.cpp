// Deferred links and folder modes of the archive being extracted, and the links the run made.
// Owns `deferred`: the paths in one arena with small fixed records beside it. What grows: one
// record and one path per folder entry with a mode and per link member of the current archive
// (dropped at its end), and the paths of the links the run made (kept for the run, so that no
// later member is written through one).
#include "engine/deferred_metadata.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "codecs/crc32.h"
#include "engine/archive_state.h"
#include "engine/path_mapping.h"
#include "engine/shell_services.h"
#include "platform/posix_metadata.h"
#include "platform/win32.h"

namespace {

constexpr size_t LINK_TARGET_MAX = 4095;  // PATH_MAX less its terminator

struct DeferredEntry {
    uint32_t offset;  // of the path in the arena
    uint32_t length;
    uint32_t value;  // the folder's st_mode, or the link target's CRC-32
    uint32_t depth;  // folder components of the path
};

struct Deferred {
    std::string arena;
    std::vector<DeferredEntry> folders;
    std::vector<DeferredEntry> links;
    std::unordered_set<std::string> madeLinks;
};
Deferred deferred;

uint32_t DepthOf(const char* path, size_t length)
{
    uint32_t depth = 0;
    for (size_t i = 0; i + 1 < length; ++i)
        if (path[i] == '/') ++depth;
    return depth;
}

void Keep(std::vector<DeferredEntry>& list, const char* path, uint32_t value)
{
    size_t length = std::strlen(path);
    while (length > 1 && path[length - 1] == '/') --length;
    DeferredEntry entry{static_cast<uint32_t>(deferred.arena.size()), static_cast<uint32_t>(length),
                        value, DepthOf(path, length)};
    deferred.arena.append(path, length);
    list.push_back(entry);
}

std::string PathOf(const DeferredEntry& entry)
{
    return deferred.arena.substr(entry.offset, entry.length);
}

// The folder components of the link's path below the target folder, or -1 when the path is not
// inside it (a renamed member may lead anywhere) or one of those folders is itself a link.
int LinkDepthInside(const std::string& path)
{
    const char* target = TargetDirectory();
    size_t start = 0;
    if (target != nullptr) {
        size_t n = std::strlen(target);
        if (path.compare(0, n, target) != 0) return -1;
        start = n;
    } else if (!path.empty() && (path[0] == '/' || (path.size() > 1 && path[1] == ':'))) {
        return -1;
    }
    int depth = 0;
    for (size_t at = start; at < path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) break;
        std::string component = path.substr(at, slash - at);
        if (component == "..") return -1;
        if (!component.empty() && component != ".") {
            ++depth;
            if (IsSymbolicLinkA(path.substr(0, slash).c_str())) return -1;
        }
        at = slash + 1;
    }
    return depth;
}

// A target resolved from a folder `depth` levels below the target folder stays inside it: it is
// relative, and its ".." components all come first and climb no higher than depth. A ".." after
// a name is refused as well: that name may itself be a link, and the lexical reading would then
// not be the real one.
bool TargetStaysInside(const std::string& target, int depth)
{
    if (target.empty() || target[0] == '/') return false;
    bool named = false;
    size_t at = 0;
    while (at <= target.size()) {
        size_t slash = target.find('/', at);
        if (slash == std::string::npos) slash = target.size();
        std::string component = target.substr(at, slash - at);
        if (component == "..") {
            if (named || --depth < 0) return false;
        } else if (!component.empty() && component != ".") {
            named = true;
        }
        at = slash + 1;
    }
    return true;
}

// Reads the file holding a link's target: false when it is no longer the file written for the
// link (a link now, a folder, or longer than a target can be).
bool ReadLinkData(const std::string& path, std::string& target)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        IsSymbolicLinkA(path.c_str()))
        return false;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char bytes[LINK_TARGET_MAX + 2];
    DWORD got = 0;
    DWORD total = 0;
    while (total < sizeof bytes &&
           ReadFile(file, bytes + total, static_cast<DWORD>(sizeof bytes - total), &got, nullptr) &&
           got > 0)
        total += got;
    CloseHandle(file);
    target.assign(bytes, total);
    return true;
}

// Writes the target text back as the file's content (where links cannot be made).
void RestoreLinkData(const std::string& path, const std::string& target)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, target.data(), static_cast<DWORD>(target.size()), &written, nullptr);
    CloseHandle(file);
}

// One link: 0 made, 1 not made (after the warning).
int MakeLink(const DeferredEntry& entry)
{
    std::string path = PathOf(entry);
    std::string target;
    // 1. The file written for it is still there, as written (a later member of the same name
    // takes its place), and holds a target a link can hold.
    bool read = ReadLinkData(path, target);
    if (read && target.size() > LINK_TARGET_MAX) {
        DeleteFileA(path.c_str());
        Info("Warning:  Link %s not made: target longer than %u bytes\n", path.c_str(),
             static_cast<unsigned>(LINK_TARGET_MAX));
        return 1;
    }
    if (!read || ~Crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(target.data()),
                              target.size()) != entry.value) {
        Info("Warning:  Link %s not made: replaced on disk since it was written\n", path.c_str());
        return 1;
    }
    // 2. A target that is a path and stays inside the target folder.
    if (target.empty() || target.find('\0') != std::string::npos) {
        DeleteFileA(path.c_str());
        Info("Warning:  Link %s not made: its target is no path\n", path.c_str());
        return 1;
    }
    int depth = LinkDepthInside(path);
    if (depth < 0 || !TargetStaysInside(target, depth)) {
        // Nothing is left at the link's path: not the link, not its target as a file.
        DeleteFileA(path.c_str());
        Info("Warning:  Link %s -> %s leaves the target folder, not made\n", path.c_str(),
             target.c_str());
        return 1;
    }
    // 3. The link in place of the file.
    if (!DeleteFileA(path.c_str())) {
        Info("Warning:  Link %s -> %s not made: the file cannot be replaced\n", path.c_str(),
             target.c_str());
        return 1;
    }
    if (!CreateSymbolicLinkA(path.c_str(), target.c_str(), 0)) {
        bool unsupported = GetLastError() == ERROR_NOT_SUPPORTED;
        RestoreLinkData(path, target);
        Info("Warning:  Link %s -> %s not made: %s; kept as a file\n", path.c_str(), target.c_str(),
             unsupported ? "the file system takes no symbolic links" : "cannot create it");
        return 1;
    }
    deferred.madeLinks.insert(path);
    return 0;
}

void Clear()
{
    deferred.arena.clear();
    deferred.folders.clear();
    deferred.links.clear();
}

}  // namespace

void StartDeferredMetadata() { Clear(); }

void DeferFolderMode(const char* path, uint32_t mode) { Keep(deferred.folders, path, mode); }

void DeferLink(const char* path, uint32_t crc) { Keep(deferred.links, path, crc); }

ErrorLevel FinishDeferredMetadata()
{
    ErrorLevel result = PK_OK;
    // 1. Links, in archive order.
    for (const DeferredEntry& entry : deferred.links)
        if (MakeLink(entry) != 0) result = PK_WARN;
    if (!deferred.links.empty()) ForgetKnownFolders();
    // 2. Folder modes, deepest first: a folder without search permission would hide the ones
    // below it.
    std::stable_sort(
        deferred.folders.begin(), deferred.folders.end(),
        [](const DeferredEntry& a, const DeferredEntry& b) { return a.depth > b.depth; });
    for (const DeferredEntry& entry : deferred.folders) {
        std::string path = PathOf(entry);
        if (!SetFolderModeA(path.c_str(), entry.value))
            Info("Warning:  cannot set permissions of %s\n", path.c_str());
    }
    Clear();
    return result;
}

bool IsLinkMadeByRun(const char* path)
{
    if (deferred.madeLinks.empty()) return false;
    std::string key(path);
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return deferred.madeLinks.count(key) != 0;
}

void ResetDeferredMetadata()
{
    Clear();
    deferred.madeLinks.clear();
    deferred.arena.shrink_to_fit();
}
