// "@" list files: ExpandListFiles collects every argument and every line of every list file into
// one text (pieces ended by the separator byte 8) and rebuilds the argument vector from it.
// Owns the collected text and the rebuilt vector of the last expansion; they live until the
// next expansion replaces them (one per run), so they stay reachable and are never cut short.
#include "engine/list_files.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/shell_services.h"
#include "platform/win32.h"

namespace {

constexpr char SEPARATOR = 8;
constexpr size_t FIRST_TEXT_SIZE = 1000;
constexpr size_t READ_CHUNK = 4096;

// The text and vector handed out by the last expansion.
char* keptText = nullptr;
char** keptVector = nullptr;

[[noreturn]] void OutOfMemory()
{
    ErrorBox("Unable to allocate memory for arguments");
    FlushOutput();
    std::exit(2);
}

// The collected text: `size` bytes used of `capacity`, always followed by a terminator.
struct CollectedText {
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;

    ~CollectedText() { std::free(data); }

    bool Reserve(size_t more)
    {
        if (more > SIZE_MAX - size - 1) return false;
        const size_t need = size + more + 1;
        if (need <= capacity) return true;
        size_t grown = capacity * 2 > need ? capacity * 2 : need;
        char* bigger = static_cast<char*>(std::realloc(data, grown));
        if (bigger == nullptr) return false;
        data = bigger;
        capacity = grown;
        return true;
    }

    // Appends `length` bytes and a separator; false when memory ran out.
    bool AppendPiece(const char* text, size_t length)
    {
        if (!Reserve(length + 1)) return false;
        std::memcpy(data + size, text, length);
        size += length;
        data[size++] = SEPARATOR;
        data[size] = '\0';
        return true;
    }
};

// An open list file; closed on every way out.
struct ListFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~ListFile()
    {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    void Close()
    {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
};

// Reads a list file line by line in pieces of at most LIST_LINE_PIECE bytes: a piece ends after
// a line feed, at the end of the file, or when it is full (a longer line goes on in the next
// piece).
struct LineReader {
    HANDLE file;
    char chunk[READ_CHUNK];
    DWORD chunkSize = 0;
    DWORD chunkPos = 0;
    bool failed = false;

    // 1 piece read into `piece` (terminated, `length` bytes), 0 end of file, -1 read error (the
    // partial piece is dropped).
    int NextPiece(char* piece, size_t& length)
    {
        length = 0;
        while (length < static_cast<size_t>(LIST_LINE_PIECE)) {
            if (chunkPos == chunkSize) {
                DWORD got = 0;
                if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
                    failed = true;
                    return -1;
                }
                chunkSize = got;
                chunkPos = 0;
                if (got == 0) break;
            }
            const char c = chunk[chunkPos++];
            piece[length++] = c;
            if (c == '\n') break;
        }
        piece[length] = '\0';
        return length > 0 ? 1 : 0;
    }
};

bool IsTemporaryListFile(const char* name) { return std::strstr(name, "~ovz") != nullptr; }

// Appends the lines of one list file. Returns false when the file cannot be opened (the
// expansion is then abandoned); ends the process when memory runs out.
bool AppendListFile(CollectedText& text, const char* name)
{
    // A name longer than the limit is refused like a file that cannot be opened.
    if (std::strlen(name) > static_cast<size_t>(LIST_FILE_NAME_MAX)) return false;

    ListFile file;
    file.handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) return false;

    const bool temporary = IsTemporaryListFile(name);
    auto outOfMemory = [&]() {
        file.Close();
        if (temporary) DeleteFileA(name);
        OutOfMemory();
    };

    // Room for the whole file up front; a file of many full pieces may still need more, which
    // AppendPiece grows on demand.
    LARGE_INTEGER fileSize{};
    if (!GetFileSizeEx(file.handle, &fileSize) || fileSize.QuadPart < 0) fileSize.QuadPart = 0;
    if (static_cast<uint64_t>(fileSize.QuadPart) > SIZE_MAX - 64 ||
        !text.Reserve(static_cast<size_t>(fileSize.QuadPart) + 10)) {
        outOfMemory();
    }

    LineReader reader{file.handle, {}, 0, 0, false};
    char piece[LIST_LINE_PIECE + 1];
    size_t length = 0;
    while (reader.NextPiece(piece, length) > 0) {
        // A NUL ends the line's text; trailing line feeds, returns and dots are dropped.
        length = std::strlen(piece);
        while (length > 0 && (piece[length - 1] == '\n' || piece[length - 1] == '\r' ||
                              piece[length - 1] == '.')) {
            --length;
        }
        if (!text.AppendPiece(piece, length)) outOfMemory();
    }
    if (reader.failed) {
        Info("Error reading line from %s\n\r", name);
        MessageBeep(0);
    }
    file.Close();
    if (temporary) DeleteFileA(name);
    return true;
}

}  // namespace

void ExpandListFiles(int& argc, char**& argv)
{
    // 1. The collected text, empty.
    CollectedText text;
    if (!text.Reserve(FIRST_TEXT_SIZE - 1)) OutOfMemory();
    text.data[0] = '\0';

    // 2. Every argument, or the lines of the list file it names.
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] != '@') {
            if (!text.AppendPiece(argument, std::strlen(argument))) OutOfMemory();
        } else if (!AppendListFile(text, argument + 1)) {
            return;  // a list file that cannot be opened: the vector stays as it came
        }
    }

    // 3. Count the arguments step 5 will produce: one per piece (a run of non-separators), and
    // one more for every double quote followed by more text of its piece.
    char* const begin = text.data;
    char* const end = text.data + text.size;
    size_t count = 0;
    for (char* p = begin; p < end; ++p) {
        if (*p == SEPARATOR) continue;
        if (p == begin || p[-1] == SEPARATOR) ++count;
        if (*p == '"' && p + 1 < end && p[1] != SEPARATOR) ++count;
    }

    // 4. The rebuilt vector.
    char** vector = static_cast<char**>(std::malloc((count + 1) * sizeof(char*)));
    if (vector == nullptr) OutOfMemory();

    // 5. Fill it piece by piece, ending each argument in place.
    size_t filled = 0;
    char* p = begin;
    for (;;) {
        // 5.3 Skip separators; stop at the end of the text.
        while (p < end && *p == SEPARATOR) ++p;
        if (p >= end) break;
        // 5.1 Leading backslashes are dropped. Slashes stay: on this system they begin an
        // absolute path.
        while (p < end && *p == '\\') ++p;
        // 5.2 The argument ends at a separator or a double quote; text after a quote starts
        // another argument of the same piece.
        for (;;) {
            vector[filled++] = p;
            while (p < end && *p != SEPARATOR && *p != '"') ++p;
            if (p < end && *p == '"') {
                *p++ = '\0';
                if (p < end && *p != SEPARATOR) continue;
            }
            break;
        }
        if (p < end) *p++ = '\0';  // the separator that ended the piece
    }
    vector[filled] = nullptr;

    // 6. Hand out the new vector; the previous expansion's storage is no longer referenced.
    std::free(keptVector);
    std::free(keptText);
    keptText = text.data;
    keptVector = vector;
    text.data = nullptr;
    argc = static_cast<int>(filled);
    argv = vector;
}
