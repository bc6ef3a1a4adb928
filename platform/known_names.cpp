// Names known to be absent: the folders this process made, and the names it has made in them since.
// A folder is empty when mkdir makes it, so a name in it that the process never made cannot exist,
// and the file calls answer "not found" for it without asking the file system; a file created there
// is created exclusively (it is new, a regular file, without extended attributes). A folder that
// existed before is known the same way once the member pipeline asks about a name in it
// (LookAtOutputName): its entries are read once, when it has no more than LISTED_ENTRY_LIMIT of
// them, no link on its path and no case folding; else it is not known, and every lookup there asks
// the file system. Names are kept as 64-bit hashes: a collision only makes a name look present,
// which costs the ordinary system call and never a wrong answer. Folders are kept by their exact
// canonical path, and only where the file system tells names apart byte by byte (no case folding:
// see NoteMadeFolder).
// State: the made and read folders, those refused for reading, and the hashes of the names in them
// (one lock). Dropped whenever the tree may have changed unseen (a started program, a change of the
// current directory, a link made, a modal dialog, an exclusive create that found the name taken)
// and when a bound is reached.
#define _FILE_OFFSET_BITS 64

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/layer_internal.h"
#include "platform/worker_threads.h"

namespace {

constexpr size_t FOLDER_LIMIT = 4096;
constexpr size_t NAME_LIMIT = 1u << 17;  // hashes kept; 1 MiB of table at most
// A folder that existed before is read when it holds at most this many entries, of at most this
// many bytes of names; a larger one is looked at name by name.
constexpr size_t LISTED_ENTRY_LIMIT = 4096;
constexpr size_t LISTED_BYTES_LIMIT = 1u << 20;

struct MadeFolder {
    bool predictableMode;  // no default ACL: a new file's mode is 0666 less the umask
};

// Folders are looked up by a view of a path's folder part, without making a string of it.
struct FolderHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

std::mutex lock;
std::unordered_map<std::string, MadeFolder, FolderHash, std::equal_to<>> folders;
// Folders that existed before and were not read (too large, a link on the way, case folding,
// unreadable): not tried again until what is known is dropped.
std::unordered_map<std::string, bool> refused;
// Set when the names kept reached their bound: folders are no longer read from then on, or a run
// that writes more names than the bound would read its folders again and again.
bool readsStopped = false;
// Open addressing over hashes (0 marks a free slot); the table doubles at half load.
std::vector<uint64_t> names;
size_t nameCount = 0;

uint64_t HashOf(std::string_view text)
{
    // The library's string hash (eight bytes a step, where a byte-wise hash took a multiply per
    // byte), then a final mix so that the low bits (the slot) depend on every byte. Only this
    // process compares the values.
    uint64_t h = std::hash<std::string_view>{}(text);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h | 1;  // never 0
}

bool Contains(uint64_t h)
{
    if (names.empty()) return false;
    size_t mask = names.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        if (names[i] == h) return true;
        if (names[i] == 0) return false;
    }
}

void ForgetLocked()
{
    folders.clear();
    refused.clear();
    names.clear();
    names.shrink_to_fit();
    nameCount = 0;
}

void InsertLocked(uint64_t h)
{
    if (Contains(h)) return;
    if (2 * (nameCount + 1) > names.size()) {
        if (names.size() >= NAME_LIMIT) {
            // Full: start afresh, which only costs the system calls again.
            ForgetLocked();
            readsStopped = true;
            return;
        }
        std::vector<uint64_t> old;
        old.swap(names);
        names.assign(old.empty() ? 1024 : 2 * old.size(), 0);
        size_t mask = names.size() - 1;
        for (uint64_t v : old) {
            if (v == 0) continue;
            size_t i = v & mask;
            while (names[i] != 0) i = (i + 1) & mask;
            names[i] = v;
        }
    }
    size_t mask = names.size() - 1;
    size_t i = h & mask;
    while (names[i] != 0) i = (i + 1) & mask;
    names[i] = h;
    ++nameCount;
}

