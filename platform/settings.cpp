// Settings: private profile (INI) files and the read-only registry, both plain text files in
// the settings folder ($XDG_CONFIG_HOME/peelbox/, default ~/.config/peelbox/). Every call reads
// its file afresh; nothing is cached. State: the set of open registry keys (a key is valid
// exactly while it is in the set).
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "platform/layer_internal.h"
#include "platform/winshell.h"

namespace {

// Compares without regard to ASCII case only, so the locale plays no part and other bytes must
// match exactly. Text b must not be null, since its length is taken first.
bool SameName(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Dropping "\r" matters because the files are opened in binary mode, where a CRLF line still
// carries it.
std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The POSIX path of a settings file: a bare name in the settings folder, a path as given.
bool SettingsFilePath(const char* fileName, std::string& posix)
{
    if (fileName == nullptr || fileName[0] == '\0') return false;
    bool drive = fileName[1] == ':' && ((fileName[0] >= 'a' && fileName[0] <= 'z') ||
                                        (fileName[0] >= 'A' && fileName[0] <= 'Z'));
    // Only a drive prefix or a forward slash makes the name a path: "C:\app.ini" is translated,
    // while "app.ini" goes to the settings folder.
    if (drive || std::strchr(fileName, '/') != nullptr) {
        return layer::TranslatePath(fileName, posix) == 0;
    }
    std::string folder = layer::SettingsFolder();
    // Without this test a bare name would become "/app.ini", in the root of the file system.
    if (folder.empty()) return false;
    posix = folder + "/" + fileName;
    return true;
}

// Looks key up in section of an INI text file; false when the file, the section or the key is
// missing. The value is trimmed and one pair of surrounding double quotes removed.
bool LookUp(const std::string& posix, const char* section, const char* key, std::string& value)
{
    if (section == nullptr || key == nullptr) return false;
    std::ifstream in(posix, std::ios::binary);
    if (!in) return false;
    std::string line;
    // Entries ahead of the first section header belong to no section and are passed over.
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string text = Trim(line);
        // A comment must begin its line; in "a=1 ; x" the value is "1 ; x".
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        if (text[0] == '[') {
            size_t close = text.rfind(']');
            // The name starts at index 1, so its length is close - 1: "[Main]" has close = 5 and
            // gives four characters. A header without "]" takes the rest of the line.
            std::string name =
                Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // Set anew at each header, so a section that appears twice is searched in both places
            // and the first matching key wins.
            inSection = SameName(name, section);
            continue;
        }
        if (!inSection) continue;
        size_t equals = text.find('=');
        // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c".
        if (equals == std::string::npos || !SameName(Trim(text.substr(0, equals)), key)) continue;
        value = Trim(text.substr(equals + 1));
        // The quotes go after the trimming, so blanks inside them survive. The size test keeps a
        // value that is one lone quote.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return true;
    }
    return false;
}

// ---- Registry --------------------------------------------------------------------------------
struct KeyRecord {
    std::string path;  // full key path with "\" separators, root name first
};

// Guards the set of open keys; a record may be dereferenced only while this is held and the record
// is in the set.
std::mutex keysLock;
std::unordered_set<KeyRecord*>& OpenKeys()
{
    static std::unordered_set<KeyRecord*> keys;
    return keys;
}

const char* RootName(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    return nullptr;
}

// The full path of an open key or a root; false for anything else.
bool KeyPath(HKEY key, std::string& path)
{
    if (const char* root = RootName(key)) {
        path = root;
        return true;
    }
    // The handle is compared as a mere pointer until the set confirms it. The path is copied under
    // the lock because RegCloseKey may delete the record as soon as the lock is released.
    std::lock_guard<std::mutex> hold(keysLock);
    auto* record = static_cast<KeyRecord*>(key);
    if (OpenKeys().count(record) == 0) return false;
    path = record->path;
    return true;
}

// A null or empty subKey names the key itself. Trailing backslashes are cut so that
// "Software\App\" and "Software\App" name the same section.
std::string JoinKey(const std::string& path, const char* subKey)
{
    std::string out = path;
    if (subKey != nullptr && subKey[0] != '\0') out += std::string("\\") + subKey;
    while (out.size() > 1 && out.back() == '\\') out.pop_back();
    return out;
}

// True when the registry file has a section for the key or for a key below it.
bool KeyExists(const std::string& path)
{
    std::string posix;
    if (!SettingsFilePath("registry.ini", posix)) return false;
    std::ifstream in(posix, std::ios::binary);
    std::string line;
    // The added backslash keeps "HKEY_CURRENT_USER\App" from matching a section
    // "HKEY_CURRENT_USER\Apple".
    std::string below = path + "\\";
    while (std::getline(in, line)) {
        std::string text = Trim(line);
        if (text.size() < 2 || text[0] != '[') continue;
        size_t close = text.rfind(']');
        std::string name =
            Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        if (SameName(name, path.c_str())) return true;
        if (name.size() > below.size() && SameName(name.substr(0, below.size()), below.c_str()))
            return true;
    }
    return false;
}

}  // namespace

