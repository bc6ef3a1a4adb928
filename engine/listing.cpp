// Archive listing: walks the central directory once and prints each selected member in the
// short or the verbose layout, with member comments and a totals line. Sizes, counts and totals
// are 64-bit (ZIP64); a number wider than its column widens the column, never wraps.
#include "engine/listing.h"

#include <cstdio>
#include <cstring>

#include "codecs/aes_zip.h"
#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/engine_run.h"
#include "engine/extra_fields.h"
#include "engine/shell_services.h"
#include "engine/wildcard.h"

namespace {

constexpr const char* SHORT_HEADER_1 = " Length    Date    Time    Name";
constexpr const char* SHORT_HEADER_2 = " ------    ----    ----    ----";
constexpr const char* VERBOSE_HEADER_1 =
    " Length  Method   Size  Ratio   Date    Time   CRC-32     Name";
constexpr const char* VERBOSE_HEADER_2 =
    " ------  ------   ----  -----   ----    ----   ------     ----";

// Method names by method number; 9 stands for every method above 8.
constexpr const char* METHOD_NAMES[10] = {"Stored",  "Shrunk",  "Reduce1", "Reduce2", "Reduce3",
                                          "Reduce4", "Implode", "Token",   "Defl:",   "Unk:"};

// Ratio of space saved, in tenths of a percent, rounded; T is the width of the arithmetic
// (unsigned 32-bit for a member of classic sizes, whose products wrap as the format's do; 64-bit
// for ZIP64 sizes and the totals). All divisions truncate.
template <typename T>
long RatioTenths(T u, T c)
{
    const T million2 = 2000000;
    if (u == 0) return 0;
    if (u <= million2) {
        if (u >= c) return static_cast<long>(static_cast<T>((u - c) * 1000 + u / 2) / u);
        return -static_cast<long>(static_cast<T>((c - u) * 1000 + u / 2) / u);
    }
    T d = u / 1000;
    if (u >= c) return static_cast<long>(static_cast<T>(u - c + d / 2) / d);
    return -static_cast<long>(static_cast<T>(c - u + d / 2) / d);
}

// "%c%d%%": a blank and the rounded percent, or a minus sign and it.
void RatioText(long tenths, char (&text)[32])
{
    if (tenths >= 0)
        std::snprintf(text, sizeof text, "%c%ld%%", ' ', (tenths + 5) / 10);
    else
        std::snprintf(text, sizeof text, "%c%ld%%", '-', (5 - tenths) / 10);
}

// Methods past the classic ones, by number: their short names.
struct NamedMethod {
    uint16_t method;
    const char* name;
};
constexpr NamedMethod LATER_METHODS[] = {{9, "Defl64"}, {12, "BZip2"}, {14, "LZMA"},
                                         {93, "Zstd"},  {95, "XZ"},    {98, "PPMd"}};

void MethodName(const CentralEntry& e, unsigned method, char (&text)[16])
{
    for (const NamedMethod& m : LATER_METHODS)
        if (m.method == method) {
            std::snprintf(text, sizeof text, "%s", m.name);
            return;
        }
    unsigned index = method > 9 ? 9 : method;
    if (index == 8)
        std::snprintf(text, sizeof text, "%s%c", METHOD_NAMES[8],
                      "NXFS"[(e.generalFlags >> 1) & 3]);
    else if (index == 9)
        std::snprintf(text, sizeof text, "%s%03d", METHOD_NAMES[9], static_cast<int>(method));
    else
        std::snprintf(text, sizeof text, "%s", METHOD_NAMES[index]);
}

// The name character by character: a control character shows as "^" and the letter 64 above.
void ShowName(const char* name)
{
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c) {
        if (*c < 32) {
            InfoChar('^');
            InfoChar(*c + 64);
        } else {
            InfoChar(*c);
        }
    }
    InfoChar('\n');
}

bool Selected(const char* name, int fold)
{
    bool matched = false;
    for (char** p = memberSelection.memberNames; p && *p && !matched; ++p)
        matched = PatternMatches(name, *p, fold) != 0;
    if (!matched) return false;
    for (char** p = memberSelection.excludeNames; p && *p; ++p)
        if (PatternMatches(name, *p, fold)) return false;
    return true;
}

// Leaves the listing's member record out of the archive state on every return.
struct ListingRecord {
    MemberInfo info = {};
    ListingRecord() { archive.currentInfo = &info; }
    ~ListingRecord() { archive.currentInfo = nullptr; }
};

}  // namespace