// The canonical form of a path: empty and "." components dropped, no trailing "/". False for
// paths this table does not answer: a ".." component (a folder's parent is not lexical when
// links are involved), a leaf the system would refuse as too long, an over-long path.
bool Canonical(const std::string& posix, std::string& out, std::string_view& leaf)
{
    if (posix.empty() || posix.size() >= PATH_MAX) return false;
    // Most paths are canonical already (no empty, "." or ".." part, none too long, no "/" at
    // the end): one pass tells, and the path is the answer.
    const char* p = posix.data();
    size_t n = posix.size();
    bool plain = p[n - 1] != '/';
    size_t partStart = 0;  // of the part that ends at the next "/" or at the end
    // Part by part: memchr finds each "/" (many bytes a step), only the part ends are looked at.
    while (plain) {
        const void* slash = std::memchr(p + partStart, '/', n - partStart);
        size_t i = slash != nullptr ? static_cast<size_t>(static_cast<const char*>(slash) - p) : n;
        size_t length = i - partStart;
        bool dots =
            p[partStart] == '.' && (length == 1 || (length == 2 && p[partStart + 1] == '.'));
        plain = (length > 0 || i == 0) && !dots && length <= NAME_MAX;
        if (i == n) break;
        partStart = i + 1;
    }
    if (plain) {
        out = posix;
        size_t slash = out.rfind('/');
        leaf = std::string_view(out).substr(slash == std::string::npos ? 0 : slash + 1);
        return true;
    }
    out.clear();
    out.reserve(posix.size());
    if (posix[0] == '/') out += '/';
    size_t start = 0;
    size_t lastStart = std::string::npos;
    while (start < posix.size()) {
        size_t end = posix.find('/', start);
        if (end == std::string::npos) end = posix.size();
        std::string_view part(posix.data() + start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." || part.size() > NAME_MAX) return false;
        if (!out.empty() && out.back() != '/') out += '/';
        lastStart = out.size();
        out.append(part);
    }
    if (lastStart == std::string::npos) return false;
    leaf = std::string_view(out).substr(lastStart);
    return true;
}

// The folder part of a canonical path ("" for a name in the current directory).
std::string_view FolderOf(const std::string& canonical, std::string_view leaf)
{
    size_t n = canonical.size() - leaf.size();
    if (n > 1) --n;  // the separator, except the root's
    return std::string_view(canonical).substr(0, n);
}

// A path's canonical form with its folder part and hash.
struct CanonicalForm {
    std::string posix;  // the path it is of
    bool valid = false;
    std::string canonical;
    std::string_view folder;
    uint64_t hash = 0;
};

// Set when this thread's kept form is gone: a thread's own objects end before the process's
// exit handlers run, and those may still create or remove files.
thread_local bool keptFormGone = false;
struct KeptForm {
    CanonicalForm form;
    ~KeptForm() { keptFormGone = true; }
};

// The canonical form of a path, or nullptr when Canonical refuses it. The existence check, the
// pipeline's look at the name and the create of its file ask about one path in turn: the last
// form made on this thread is kept (Canonical and the hash depend on the path's text alone);
// spare holds it once that is gone.
const CanonicalForm* FormOf(const std::string& posix, CanonicalForm& spare)
{
    if (posix.empty()) return nullptr;
    CanonicalForm* form = &spare;
    if (!keptFormGone) {
        thread_local KeptForm last;
        form = &last.form;
    }
    if (form->posix != posix) {
        form->posix = posix;
        std::string_view leaf;
        form->valid = Canonical(posix, form->canonical, leaf);
        if (form->valid) {
            form->folder = FolderOf(form->canonical, leaf);
            form->hash = HashOf(form->canonical);
        }
    }
    return form->valid ? form : nullptr;
}

// umask of the process, read once from /proc (reading it by umask() would change it for a
// moment under other threads). -1 when unknown.
int ProcessUmask()
{
    static const int value = [] {
        FILE* status = std::fopen("/proc/self/status", "re");
        if (status == nullptr) return -1;
        char line[256];
        int found = -1;
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned mask;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = static_cast<int>(mask & 0777);
                break;
            }
        }
        std::fclose(status);
        return found;
    }();
    return value;
}