namespace layer {

// A relative XDG_CONFIG_HOME is ignored in favour of HOME. The result is empty when neither is
// absolute, and a bare file name then cannot be resolved.
std::string SettingsFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/peelbox";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/peelbox";
    return "";
}

}  // namespace layer

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int defaultValue, LPCSTR fileName)
{
    std::string posix, value;
    if (!SettingsFilePath(fileName, posix) || !LookUp(posix, section, key, value)) {
        return static_cast<UINT>(defaultValue);
    }
    // The default covers only a missing entry. A value that is there is read up to its first
    // non-digit: "12px" gives 12 and "abc" gives 0.
    const char* p = value.c_str();
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    unsigned long long number = 0;
    while (*p >= '0' && *p <= '9') {
        number = number * 10 + static_cast<unsigned>(*p - '0');
        // Clamping at every digit keeps the 64-bit product from overflowing however long the
        // number is; "99999999999" ends as 4294967295.
        if (number > 0xFFFFFFFFull) number = 0xFFFFFFFFull;
        ++p;
    }
    UINT result = static_cast<UINT>(number);
    // Unsigned negation wraps: "-5" returns 4294967291, which a caller converting to int sees as
    // -5.
    return negative ? 0u - result : result;
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR buffer,
                               DWORD size, LPCSTR fileName)
{
    if (buffer == nullptr || size == 0) return 0;
    std::string posix, value;
    if (!SettingsFilePath(fileName, posix) || !LookUp(posix, section, key, value)) {
        value = defaultText != nullptr ? defaultText : "";
    }
    // One byte stays reserved for the terminator: with size 4, "Hello" is cut to "Hel" and 3 is
    // returned. The early return for size 0 keeps size - 1 from wrapping.
    size_t length = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(buffer, value.data(), length);
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
}

// Each successful open makes a record of its own, even for a key already open, so each handle
// needs its own RegCloseKey.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, DWORD, HKEY* result)
{
    if (result == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    std::string path;
    if (!KeyPath(key, path)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    path = JoinKey(path, subKey);
    // A predefined root opened without a subkey needs no section in the file; other paths must
    // exist there.
    if (RootName(key) == nullptr || path != RootName(key)) {
        if (!KeyExists(path)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    auto* record = new (std::nothrow) KeyRecord{path};
    if (record == nullptr) return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    {
        std::lock_guard<std::mutex> hold(keysLock);
        OpenKeys().insert(record);
    }
    *result = record;
    return static_cast<LONG>(ERROR_SUCCESS);
}

// Reads the "@" entry of the section named by the key's full path. A key that exists only through
// sections below it has no such entry and yields ERROR_FILE_NOT_FOUND.
LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR value, LONG* size)
{
    std::string path, posix, text;
    if (!KeyPath(key, path)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    path = JoinKey(path, subKey);
    if (!SettingsFilePath("registry.ini", posix) || !LookUp(posix, path.c_str(), "@", text)) {
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    // Sizes count the terminator, so "abc" needs 4. A caller can pass a null buffer to learn the
    // size, then call again.
    LONG needed = static_cast<LONG>(text.size() + 1);
    if (value == nullptr) {
        if (size != nullptr) *size = needed;
        return static_cast<LONG>(ERROR_SUCCESS);
    }
    // A null size leaves the buffer's capacity unknown, so it is treated as too small and nothing
    // is copied.
    if (size == nullptr || *size < needed) {
        if (size != nullptr) *size = needed;
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    std::memcpy(value, text.c_str(), text.size() + 1);
    *size = needed;
    return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegCloseKey(HKEY key)
{
    // Roots have no record, so closing one succeeds and changes nothing.
    if (RootName(key) != nullptr) return static_cast<LONG>(ERROR_SUCCESS);
    auto* record = static_cast<KeyRecord*>(key);
    {
        std::lock_guard<std::mutex> hold(keysLock);
        // The erase also decides who deletes: when two threads close one handle at once, only the
        // one that removed it goes on to the delete.
        if (OpenKeys().erase(record) == 0) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    }
    delete record;
    return static_cast<LONG>(ERROR_SUCCESS);
}