ErrorLevel ListMembers()
{
    const bool verbose = engineOptions.listLevel >= 2;
    const bool quietTotals = engineOptions.quiet >= 2;
    ErrorLevel result = PK_OK;
    ListingRecord record;

    // 1. Header
    if (!quietTotals) {
        const char* first = verbose ? VERBOSE_HEADER_1 : SHORT_HEADER_1;
        const char* second = verbose ? VERBOSE_HEADER_2 : SHORT_HEADER_2;
        if (engineOptions.keepCase)
            Info("%s\n%s\n", first, second);
        else
            Info("%s (\"^\" ==> case\n%s   conversion)\n", first, second);
    }

    // A field reader's 1 is remembered; anything above it ends the listing.
    auto field = [&result](uint32_t length, int mode) {
        ErrorLevel r = LoadVariableField(length, mode);
        if (r == FIELD_TRUNCATED) result = WorseOf(result, PK_WARN);
        return r > FIELD_TRUNCATED ? r : PK_OK;
    };

    // 2. Every entry the end record counts
    uint64_t count = 0;
    uint64_t sumUncompressed = 0;
    uint64_t sumCompressed = 0;
    const uint64_t total = archive.endRecord.totalEntries;
    for (uint64_t index = 0; index < total; ++index) {
        // 2.1 Signature
        uint8_t sig[4];
        if (FetchBytes(sig, 4) != 4) return PK_EOF;
        if (std::memcmp(sig, recordSignatures.central, 4) != 0) {
            Info("Error: Unable to locate central file header signature for file #%llu.\n",
                 static_cast<unsigned long long>(index));
            Info("  Verify binary mode used to transfer/create archive.\n");
            return PK_BADERR;
        }
        // 2.2 Header and flags
        ErrorLevel r = PrepareMemberInfo();
        if (r != PK_OK) return r;
        const CentralEntry& e = archive.centralEntry;
        // 2.3 Name and extra field
        if ((r = field(e.nameLength, FieldName)) != 0) return r;
        ReleaseExtraField();
        if ((r = field(e.extraLength, FieldExtra)) != 0) return r;
        const int fold = (record.info.flags & MEMBER_LOWER_CASE) ? 1 : 0;
        // 2.4 Selection
        if (!memberSelection.selectAll && !Selected(archive.memberName, fold)) {
            if ((r = field(e.commentLength, FieldSkip)) != 0) return r;
            continue;
        }
        // 2.5 Escaped sizes take their ZIP64 values; an entry without them has no line
        if (ResolveCentralZip64() != 0) {
            Info("%s:  %s\n", archive.memberName, ZIP64_FIELD_MISSING);
            result = PK_ERR;
            if ((r = field(e.commentLength, FieldSkip)) != 0) return r;
            continue;
        }
        // 2.6 The line. An encrypted size does not count its 12-byte header (never below 0); an
        //     AES member shows its real method and leaves out its salt, verifier and code.
        uint64_t u = e.uncompressedSize;
        uint64_t c = e.compressedSize;
        unsigned method = e.method;
        uint64_t encryption = 12;
        ExtraBlock block;
        AesExtra aes;
        if (method == AES_METHOD &&
            FindExtraBlock(archive.extraField, archive.extraFieldLength, AES_EXTRA_ID, &block) &&
            ParseAesExtra(block.data, block.size, aes)) {
            method = aes.realMethod;
            encryption = static_cast<uint64_t>(AesOverhead(aes.strength));
        }
        if (e.generalFlags & 1) c = c >= encryption ? c - encryption : 0;
        const char marker = fold ? '^' : ' ';
        const unsigned month = (e.dosDate >> 5) & 0x0F;
        const unsigned day = e.dosDate & 0x1F;
        const unsigned year = ((e.dosDate >> 9) + 80u) % 100u;
        const unsigned hour = e.dosTime >> 11;
        const unsigned minute = (e.dosTime >> 5) & 0x3F;
        if (verbose) {
            char methodName[16];
            char ratio[32];
            MethodName(e, method, methodName);
            bool classic = u <= UINT32_MAX && c <= UINT32_MAX;
            long tenths =
                classic ? RatioTenths<uint32_t>(static_cast<uint32_t>(u), static_cast<uint32_t>(c))
                        : RatioTenths<uint64_t>(u, c);
            RatioText(tenths, ratio);
            Info("%7llu  %-7s%7llu %4s  %02u-%02u-%02u  %02u:%02u  %08lx  %c",
                 static_cast<unsigned long long>(u), methodName, static_cast<unsigned long long>(c),
                 ratio, month, day, year, hour, minute, static_cast<unsigned long>(e.crc), marker);
        } else {
            Info("%7llu  %02u-%02u-%02u  %02u:%02u  %c", static_cast<unsigned long long>(u), month,
                 day, year, hour, minute, marker);
        }
        // 2.7 The name
        ShowName(archive.memberName);
        // 2.8 The member's comment
        if ((r = field(e.commentLength,
                       engineOptions.quiet == 0 ? FieldShowMemberComment : FieldSkip)) != 0)
            return r;
        // 2.9 Totals
        ++count;
        sumUncompressed += u;
        sumCompressed += c;
    }

    // 3. Totals
    if (!quietTotals) {
        if (verbose) {
            char ratio[32];
            RatioText(RatioTenths<uint64_t>(sumUncompressed, sumCompressed), ratio);
            Info(
                " ------          ------  ---                              -------\n"
                "%7llu         %7llu %4s                              %-7llu\n",
                static_cast<unsigned long long>(sumUncompressed),
                static_cast<unsigned long long>(sumCompressed), ratio,
                static_cast<unsigned long long>(count));
        } else {
            Info(" ------                    -------\n%7llu                    %-7llu\n",
                 static_cast<unsigned long long>(sumUncompressed),
                 static_cast<unsigned long long>(count));
        }
    }

    // 4. The end record follows the last entry
    uint8_t sig[4];
    if (FetchBytes(sig, 4) != 4) return PK_EOF;
    if (!IsDirectoryEndSignature(sig)) {
        Info("\nNote: Unable to locate end-of-central-dir signature.\n");
        result = PK_WARN;
    }
    // 5. Done
    return result;
}