// Whether new files in the folder get their mode from the umask (no default ACL).
bool PredictableMode(const std::string& folder)
{
    const char* path = folder.empty() ? "." : folder.c_str();
    return getxattr(path, "system.posix_acl_default", nullptr, 0) < 0 &&
           (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP);
}

// The absolute form of a canonical path (against the current directory).
bool Absolute(const std::string& canonical, std::string& out)
{
    if (!canonical.empty() && canonical[0] == '/') {
        out = canonical;
        return true;
    }
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) return false;
    out = here;
    if (!canonical.empty()) {
        if (out.back() != '/') out += '/';
        out += canonical;
    }
    return true;
}

// A folder path with no symbolic link on the way: its real path is itself.
bool LinkFree(const std::string& folder)
{
    std::string absolute;
    if (!Absolute(folder, absolute)) return false;
    char real[PATH_MAX];
    return realpath(absolute.c_str(), real) != nullptr && absolute == real;
}

// The name with the case of its ASCII letters swapped; false when it has none.
bool SwapCase(std::string& name)
{
    bool letter = false;
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else
            continue;
        letter = true;
    }
    return letter;
}

// The entries of a folder that existed before, as hashes of their canonical paths; false when
// the folder is not to be known this way: it folds case (its own flag, or one of its names in
// the other case is found), a link is on its path, it cannot be read or is too large.
bool ReadFolder(const std::string& folder, std::vector<uint64_t>& hashes)
{
    if (!LinkFree(folder)) return false;
    const char* path = folder.empty() ? "." : folder.c_str();
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) {
        close(fd);
        return false;
    }
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
        close(fd);
        return false;
    }
    std::string prefix = folder.empty() ? "" : folder == "/" ? "/" : folder + "/";
    std::string probe;  // a name with letters, to see whether the file system folds case
    size_t bytes = 0;
    bool fits = true;
    errno = 0;
    while (dirent* entry = readdir(listing)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        bytes += name.size();
        if (hashes.size() >= LISTED_ENTRY_LIMIT || bytes > LISTED_BYTES_LIMIT) {
            fits = false;
            break;
        }
        std::string full = prefix;
        full.append(name);
        hashes.push_back(HashOf(full));
        if (probe.empty()) {
            std::string swapped(name);
            if (SwapCase(swapped)) probe = swapped;
        }
    }
    bool complete = fits && errno == 0;
    closedir(listing);
    if (!complete) return false;
    // Names told apart byte by byte: one of them in the other case is not there. A folder with
    // no name to try is tried by its own name in its parent.
    std::string other;
    if (!probe.empty()) {
        other = prefix + probe;
    } else {
        std::string absolute;
        if (!Absolute(folder, absolute) || absolute == "/") return false;
        size_t slash = absolute.rfind('/');
        std::string leaf = absolute.substr(slash + 1);
        if (!SwapCase(leaf)) return false;
        other = absolute.substr(0, slash + 1) + leaf;
    }
    struct stat st;
    return lstat(other.c_str(), &st) != 0 && errno == ENOENT;
}

// LookAt's part for a folder not known yet: read it once (see ReadFolder). The lock is not held.
void LearnFolder(const std::string& folder)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        if (readsStopped || folders.count(folder) != 0 || refused.count(folder) != 0) return;
    }
    std::vector<uint64_t> hashes;
    bool read = ReadFolder(folder, hashes);
    bool predictable = read && PredictableMode(folder);
    std::lock_guard<std::mutex> hold(lock);
    if (!read) {
        if (refused.size() >= FOLDER_LIMIT) refused.clear();
        refused[folder] = true;
        return;
    }
    if (folders.size() >= FOLDER_LIMIT || 2 * (nameCount + hashes.size()) > NAME_LIMIT) {
        ForgetLocked();
        readsStopped = true;
        return;
    }
    folders[folder] = MadeFolder{predictable};
    for (uint64_t h : hashes) InsertLocked(h);
}

}  // namespace

