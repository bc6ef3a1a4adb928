// Wildcard matching ("*", "?", "[set]", backslash escapes, optional Latin-1 case folding) and the
// expansion of an archive argument into the names of the files that match it, one per call.
// Owns the expansion state of the run: the open folder search, the folder prefix, the result
// area that the returned name lives in (always with room for ".zip" after it), and the file facts
// of a name that was found as typed.
#include "engine/wildcard.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/shell_services.h"

// ---- Pattern matching --------------------------------------------------------------------------

namespace {

constexpr int NO_MATCH = 0;
constexpr int MATCH = 1;
constexpr int GIVE_UP = 2;  // no match, and no later starting point in the name can match

// "A" to "Z" and the Latin-1 capitals 0xC0 to 0xDE (except 0xD7, the multiplication sign) are
// folded to their small letters.
unsigned Fold(unsigned char c, int fold)
{
    if (fold == 0) return c;
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32u;
    return c;
}

// Whether `c` lies in the bracket set between `first` (the first set character) and `close`
// (its closing "]").
bool InSet(const char* first, const char* close, unsigned char c, int fold)
{
    const unsigned name = Fold(c, fold);
    unsigned char lower = 0;  // the member before a range's "-"
    for (const char* p = first; p < close; ++p) {
        unsigned char member;
        bool literal = false;
        if (*p == '\\' && p + 1 < close) {
            member = static_cast<unsigned char>(*++p);
            literal = true;
        } else {
            member = static_cast<unsigned char>(*p);
        }
        unsigned char from = member;
        if (!literal && member == '-' && p != first) {
            // A range: from the member before the "-" up to the one after it.
            if (p + 1 >= close) return false;  // no upper bound: the range holds nothing
            ++p;
            if (*p == '\\' && p + 1 < close) ++p;
            member = static_cast<unsigned char>(*p);
            from = lower;
        } else if (p + 1 < close && p[1] == '-') {
            // Only the lower bound of the range that follows.
            lower = member;
            continue;
        }
        for (unsigned b = from; b <= member; ++b) {
            if (Fold(static_cast<unsigned char>(b), fold) == name) return true;
        }
        lower = member;
    }
    return false;
}

}  // namespace

int MatchFrom(const char* pattern, const char* name, int fold)
{
    const char* p = pattern;
    const char* s = name;
    for (;;) {
        const char pc = *p;
        // 1. End of pattern.
        if (pc == '\0') return *s == '\0' ? MATCH : NO_MATCH;
        // 2. One character.
        if (pc == '?') {
            if (*s == '\0') return NO_MATCH;
            ++p;
            ++s;
            continue;
        }
        // 3. Any run of characters. A 2 from deeper down ends the search at once: if the rest
        // of the pattern cannot match at any later point, no earlier star can help either.
        if (pc == '*') {
            ++p;
            if (*p == '\0') return MATCH;
            for (; *s != '\0'; ++s) {
                const int result = MatchFrom(p, s, fold);
                if (result != NO_MATCH) return result;
            }
            return GIVE_UP;
        }
        // 4. A bracket set.
        if (pc == '[') {
            if (*s == '\0') return NO_MATCH;
            const char* first = p + 1;
            const bool negated = *first == '!' || *first == '^';
            if (negated) ++first;
            const char* close = first;
            while (*close != '\0' && *close != ']') {
                if (*close == '\\' && close[1] != '\0') ++close;
                ++close;
            }
            if (*close != ']') return NO_MATCH;
            const bool hit = InSet(first, close, static_cast<unsigned char>(*s), fold);
            if (hit == negated) return NO_MATCH;
            p = close + 1;
            ++s;
            continue;
        }
        // 5. An escaped character.
        char literal = pc;
        if (pc == '\\') {
            literal = p[1];
            if (literal == '\0') return NO_MATCH;
            ++p;
        }
        // 6. A character that matches itself.
        if (*s == '\0' || Fold(static_cast<unsigned char>(literal), fold) !=
                              Fold(static_cast<unsigned char>(*s), fold)) {
            return NO_MATCH;
        }
        ++p;
        ++s;
    }
}

