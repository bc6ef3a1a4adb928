// Path mapping: turns the current member's name into the path of its output file under the
// target directory, creates the folders on the way, falls back to 8.3 forms for components the
// file system rejects, and restores volume labels. Owns the run's `PathBuilder`: `targetDir`
// (always ending in "/" when set) and, while one member is mapped, its two path forms.
// A stored name never leads out of the target directory: empty leading components, ".."
// components and a "/" or drive colon let through by Ctrl-V are removed after the character rules.
#include "engine/path_mapping.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/archive_state.h"
#include "engine/deferred_metadata.h"
#include "engine/engine_options.h"
#include "engine/member_pipeline.h"
#include "engine/file_times.h"
#include "engine/member_name.h"
#include "engine/shell_services.h"
#include "platform/posix_metadata.h"
#include "platform/win32.h"

namespace {

constexpr int FOLDER_FORM_LIMIT =
    PATH_LIMIT - 2;                     // a folder's long form may hold at most this many bytes
constexpr int LEAF_LIMIT = PATH_LIMIT;  // the long form with its file name
constexpr char CTRL_V = 22;

// Creates one folder. A folder that another process made between the caller's check and this
// call is there as asked: that counts as made.
bool MakeFolder(const char* path)
{
    if (CreateDirectoryA(path, nullptr)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

struct PathBuilder {
    char* targetDir = nullptr;
    int targetLen = 0;
    char* longForm = nullptr;
    char* longEnd = nullptr;
    char* outputPath = nullptr;
    char* outputEnd = nullptr;
    size_t capacity = 0;  // of each form, terminator included
    // The storage of the two forms, kept from member to member and grown when a name needs more
    // (released with the target directory): two allocations per member less.
    char* longStore = nullptr;
    char* outputStore = nullptr;
    size_t storeCapacity = 0;
    int nameLength = 0;
    bool rooted = false;
    bool folderCreated = false;
    bool mayCreate = false;
    int labelDrive = 0;
    int depth = 0;  // folders added for the current member
};

PathBuilder pathBuilder;

// Folders already found or made in this run, by depth: the long form and the output path of the
// previous member's folders. A member in the same folder reuses them instead of probing and
// asking the file system again; the run never removes a folder, so what was found stays.
// Only the first knownCount entries are in use: the strings past it keep their storage for the
// next member's folders, so that members alternating between folders allocate nothing here.
std::vector<std::pair<std::string, std::string>> knownFolders;
size_t knownCount = 0;

// Sets the entry at depth knownCount (the one after the last in use) and takes it into use.
void KeepKnownFolder(const char* longForm, std::string_view outputPath)
{
    if (knownCount == knownFolders.size()) knownFolders.emplace_back();
    knownFolders[knownCount].first.assign(longForm);
    knownFolders[knownCount].second.assign(outputPath);
    ++knownCount;
}

// Folders are looked up by the long form in the path being built, without making a string of it.
struct FolderHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Every folder found or made in this run, long form to output path, for members that alternate
// between folders (the by-depth list above only remembers the previous member's). Bounded: when
// full it starts afresh, which only costs the probes again.
std::unordered_map<std::string, std::string, FolderHash, std::equal_to<>> seenFolders;
constexpr size_t SEEN_FOLDERS_LIMIT = 1024;

// The file-name check of the current mapping: the long form it looked at and what it found, kept
// for the existence check that follows the mapping (the same question about the same path).
struct LeafFacts {
    bool valid = false;
    bool found = false;
    std::string path;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
};
LeafFacts leafFacts;

void ForgetFolders()
{
    knownCount = 0;
    seenFolders.clear();
}

bool IsVolumeLabel()
{
    return archive.currentInfo != nullptr && (archive.currentInfo->flags & MEMBER_VOLUME_LABEL);
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Ends the current member's forms; their storage stays for the next member.
void ReleaseForms()
{
    PathBuilder& pb = pathBuilder;
    pb.longForm = pb.longEnd = nullptr;
    pb.outputPath = pb.outputEnd = nullptr;
    pb.capacity = 0;
}

void FreeFormStorage()
{
    PathBuilder& pb = pathBuilder;
    ReleaseForms();
    std::free(pb.longStore);
    std::free(pb.outputStore);
    pb.longStore = pb.outputStore = nullptr;
    pb.storeCapacity = 0;
}

// Storage for two forms of capacity bytes each; false when memory is short (nothing kept then).
bool ReserveForms(size_t capacity)
{
    PathBuilder& pb = pathBuilder;
    if (capacity <= pb.storeCapacity) return true;
    FreeFormStorage();
    pb.longStore = static_cast<char*>(std::malloc(capacity));
    pb.outputStore = static_cast<char*>(std::malloc(capacity));
    if (pb.longStore == nullptr || pb.outputStore == nullptr) {
        FreeFormStorage();
        return false;
    }
    pb.storeCapacity = capacity;
    return true;
}

// Appends text to a form, never past its capacity (the sizes below leave room for every case;
// the bound only keeps a miscount from writing outside the buffer).
void Append(char* start, char*& end, const char* text)
{
    size_t room = pathBuilder.capacity - 1 - static_cast<size_t>(end - start);
    size_t n = std::strlen(text);
    if (n > room) n = room;
    std::memcpy(end, text, n);
    end += n;
    *end = '\0';
}

// Long-name probe: false when the file system rejects the long form as a name.
bool LongFormAccepted()
{
    OFSTRUCT info;
    HFILE file = OpenFile(pathBuilder.longForm, &info, OF_READ | OF_SHARE_DENY_NONE);
    if (file != HFILE_ERROR) {
        _lclose(file);
        return true;
    }
    return info.nErrCode != ERROR_INVALID_NAME && info.nErrCode != ERROR_FILENAME_EXCED_RANGE;
}

// Long-name check of the file name: as the probe above, by the attribute query, whose answer
// also serves the existence check after the mapping. A name the file system rejects fails both
// with the same code; any other outcome accepts the long form.
bool LeafFormAccepted()
{
    LeafFacts& facts = leafFacts;
    facts.path.assign(pathBuilder.longForm);
    facts.found =
        GetFileAttributesExA(pathBuilder.longForm, GetFileExInfoStandard, &facts.data) != 0;
    facts.valid = true;
    if (facts.found) return true;
    DWORD code = GetLastError();
    return code != ERROR_INVALID_NAME && code != ERROR_FILENAME_EXCED_RANGE;
}

// Appends a component to outputPath: as it is when the probe accepted the long form, else its
// 8.3 form.
void AppendOutputComponent(const char* component, bool accepted)
{
    PathBuilder& pb = pathBuilder;
    if (accepted) {
        Append(pb.outputPath, pb.outputEnd, component);
        return;
    }
    char shortForm[16];
    char* end = shortForm;
    ShortenComponent(component, end);
    *end = '\0';
    Append(pb.outputPath, pb.outputEnd, shortForm);
}

// Space rule: the volume of the member's path takes long names (maximum component length above
// 12). A volume that cannot be queried counts as taking them.
bool VolumeTakesLongNames()
{
    const char* name = archive.memberName;
    char root[4];
    if (IsLetter(name[0]) && name[1] == ':') {
        std::memcpy(root, name, 3);
    } else {
        char full[PATH_LIMIT + 1];
        DWORD n = GetFullPathNameA(name, sizeof full, full, nullptr);
        if (n == 0 || n >= sizeof full) return true;
        std::memcpy(root, full, 3);
    }
    root[3] = '\0';
    DWORD maxComponent = 0;
    if (!GetVolumeInformationA(root, nullptr, 0, nullptr, &maxComponent, nullptr, nullptr, 0))
        return true;
    return maxComponent > 12;
}

// A component that names the parent folder, also one that the file system's trailing dot and
// blank rule would turn into "..": only dots and blanks, two dots or more.
bool NamesParent(const char* component)
{
    int dots = 0;
    for (const char* p = component; *p; ++p) {
        if (*p == '.')
            ++dots;
        else if (*p != ' ')
            return false;
    }
    return dots >= 2;
}

// Characters that only Ctrl-V lets through and that would change what the path means: a "/"
// inside a component, and a drive colon at the very start of a path without prefix.
void NeutraliseComponent(char* component, bool pathStart)
{
    for (char* p = component; *p; ++p)
        if (*p == '/') *p = '_';
    if (pathStart && IsLetter(component[0]) && component[1] == ':') component[1] = '_';
}

// "Path too long": the message, the forms released.
PathResult RefuseTooLong(const char* path)
{
    Info("Error:  Path too long -- %s\n", path);
    ReleaseForms();
    return PATH_TOO_LONG;
}

PathResult SetTarget(char* text)
{
    PathBuilder& pb = pathBuilder;
    std::free(pb.targetDir);
    pb.targetDir = nullptr;
    pb.targetLen = 0;
    pb.mayCreate = engineOptions.freshen == 0;
    ForgetFolders();
    if (text == nullptr) return PATH_BUILT;
    size_t n = std::strlen(text);
    if (n == 0) return PATH_BUILT;
    bool hasDrive = IsLetter(text[0]) && text[1] == ':';
    bool hadSlash = text[n - 1] == '/';
    if (hadSlash) text[--n] = '\0';

    const char* suffix = "/";
    // 1. A drive alone: its root, or its current folder.
    if (hasDrive && n == 2) {
        suffix = hadSlash ? "/" : "./";
    } else if (n > 0) {
        // 2. The folder must exist, or be created (one level).
        DWORD attributes = GetFileAttributesA(text);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (!pb.mayCreate) return PATH_NOTHING;
            if (!MakeFolder(text)) {
                Info("Error:  Unable to create extraction directory %s\n", text);
                return PATH_ERROR;
            }
        }
    }
    // 3. Stored form with its "/".
    size_t suffixLen = std::strlen(suffix);
    char* stored = static_cast<char*>(std::malloc(n + suffixLen + 1));
    if (stored == nullptr) return PATH_NO_MEMORY;
    std::memcpy(stored, text, n);
    std::memcpy(stored + n, suffix, suffixLen + 1);
    pb.targetDir = stored;
    pb.targetLen = static_cast<int>(n + suffixLen);
    return PATH_BUILT;
}

PathResult StartMember(const char* prefix)
{
    PathBuilder& pb = pathBuilder;
    ReleaseForms();
    // 1. Both forms. A component can grow by one character in its 8.3 form (".x" gives "_.x"),
    // so the room is twice the name besides the prefix.
    size_t capacity = 2 * static_cast<size_t>(pb.nameLength) + pb.targetLen + 16;
    if (!ReserveForms(capacity)) return PATH_NO_MEMORY;
    pb.longForm = pb.longStore;
    pb.outputPath = pb.outputStore;
    pb.capacity = capacity;
    pb.depth = 0;
    leafFacts.valid = false;
    pb.longForm[0] = '\0';
    pb.longEnd = pb.longForm;

    if (IsVolumeLabel()) {
        // 2. The drive of a volume label.
        char letter = 0;
        if (pb.rooted && prefix != nullptr && IsLetter(prefix[0]) && prefix[1] == ':') {
            letter = prefix[0];
        } else if (!pb.rooted && pb.targetLen > 1 && pb.targetDir[1] == ':') {
            letter = pb.targetDir[0];
        } else {
            char full[PATH_LIMIT + 1];
            DWORD n = GetFullPathNameA(".", sizeof full, full, nullptr);
            if (n > sizeof full) {
                Info("Warning:  Current directory path too long\n");
                ReleaseForms();
                return PATH_WARNED;
            }
            if (n > 0) letter = full[0];
        }
        if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
        pb.labelDrive = letter - 96;
        bool accepted = engineOptions.volumeLabels != 0 && letter >= 'a' && letter <= 'z';
        if (accepted && engineOptions.volumeLabels == 1) {
            char root[4] = {static_cast<char>(letter - 'a' + 'A'), ':', '/', '\0'};
            accepted = GetDriveTypeA(root) == DRIVE_REMOVABLE;
        }
        if (!accepted) {
            ReleaseForms();
            return PATH_LABEL_SKIPPED;
        }
    } else if (pb.rooted) {
        // 3. The prefix of the form.
        Append(pb.longForm, pb.longEnd, prefix != nullptr ? prefix : "");
    } else if (pb.targetLen > 0) {
        Append(pb.longForm, pb.longEnd, pb.targetDir);
    }
    // 4. The output path starts as a copy.
    std::strcpy(pb.outputPath, pb.longForm);
    pb.outputEnd = pb.outputPath + (pb.longEnd - pb.longForm);
    return PATH_BUILT;
}

// A folder found or made for an earlier member: its output form replaces the one built so far
// (it exists and is not too long), and both forms get their separator.
PathResult ReuseFolder(const std::string& known)
{
    PathBuilder& pb = pathBuilder;
    size_t n = known.size() < pb.capacity - 2 ? known.size() : pb.capacity - 2;
    std::memcpy(pb.outputPath, known.data(), n);
    pb.outputEnd = pb.outputPath + n;
    *pb.outputEnd = '\0';
    Append(pb.longForm, pb.longEnd, "/");
    Append(pb.outputPath, pb.outputEnd, "/");
    return PATH_BUILT;
}

PathResult AddFolder(const char* component)
{
    PathBuilder& pb = pathBuilder;
    // 1. Long form, probe, output form.
    Append(pb.longForm, pb.longEnd, component);
    size_t depth = static_cast<size_t>(pb.depth++);
    std::string_view longForm(pb.longForm, static_cast<size_t>(pb.longEnd - pb.longForm));
    if (depth < knownCount && knownFolders[depth].first == longForm)
        return ReuseFolder(knownFolders[depth].second);
    if (depth < knownCount) knownCount = depth;
    if (depth == knownCount) {
        auto seen = seenFolders.find(longForm);
        if (seen != seenFolders.end()) {
            KeepKnownFolder(pb.longForm, seen->second);
            return ReuseFolder(seen->second);
        }
    }
    AppendOutputComponent(component, LongFormAccepted());
    // 2. Too long?
    bool tooLong = pb.longEnd - pb.longForm > FOLDER_FORM_LIMIT;
    // 3. - 5. Exists, or is created. A member in flight may be about to make a file there.
    if (!DrainBeforeFolder(pb.outputPath)) {
        ReleaseForms();
        return PATH_NOTHING;
    }
    DWORD attributes = GetFileAttributesA(pb.outputPath);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!pb.mayCreate) {
            ReleaseForms();
            return PATH_NOTHING;
        }
        if (tooLong) return RefuseTooLong(pb.longForm);
        if (!MakeFolder(pb.outputPath)) {
            Info("Error:  Cannot create %s.\n                 Unable to process %s.\n",
                 pb.outputPath, archive.memberName);
            ReleaseForms();
            return PATH_ERROR;
        }
        pb.folderCreated = true;
        NoteFolderMadeForMember(pb.outputPath);
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Info(
            "Error:  %s exists but it is not a directory.\n                 Unable to process "
            "%s.\n",
            pb.outputPath, archive.memberName);
        ReleaseForms();
        return PATH_ERROR;
    } else if (IsLinkMadeByRun(pb.outputPath) && IsSymbolicLinkA(pb.outputPath)) {
        // A link an archive of this run made: nothing is written through it.
        Info("Error:  %s is a link made by an archive.\n                 Unable to process %s.\n",
             pb.outputPath, archive.memberName);
        ReleaseForms();
        return PATH_ERROR;
    }
    if (tooLong) return RefuseTooLong(pb.longForm);
    // 6. Separator.
    if (depth == knownCount) KeepKnownFolder(pb.longForm, pb.outputPath);
    if (seenFolders.size() >= SEEN_FOLDERS_LIMIT) seenFolders.clear();
    seenFolders.emplace(pb.longForm, pb.outputPath);
    Append(pb.longForm, pb.longEnd, "/");
    Append(pb.outputPath, pb.outputEnd, "/");
    return PATH_BUILT;
}

PathResult AddLeaf(const char* component)
{
    PathBuilder& pb = pathBuilder;
    PathResult result = PATH_BUILT;
    size_t used = static_cast<size_t>(pb.longEnd - pb.longForm);
    size_t n = std::strlen(component);
    if (used + n > LEAF_LIMIT) {
        n = used < LEAF_LIMIT ? CutAtCharacter(component, n, LEAF_LIMIT - used) : 0;
        std::memcpy(pb.longEnd, component, n);
        pb.longEnd += n;
        *pb.longEnd = '\0';
        Info(
            "Warning:  Path too long -- truncating filename\n                   %s\n"
            "                to %s\n",
            archive.memberName, pb.longForm);
        result = PATH_WARNED;
    } else {
        Append(pb.longForm, pb.longEnd, component);
    }
    bool accepted = IsVolumeLabel() || LeafFormAccepted();
    AppendOutputComponent(component, accepted);
    return result;
}

// Copies outputPath into the destination (memberName). An output path longer than a path may be
// is refused rather than cut: PATH_TOO_LONG after the message.
PathResult TakeResult(char* destination)
{
    PathBuilder& pb = pathBuilder;
    PathResult result = PATH_BUILT;
    if (pb.outputPath == nullptr) {
        destination[0] = '\0';
    } else if (pb.outputEnd - pb.outputPath > PATH_LIMIT) {
        Info("Error:  Path too long -- %s\n", pb.outputPath);
        result = PATH_TOO_LONG;
    } else {
        std::memcpy(destination, pb.outputPath, pb.outputEnd - pb.outputPath + 1);
    }
    ReleaseForms();
    return result;
}

}  // namespace