namespace layer {

bool KnownAbsent(const std::string& posix)
{
    CanonicalForm spare;
    const CanonicalForm* form = FormOf(posix, spare);
    if (form == nullptr) return false;
    std::lock_guard<std::mutex> hold(lock);
    if (folders.empty()) return false;
    if (folders.find(form->folder) == folders.end()) return false;
    return !Contains(form->hash);
}

int CreationMode(const std::string& posix)
{
    CanonicalForm spare;
    const CanonicalForm* form = FormOf(posix, spare);
    if (form == nullptr) return -1;
    int mask = ProcessUmask();
    if (mask < 0) return -1;
    std::lock_guard<std::mutex> hold(lock);
    auto found = folders.find(form->folder);
    if (found == folders.end() || !found->second.predictableMode) return -1;
    return 0666 & ~mask;
}

void NoteMadeName(const std::string& posix)
{
    CanonicalForm spare;
    const CanonicalForm* form = FormOf(posix, spare);
    if (form == nullptr) return;
    std::lock_guard<std::mutex> hold(lock);
    if (folders.empty()) return;  // nothing is answered: nothing to remember
    InsertLocked(form->hash);
}

void NoteMadeFolder(const std::string& posix)
{
    std::string canonical;
    std::string_view leaf;
    if (!Canonical(posix, canonical, leaf)) return;
    uint64_t h = HashOf(canonical);
    std::string parent(FolderOf(canonical, leaf));
    bool parentKnown;
    {
        std::lock_guard<std::mutex> hold(lock);
        parentKnown = folders.count(parent) != 0;
        if (parentKnown) InsertLocked(h);  // a name in its own parent
    }
    // Names are told apart byte by byte only where the file system does so. A folder made in a
    // made folder is like its parent (case folding is a property of the file system, or is
    // inherited from the parent folder); else the new folder's own name in the other case
    // must not be found.
    // No link may be on the way either: the folder would have another name, which the pipeline
    // could take for another folder.
    if (!parentKnown) {
        size_t start = canonical.size() - leaf.size();
        std::string swapped = canonical.substr(start);
        if (!SwapCase(swapped)) return;
        swapped.insert(0, canonical, 0, start);
        struct stat st;
        if (stat(swapped.c_str(), &st) == 0 || errno != ENOENT) return;
        if (!LinkFree(parent)) return;
    }
    // A default ACL decides the mode of new files instead of the umask.
    bool predictable = PredictableMode(canonical);
    std::lock_guard<std::mutex> hold(lock);
    if (folders.size() >= FOLDER_LIMIT) ForgetLocked();
    folders[canonical] = MadeFolder{predictable};
}

void NoteRemovedFolder(const std::string& posix)
{
    std::string canonical;
    std::string_view leaf;
    std::lock_guard<std::mutex> hold(lock);
    if (!Canonical(posix, canonical, leaf)) {
        ForgetLocked();
        return;
    }
    folders.erase(canonical);
}

OutputName LookAt(const std::string& posix)
{
    OutputName name;
    CanonicalForm spare;
    const CanonicalForm* form = FormOf(posix, spare);
    if (form == nullptr) return name;
    name.key = form->hash;
    std::string_view folderPart = form->folder;
    {
        std::lock_guard<std::mutex> hold(lock);
        name.folderKnown = folders.find(folderPart) != folders.end();
    }
    if (!name.folderKnown) {
        std::string folder(folderPart);
        LearnFolder(folder);
        std::lock_guard<std::mutex> hold(lock);
        name.folderKnown = folders.count(folder) != 0;
    }
    return name;
}

void ForgetKnownNames()
{
    std::lock_guard<std::mutex> hold(lock);
    ForgetLocked();
}

}  // namespace layer

OutputName LookAtOutputName(const char* path)
{
    std::string posix;
    if (layer::TranslatePath(path, posix) != 0) return OutputName{};
    OutputName name = layer::LookAt(posix);
    name.posix = std::move(posix);
    return name;
}
