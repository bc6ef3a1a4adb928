// FindFirstFileA / FindNextFileA / FindClose: a wildcard in the last component lists its folder
// in directory order ("." and ".." and sub-folders included); without one the single path is
// found. State: one search record per open search handle, owning its directory stream.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <dirent.h>

#include "platform/layer_internal.h"

namespace {

struct SearchRecord : layer::HandleRecord {
    DIR* folder;          // nullptr for a single-path search
    std::string prefix;   // folder path with its trailing "/" ("" for the current folder)
    std::string pattern;  // last component, with "*" and "?"
};

DWORD ReleaseSearch(layer::HandleRecord* record)
{
    auto* search = static_cast<SearchRecord*>(record);
    if (search->folder != nullptr) closedir(search->folder);
    delete search;
    return ERROR_SUCCESS;
}

// "*" matches any run of characters (none included), "?" exactly one; every other character,
// the backslash and "[" included, matches itself. Case-sensitive, as Linux names are.
bool WildcardMatches(std::string_view pattern, std::string_view name)
{
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;  // last "*" and where it was tried
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;  // let the last "*" take one more character
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Fills the find data of one entry; false when the name does not fit.
bool FillData(const layer::FileFacts& facts, std::string_view name, WIN32_FIND_DATAA& data)
{
    if (name.size() >= sizeof(data.cFileName)) return false;
    layer::CopyFacts(facts, data);
    std::memcpy(data.cFileName, name.data(), name.size());
    data.cFileName[name.size()] = '\0';
    return true;
}

// Next entry of the folder that matches the pattern; false at the end.
bool NextMatch(SearchRecord& search, WIN32_FIND_DATAA& data)
{
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(search.folder);
        if (entry == nullptr) return false;
        std::string_view name(entry->d_name);
        if (!WildcardMatches(search.pattern, name)) continue;
        layer::FileFacts facts;
        if (layer::GatherFacts(search.prefix + entry->d_name, facts) != 0) {
            facts = {FILE_ATTRIBUTE_NORMAL, 0, {0, 0}, {0, 0}, {0, 0}};  // gone meanwhile
        }
        if (FillData(facts, name, data)) return true;
    }
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data)
{
    std::string posix;
    if (!layer::TranslatePathOrFail(pattern, posix)) return INVALID_HANDLE_VALUE;
    size_t slash = posix.rfind('/');
    std::string prefix = slash == std::string::npos ? "" : posix.substr(0, slash + 1);
    std::string last = posix.substr(prefix.size());
    if (last.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto* search = new (std::nothrow) SearchRecord;
    if (search == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    search->kind = layer::HandleKind::SEARCH;
    search->release = ReleaseSearch;
    search->folder = nullptr;
    search->prefix = prefix;
    search->pattern = last;
    // 1. No wildcard: the single path
    if (last.find_first_of("*?") == std::string::npos) {
        layer::FileFacts facts;
        int err = layer::GatherFacts(posix, facts);
        if (err != 0 || !FillData(facts, last, *data)) {
            delete search;
            layer::FailPath(err != 0 ? err : ENAMETOOLONG, posix);
            return INVALID_HANDLE_VALUE;
        }
        return layer::RegisterHandle(search);
    }
    // 2. Wildcard: list the folder
    std::string folderPath = prefix.empty() ? "." : prefix;
    search->folder = opendir(folderPath.c_str());
    if (search->folder == nullptr) {
        int err = errno;
        delete search;
        SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : layer::ErrorFromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    if (!NextMatch(*search, *data)) {
        ReleaseSearch(search);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return layer::RegisterHandle(search);
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data)
{
    auto* search = static_cast<SearchRecord*>(layer::FindHandle(handle, layer::HandleKind::SEARCH));
    if (search == nullptr) return FALSE;
    if (search->folder == nullptr || !NextMatch(*search, *data)) {
        return layer::Fail(ERROR_NO_MORE_FILES);
    }
    return TRUE;
}

BOOL FindClose(HANDLE handle)
{
    return layer::ReleaseHandle(handle, layer::HandleKind::SEARCH) ? TRUE : FALSE;
}