int PatternMatches(const char* name, const char* pattern, int fold)
{
    return MatchFrom(pattern, name, fold) == MATCH ? 1 : 0;
}

// ---- Folder search -----------------------------------------------------------------------------

namespace {

void KeepEntryName(FolderSearch* search, const char* name)
{
    const size_t length = strnlen(name, MAX_PATH - 1);
    std::memcpy(search->entryName, name, length);
    search->entryName[length] = '\0';
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

FolderSearch* OpenFolderSearch(const char* folder)
{
    // 1. The search record.
    std::unique_ptr<FolderSearch, FreeDeleter> search(
        static_cast<FolderSearch*>(std::malloc(sizeof(FolderSearch))));
    if (!search) return nullptr;

    // 2. "folder/*": a drive alone means its current folder, a trailing separator is dropped.
    size_t length = std::strlen(folder);
    std::unique_ptr<char, FreeDeleter> text(static_cast<char*>(std::malloc(length + 4 + 1)));
    if (!text) return nullptr;
    char* t = text.get();
    std::memcpy(t, folder, length);
    if (length > 0 && t[length - 1] == ':') {
        t[length++] = '.';
    } else if (length > 0 && (t[length - 1] == '/' || t[length - 1] == '\\')) {
        --length;
    }
    t[length++] = '/';
    t[length++] = '*';
    t[length] = '\0';

    // 3. The first entry.
    WIN32_FIND_DATAA data;
    HANDLE handle = FindFirstFileA(t, &data);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;

    // 4. Kept until NextFolderEntry hands it out.
    search->findHandle = handle;
    KeepEntryName(search.get(), data.cFileName);
    search->firstPending = true;
    return search.release();
}

FolderSearch* NextFolderEntry(FolderSearch* search)
{
    if (search->firstPending) {
        search->firstPending = false;
        return search;
    }
    WIN32_FIND_DATAA data;
    if (!FindNextFileA(search->findHandle, &data)) return nullptr;
    KeepEntryName(search, data.cFileName);
    return search;
}

void CloseFolderSearch(FolderSearch* search)
{
    if (search == nullptr) return;
    FindClose(search->findHandle);
    std::free(search);
}

// ---- Archive-name expansion --------------------------------------------------------------------

namespace {

constexpr size_t ZIP_SUFFIX_ROOM = 4;  // ".zip", appended in place by the run loop
constexpr const char* CURRENT_FOLDER = ".";

struct Expansion {
    bool expanding = false;
    FolderSearch* search = nullptr;
    const char* prefix = nullptr;  // folder part, up to and including its "/" or ":"; or "."
    size_t prefixLength = 0;
    bool prefixAllocated = false;
    const char* pattern = nullptr;  // the part after the folder, inside the given text
    // The returned name lives here. A name too long for the area (with room for ".zip") is held
    // in `longArea` instead, sized for it: names are never cut and the area never overrun.
    char area[ARCHIVE_NAME_AREA] = {};
    char* longArea = nullptr;
    size_t longCapacity = 0;
    // The facts of the name found as typed, and the name they belong to (the returned text).
    WIN32_FILE_ATTRIBUTE_DATA facts = {};
    const char* factsFor = nullptr;
};
Expansion expansion;

// Stores `head` + `tail` as the result and returns it; nullptr when a long name finds no memory.
char* HoldResult(const char* head, size_t headLength, const char* tail)
{
    const size_t tailLength = std::strlen(tail);
    const size_t need = headLength + tailLength + ZIP_SUFFIX_ROOM + 1;
    char* out = expansion.area;
    if (need > sizeof expansion.area) {
        if (need > expansion.longCapacity) {
            char* bigger = static_cast<char*>(std::realloc(expansion.longArea, need));
            if (bigger == nullptr) {
                Info("Warning:  Cannot allocate wildcard buffers\n");
                return nullptr;
            }
            expansion.longArea = bigger;
            expansion.longCapacity = need;
        }
        out = expansion.longArea;
    }
    std::memcpy(out, head, headLength);
    std::memcpy(out + headLength, tail, tailLength + 1);
    return out;
}

char* HoldGiven(const char* given) { return HoldResult("", 0, given); }

void ReleasePrefix()
{
    if (expansion.prefixAllocated) std::free(const_cast<char*>(expansion.prefix));
    expansion.prefix = nullptr;
    expansion.prefixLength = 0;
    expansion.prefixAllocated = false;
}

void EndExpansion()
{
    if (expansion.search != nullptr) CloseFolderSearch(expansion.search);
    expansion.search = nullptr;
    expansion.expanding = false;
    ReleasePrefix();
}

// The next entry of the open search that matches the pattern, as prefix + entry name (the entry
// name alone for the current folder); nullptr at the end of the listing.
char* NextMatch()
{
    while (NextFolderEntry(expansion.search) != nullptr) {
        const char* entry = expansion.search->entryName;
        if (!PatternMatches(entry, expansion.pattern, 1)) continue;
        char* name = expansion.prefixAllocated
                         ? HoldResult(expansion.prefix, expansion.prefixLength, entry)
                         : HoldResult("", 0, entry);
        if (name != nullptr) return name;
    }
    return nullptr;
}

}  // namespace

char* NextArchiveName(const char* given)
{
    if (expansion.expanding) {
        // Later calls: the next match, or none once the listing (or the single answer) is done.
        if (expansion.search != nullptr) {
            if (char* name = NextMatch()) return name;
        }
        EndExpansion();
        return nullptr;
    }

    // 1. First call. A name that exists exactly as typed is that archive alone, and its folder
    //    is not listed: on a case-sensitive file system another name that differs only in case
    //    is another archive. Only a name that does not exist is matched case-blind.
    expansion.expanding = true;
    expansion.factsFor = nullptr;
    if (GetFileAttributesExA(given, GetFileExInfoStandard, &expansion.facts)) {
        char* name = HoldGiven(given);
        expansion.factsFor = name;
        return name;
    }

    // 2. Folder prefix and name pattern.
    const char* split = std::strrchr(given, '/');
    if (split == nullptr) split = std::strrchr(given, ':');
    if (split != nullptr) {
        const size_t length = static_cast<size_t>(split - given) + 1;
        char* prefix = static_cast<char*>(std::malloc(length + 1));
        // 3. No memory for the prefix.
        if (prefix == nullptr) {
            Info("Warning:  Cannot allocate wildcard buffers\n");
            return HoldGiven(given);
        }
        std::memcpy(prefix, given, length);
        prefix[length] = '\0';
        expansion.prefix = prefix;
        expansion.prefixLength = length;
        expansion.prefixAllocated = true;
        expansion.pattern = split + 1;
    } else {
        expansion.prefix = CURRENT_FOLDER;
        expansion.prefixLength = 1;
        expansion.prefixAllocated = false;
        expansion.pattern = given;
    }

    // 4. The folder's listing.
    expansion.search = OpenFolderSearch(expansion.prefix);
    if (expansion.search == nullptr) return HoldGiven(given);

    // 5. The first match, or the given text once when nothing matches.
    if (char* name = NextMatch()) return name;
    CloseFolderSearch(expansion.search);
    expansion.search = nullptr;
    return HoldGiven(given);
}

bool TakeArchiveFacts(const char* name, WIN32_FILE_ATTRIBUTE_DATA* facts)
{
    if (name == nullptr || name != expansion.factsFor) return false;
    *facts = expansion.facts;
    expansion.factsFor = nullptr;
    return true;
}

void ResetArchiveNameExpansion()
{
    EndExpansion();
    expansion.factsFor = nullptr;
    std::free(expansion.longArea);
    expansion.longArea = nullptr;
    expansion.longCapacity = 0;
    expansion.area[0] = '\0';
}
