// Member names: the archive-wide case decision, code page 437 to UTF-8, the Unicode Path extra
// field, and the completion of archive.memberName after its header's extra field is loaded.
// Owns `caseDecision`: whether the archive being processed may fold names at all (set by the
// directory walk before its first member, true when no walk ran).
#include "engine/member_name.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "codecs/crc32.h"
#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/extra_fields.h"
#include "engine/shell_services.h"

namespace {

constexpr uint16_t UNICODE_PATH_ID = 0x7075;
constexpr uint16_t UNICODE_COMMENT_ID = 0x6375;
constexpr int CENTRAL_BODY_SIZE = 42;

// True unless the walk of the current archive's directory found a modern writer.
bool caseDecision = true;

// Code page 437, bytes 0x80..0xFF, as Unicode code points.
constexpr uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};
static_assert(sizeof CP437_HIGH / sizeof CP437_HIGH[0] == 128);

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Load32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool IsUpperCaseHost(unsigned host)
{
    return host == 0 || host == 4 || host == 5 || host == 9 || host == 10;
}

bool HasLowerCase(const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] >= 'a' && bytes[i] <= 'z') return true;
    return false;
}

// Reads a name of length bytes in pieces and tells whether it holds a lower-case letter; false
// also when it is cut short (the member loop reports that).
bool NameHasLowerCase(uint32_t length)
{
    uint8_t piece[256];
    while (length > 0) {
        int want =
            length < sizeof piece ? static_cast<int>(length) : static_cast<int>(sizeof piece);
        if (FetchBytes(piece, want) != want) return false;
        if (HasLowerCase(piece, static_cast<size_t>(want))) return true;
        length -= static_cast<uint32_t>(want);
    }
    return false;
}

// The stored name's CRC-32 (no embedded NUL: a name with one does not match its field's CRC,
// and its Unicode Path is then ignored).
uint32_t NameCrc(const char* name, size_t length)
{
    return ~Crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(name), length);
}

// Copies text into memberName, cut at a character to the name limit after the warning.
void StoreName(const char* text, size_t length)
{
    if (length > static_cast<size_t>(MEMBER_NAME_MAX)) {
        Info("Warning:  Filename too long -- truncating.\n");
        length = CutAtCharacter(text, length, MEMBER_NAME_MAX);
    }
    std::memmove(archive.memberName, text, length);
    archive.memberName[length] = '\0';
}

}  // namespace

void DecideNameCase(int64_t directoryOffset)
{
    caseDecision = true;
    if (engineOptions.keepCase != 0) return;  // nothing is folded anyway
    if (PositionInput(directoryOffset) != 0) return;
    // Every central header in turn, until something else (the end records) follows. Each step
    // consumes at least one header, so the walk ends at the end of the file.
    for (;;) {
        uint8_t head[4 + CENTRAL_BODY_SIZE];
        if (FetchBytes(head, sizeof head) != static_cast<int>(sizeof head)) return;
        if (std::memcmp(head, recordSignatures.central, 4) != 0) return;
        const uint8_t* body = head + 4;
        unsigned host = body[1];
        uint16_t flags = Load16(body + 4);
        uint32_t nameLength = Load16(body + 24);
        uint32_t rest = static_cast<uint32_t>(Load16(body + 26)) + Load16(body + 28);
        if (flags & FLAG_UTF8_NAMES) {
            caseDecision = false;
            return;
        }
        if (IsUpperCaseHost(host)) {
            if (NameHasLowerCase(nameLength)) {
                caseDecision = false;
                return;
            }
        } else {
            rest += nameLength;
        }
        if (LoadVariableField(rest, FieldSkip) != 0) return;
    }
}

bool FoldsNameCase(unsigned host, uint16_t generalFlags)
{
    return engineOptions.keepCase == 0 && IsUpperCaseHost(host) &&
           (generalFlags & FLAG_UTF8_NAMES) == 0 && caseDecision;
}

bool UsesOemNames(unsigned host)
{
    return host == 0 || host == 6 || host == 10 || host == 11 || host == 14;
}

size_t Cp437ToUtf8(const uint8_t* in, size_t length, char* out, size_t room)
{
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = in[i];
        char encoded[3];
        size_t size;
        if (c < 0x80) {
            encoded[0] = static_cast<char>(c);
            size = 1;
        } else {
            uint16_t u = CP437_HIGH[c - 0x80];
            if (u < 0x800) {
                encoded[0] = static_cast<char>(0xC0 | u >> 6);
                encoded[1] = static_cast<char>(0x80 | (u & 0x3F));
                size = 2;
            } else {
                encoded[0] = static_cast<char>(0xE0 | u >> 12);
                encoded[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                encoded[2] = static_cast<char>(0x80 | (u & 0x3F));
                size = 3;
            }
        }
        if (n + size + 1 > room) break;
        std::memcpy(out + n, encoded, size);
        n += size;
    }
    if (room > 0) out[n] = '\0';
    return n;
}