PathResult OutputPathStep(char* text, int step)
{
    switch (step) {
    case STEP_SET_TARGET: return SetTarget(text);
    case STEP_START: return StartMember(text);
    case STEP_ADD_FOLDER: return AddFolder(text);
    case STEP_ADD_LEAF: return AddLeaf(text);
    case STEP_TAKE_RESULT: return TakeResult(text);
    case STEP_DROP_TARGET:
        FreeFormStorage();
        ForgetFolders();
        std::free(pathBuilder.targetDir);
        pathBuilder.targetDir = nullptr;
        pathBuilder.targetLen = 0;
        return PATH_BUILT;
    default: return PATH_BAD_STEP;
    }
}

const char* TargetDirectory() { return pathBuilder.targetDir; }

bool TakeLeafFacts(const char* path, bool& found, WIN32_FILE_ATTRIBUTE_DATA& data)
{
    LeafFacts& facts = leafFacts;
    if (!facts.valid || facts.path != path) return false;
    facts.valid = false;
    found = facts.found;
    data = facts.data;
    return true;
}

void ShortenComponent(const char* component, char*& end)
{
    // 2. "." alone gives nothing, ".." stays.
    if (std::strcmp(component, ".") == 0) return;
    if (std::strcmp(component, "..") == 0) {
        *end++ = '.';
        *end++ = '.';
        return;
    }
    // The copy is built in a work area (it can be one longer than the component) and only the
    // finished form, at most 12 characters, goes to end.
    char work[COMPONENT_AREA + 2];
    int len = 0;
    int lastDot = -1;
    bool leadingDot = false;
    for (int i = 0; component[i] != '\0' && len < COMPONENT_AREA; ++i) {
        char c = component[i];
        if (std::strchr("+,;=[]", c) != nullptr) {
            // 1. Characters 8.3 names do not take.
            work[len++] = '_';
        } else if (c == '.' && i == 0) {
            // 2. A leading dot: "_" and a placeholder that stands for the dot.
            work[len++] = '_';
            lastDot = len;
            work[len++] = '_';
            leadingDot = true;
        } else if (c == '.') {
            // 3. Another dot: the placeholder goes, this dot is the last one so far.
            if (leadingDot) {
                std::memmove(work + lastDot, work + lastDot + 1, len - lastDot - 1);
                --len;
                leadingDot = false;
            }
            lastDot = len;
            work[len++] = '_';
        } else {
            work[len++] = c;
        }
    }
    // 5. No dot: the last "_" becomes the dot when that keeps more characters.
    if (lastDot < 0) {
        int before = len - 1;
        while (before >= 0 && work[before] != '_') --before;
        if (before >= 0) {
            int after = len - before - 1;
            if ((after < 3 ? after : 3) + (before < 8 ? before : 8) > 8) lastDot = before;
        }
    }
    // Base and extension are cut at whole characters: at most 8 and 3 bytes of UTF-8 text.
    if (lastDot < 0) {
        size_t n = CutAtCharacter(work, static_cast<size_t>(len), 8);
        std::memcpy(end, work, n);
        end += n;
        return;
    }
    // 4. Base of at most 8, the dot, extension of at most 3.
    size_t base = CutAtCharacter(work, static_cast<size_t>(lastDot), 8);
    size_t extension =
        CutAtCharacter(work + lastDot + 1, static_cast<size_t>(len - lastDot - 1), 3);
    std::memcpy(end, work, base);
    end += base;
    *end++ = '.';
    std::memcpy(end, work + lastDot + 1, extension);
    end += extension;
}

namespace {

// One mapping as its phases see it: the name in memberName, the part of it that is mapped, the
// prefix of a rooted typed name, and the component being collected by the character rules.
struct Mapping {
    int edited = 0;
    char* name = nullptr;
    const char* proper = nullptr;
    char prefix[4] = {};
    bool folderEntry = false;
    const MemberInfo* info = nullptr;
    char component[COMPONENT_AREA] = {};
    int length = 0;
    int versionPos = -1;
    bool anyFolder = false;
    int longNames = -1;  // VolumeTakesLongNames, asked at the first blank: -1 not yet
};

// 1. - 2. Per-member state; a typed name's separators and root.
void BeginMapping(Mapping& m)
{
    PathBuilder& pb = pathBuilder;
    char* name = m.name;
    pb.mayCreate = engineOptions.freshen == 0 || m.edited == 1;
    pb.folderCreated = false;
    pb.rooted = false;
    name[MEMBER_NAME_SIZE - 1] = '\0';
    pb.nameLength = static_cast<int>(std::strlen(name));
    // A FAT or NTFS folder marked only by its directory attribute is a folder entry.
    if (m.edited == 0 && m.info != nullptr && (m.info->flags & MEMBER_DOS_FOLDER) &&
        pb.nameLength > 0 && name[pb.nameLength - 1] != '/' &&
        pb.nameLength + 1 < MEMBER_NAME_SIZE) {
        name[pb.nameLength++] = '/';
        name[pb.nameLength] = '\0';
    }
    m.folderEntry = pb.nameLength > 0 && name[pb.nameLength - 1] == '/';

    // A typed name: backslashes are separators; a leading "/" or drive roots it. The Rename
    // dialog offers the mapped path, so a target-directory prefix the user kept is taken off
    // rather than put in front a second time.
    m.proper = name;
    if (m.edited != 1) return;
    for (char* p = name; *p; ++p)
        if (*p == '\\') *p = '/';
    if (name[0] == '/') {
        pb.rooted = true;
        m.prefix[0] = '/';
        m.proper = name + 1;
    } else if (IsLetter(name[0]) && name[1] == ':') {
        pb.rooted = true;
        m.prefix[0] = name[0];
        m.prefix[1] = ':';
        m.proper = name + 2;
        if (name[2] == '/') {
            m.prefix[2] = '/';
            m.proper = name + 3;
        }
    } else if (pb.targetLen > 0 && std::strncmp(name, pb.targetDir, pb.targetLen) == 0) {
        m.proper = name + pb.targetLen;
    }
}

// 5. The character rules, component by component: every folder component is added as it ends,
// the file name is left in m.component. A component longer than the file system takes is
// refused, not cut.
PathResult MapComponents(Mapping& m)
{
    PathBuilder& pb = pathBuilder;
    bool escaped = false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(m.proper); *p; ++p) {
        unsigned char c = *p;
        if (m.length > COMPONENT_LIMIT) return RefuseTooLong(m.name);
        if (escaped) {
            escaped = false;
            m.component[m.length++] = static_cast<char>(c);
            continue;
        }
        switch (c) {
        case CTRL_V: escaped = true; continue;
        case ' ':
            // The volume is the same for every blank of the name: asked once.
            if (!engineOptions.underscoreSpaces && m.longNames < 0)
                m.longNames = VolumeTakesLongNames() ? 1 : 0;
            m.component[m.length++] =
                engineOptions.underscoreSpaces || m.longNames == 0 ? '_' : ' ';
            continue;
        case '"':
        case '*':
        case ':':
        case '<':
        case '>':
        case '?':
        case '|': m.component[m.length++] = '_'; continue;
        case ';':
            m.versionPos = m.length;
            m.component[m.length++] = ';';
            continue;
        case '/': {
            m.component[m.length] = '\0';
            bool pathStart = !m.anyFolder && pb.longEnd == pb.longForm;
            m.length = 0;
            m.versionPos = -1;
            // Leading slashes and parent components are dropped.
            if (m.component[0] == '\0' && !m.anyFolder) continue;
            if (m.edited == 0 && NamesParent(m.component)) continue;
            NeutraliseComponent(m.component, pathStart);
            m.anyFolder = true;
            PathResult added = AddFolder(m.component);
            if (added > PATH_WARNED) return added;
            continue;
        }
        default:
            if (c >= 32) m.component[m.length++] = static_cast<char>(c);
            continue;
        }
    }
    m.component[m.length] = '\0';
    if (m.length > COMPONENT_LIMIT) return RefuseTooLong(m.name);
    return PATH_BUILT;
}