size_t CutAtCharacter(const char* text, size_t length, size_t limit)
{
    if (length <= limit) return length;
    // Back off over continuation bytes to the start of the character the limit splits, as far
    // as one character can reach (4 bytes); other bytes count one each.
    size_t cut = limit;
    for (size_t back = 0; back < 4; ++back) {
        unsigned char c = static_cast<unsigned char>(text[cut]);
        if ((c & 0xC0) != 0x80) return cut;
        if (cut == 0) break;
        --cut;
    }
    return limit;
}

void FinishMemberName()
{
    MemberInfo* info = archive.currentInfo;
    if (info == nullptr) return;
    char* name = archive.memberName;
    size_t length = std::strlen(name);
    unsigned host = info->madeOnHost;
    bool utf8 = (info->flags & MEMBER_UTF8_NAME) != 0;

    // 1. A Unicode Path field that belongs to this very name replaces it.
    ExtraBlock path;
    if (FindExtraBlock(archive.extraField, archive.extraFieldLength, UNICODE_PATH_ID, &path) &&
        path.size >= 5 && path.data[0] == 1 && Load32(path.data + 1) == NameCrc(name, length)) {
        const char* text = reinterpret_cast<const char*>(path.data + 5);
        size_t size = path.size - 5u;
        const void* nul = std::memchr(text, '\0', size);
        if (nul != nullptr) size = static_cast<size_t>(static_cast<const char*>(nul) - text);
        if (size > 0) {
            StoreName(text, size);
            length = std::strlen(name);
            utf8 = true;
        }
    }
    // 2. OEM names of DOS and Windows writers.
    if (!utf8 && UsesOemNames(host)) {
        bool ascii = true;
        // Eight bytes a step: a word with a byte of 0x80 or more has one of its top bits set,
        // and the bytes from there are looked at one by one.
        size_t i = 0;
        for (; i + 8 <= length; i += 8) {
            uint64_t word;
            std::memcpy(&word, name + i, 8);
            if (word & 0x8080808080808080ull) break;
        }
        for (; i < length && ascii; ++i)
            if (static_cast<unsigned char>(name[i]) >= 0x80) ascii = false;
        if (!ascii) {
            char converted[3 * MEMBER_NAME_MAX + 4];
            size_t n = Cp437ToUtf8(reinterpret_cast<const uint8_t*>(name), length, converted,
                                   sizeof converted);
            StoreName(converted, n);
            length = std::strlen(name);
        }
    }
    // 3. Case: only letters of the ASCII range, which is all an upper-case-only host writes.
    if (info->flags & MEMBER_LOWER_CASE)
        for (char* c = name; *c; ++c)
            if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    // 4. A volume label stored as an 8.3 name loses its dot.
    if ((info->flags & MEMBER_VOLUME_LABEL) && length > 8 && name[8] == '.')
        std::memmove(name + 8, name + 9, length - 8);
}

void ShowMemberComment(uint8_t* bytes, size_t length)
{
    const MemberInfo* info = archive.currentInfo;
    std::string text;
    ExtraBlock field;
    uint32_t crc = ~Crc32Update(0xFFFFFFFFu, bytes, length);
    if (FindExtraBlock(archive.extraField, archive.extraFieldLength, UNICODE_COMMENT_ID, &field) &&
        field.size >= 5 && field.data[0] == 1 && Load32(field.data + 1) == crc) {
        text.assign(reinterpret_cast<const char*>(field.data + 5), field.size - 5u);
    } else if (info != nullptr && (info->flags & MEMBER_UTF8_NAME) == 0 &&
               UsesOemNames(info->madeOnHost)) {
        text.resize(3 * length + 1);
        text.resize(Cp437ToUtf8(bytes, length, text.data(), text.size()));
    } else {
        text.assign(reinterpret_cast<const char*>(bytes), length);
    }
    // CR bytes dropped, the text up to a NUL shown.
    std::string shown;
    for (char c : text) {
        if (c == '\0') break;
        if (c != '\r') shown += c;
    }
    if (!shown.empty()) Info("%s", shown.c_str());
}

void ResetMemberName() { caseDecision = true; }