// 6. The version suffix of the file name, and what may not stay of it.
void FinishFileName(Mapping& m)
{
    PathBuilder& pb = pathBuilder;
    if (!engineOptions.keepVersions && m.versionPos >= 0) {
        bool digits = true;
        for (int i = m.versionPos + 1; i < m.length; ++i)
            if (m.component[i] < '0' || m.component[i] > '9') digits = false;
        if (digits) m.component[m.versionPos] = '\0';
    }
    if (m.edited == 0 && NamesParent(m.component)) m.component[0] = '\0';
    NeutraliseComponent(m.component, !m.anyFolder && pb.longEnd == pb.longForm);
}

// 7. A folder entry: its folders are there; its permission bits wait for its contents.
PathResult FinishFolderEntry(Mapping& m)
{
    PathResult taken = TakeResult(m.name);
    if (taken != PATH_BUILT) return taken;
    if (m.edited == 0 && m.info != nullptr && IsFolderMode(m.info->unixMode))
        DeferFolderMode(m.name, m.info->unixMode);
    if (pathBuilder.folderCreated && engineOptions.quiet == 0) {
        Info("   Creating: %-22s\n", m.name);
        return PATH_FOLDER_MADE;
    }
    return PATH_NOTHING;
}

// 10. A volume label is set, not extracted.
PathResult RestoreVolumeLabel(const char* label)
{
    char drive[3] = {static_cast<char>(pathBuilder.labelDrive + 96), ':', '\0'};
    if (engineOptions.quiet == 0) Info("Labelling drive %s %-22s\n", drive, label);
    if (SetVolumeLabelA(drive, label)) return PATH_NOTHING;
    Info("Error:  Unable to set volume label\n");
    return PATH_ERROR;
}

}  // namespace

PathResult ConvertMemberPath(int edited)
{
    Mapping m;
    m.edited = edited;
    m.name = archive.memberName;
    m.info = archive.currentInfo;

    // 1. - 2. Per-member state, a typed name's root.
    BeginMapping(m);

    // 3. Start the member.
    PathResult started = StartMember(m.prefix);
    if (started == PATH_WARNED)
        return PATH_LABEL_SKIPPED;  // no drive for the label: no file made of it
    if (started != PATH_BUILT) return started;

    // 4. Stored folder names dropped on request; a volume label never has folders.
    if (edited == 0 && (engineOptions.dropPaths || IsVolumeLabel())) {
        const char* slash = std::strrchr(m.proper, '/');
        if (slash != nullptr) m.proper = slash + 1;
    }

    // 5. - 6. Character rules, folders, the file name.
    PathResult result = MapComponents(m);
    if (result != PATH_BUILT) return result;
    FinishFileName(m);

    // 7. Folder entry.
    if (m.folderEntry) return FinishFolderEntry(m);

    // 8. Nothing left of the file name.
    if (m.component[0] == '\0') {
        Info("Error:  Unable to convert filename %s\n", m.name);
        ReleaseForms();
        return PATH_ERROR;
    }

    // 9. File name and result.
    AddLeaf(m.component);
    result = TakeResult(m.name);
    if (result != PATH_BUILT) return result;

    // 10. Volume label.
    if (IsVolumeLabel()) return RestoreVolumeLabel(m.name);
    return PATH_BUILT;
}

void ForgetKnownFolders() { ForgetFolders(); }

void ResetPathMapping()
{
    ResetMemberName();
    ResetDeferredMetadata();
    OutputPathStep(nullptr, STEP_DROP_TARGET);
    knownFolders = {};
    knownCount = 0;
    seenFolders = {};
    leafFacts = LeafFacts{};
    pathBuilder = PathBuilder{};
}
