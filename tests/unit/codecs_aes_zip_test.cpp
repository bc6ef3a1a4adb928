// AES for ZIP members against archives 7-Zip enciphered at build time (methods/aes*.zip): the
// key derivation and verifier, the little-endian counter (any other count deciphers to noise
// that does not inflate), the authentication code, deciphering in arbitrary pieces, and the
// reading of the 0x9901 field. The plain data's CRC comes from the hand-built bzip2.zip.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/aes_zip.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test reads a fixture archive whole, lets ReadFirstMember cut out the first member's AES
// field and data, and hands these to Decipher, which runs one AesZipCipher over them in a chosen
// list of piece sizes. The cipher is used in a fixed order: Start with salt and verifier, the data
// from front to back, then CheckCode. Correct plain data is recognised by its CRC, taken from a
// separate archive. The last test feeds ParseAesExtra hand-written fields instead.
const char* const PASSWORD = "secret";

Bytes ReadFixture(const std::string& name)
{
    std::ifstream file(std::string(PEELBOX_FIXTURE_DIR) + "/methods/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Little-endian, with no bounds check: the bytes 01 99 give 0x9901. Callers must know that at + 1
// lies inside the vector.
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Get32(const Bytes& b, size_t at)
{
    return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16;
}

// The first member of an archive: its 0x9901 field and its data (salt, verifier, data, code).
struct FirstMember {
    AesExtra extra;
    bool parsed = false;
    Bytes data;
};

// Works from the local header alone: compressed size at 18, name length at 26, extra length at 28,
// and the name at 30. The archive must therefore state the size there and not only in a data
// descriptor.
FirstMember ReadFirstMember(const Bytes& zip)
{
    FirstMember m;
    uint32_t compressed = Get32(zip, 18);
    uint16_t nameLength = Get16(zip, 26);
    uint16_t extraLength = Get16(zip, 28);
    size_t extra = 30 + nameLength;
    // Each extra field is a 2-byte id, a 2-byte length and then its data, so a field with 7 data
    // bytes moves p on by 11.
    for (size_t p = extra; p + 4 <= extra + extraLength; p += 4 + Get16(zip, p + 2))
        if (Get16(zip, p) == AES_EXTRA_ID)
            m.parsed = ParseAesExtra(&zip[p + 4], Get16(zip, p + 2), m.extra);
    size_t start = extra + extraLength;
    m.data.assign(zip.begin() + static_cast<long>(start),
                  zip.begin() + static_cast<long>(start + compressed));
    return m;
}

// The CRC of the member 7-Zip sorts first (data.bin), from the local headers of bzip2.zip.
uint32_t ExpectedCrc()
{
    Bytes zip = ReadFixture("bzip2.zip");
    const std::string name = "data.bin";
    // Hops from one local header to the next by the sizes in each, and ends at the first record
    // with another signature, such as the central directory.
    for (size_t p = 0; p + 30 <= zip.size() && Get32(zip, p) == 0x04034b50;
         p += 30 + Get16(zip, p + 26) + Get16(zip, p + 28) + Get32(zip, p + 18))
        if (std::string(zip.begin() + static_cast<long>(p) + 30,
                        zip.begin() + static_cast<long>(p) + 30 + Get16(zip, p + 26)) == name)
            return Get32(zip, p + 14);
    return 0;
}

uint32_t InflateCrc(const Bytes& deflated)
{
    z_stream z = {};
    // Negative window bits select a raw Deflate stream without zlib header or checksum, which is
    // how ZIP stores it.
    inflateInit2(&z, -15);
    // Z_FINISH in a single call needs room for the whole output. Plain data above 1 MiB would not
    // reach Z_STREAM_END, and the function would return 0.
    Bytes out(1 << 20);
    z.next_in = const_cast<Bytes::value_type*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&z, Z_FINISH);
    uLong produced = z.total_out;
    inflateEnd(&z);
    return r == Z_STREAM_END
               ? static_cast<uint32_t>(crc32(0, out.data(), static_cast<uInt>(produced)))
               : 0;
}

// Deciphers a member's data in the given piece sizes (the last one repeats); the result and
// whether the authentication code matched.
struct Deciphered {
    Bytes plain;
    bool started = false;
    bool authentic = false;
};

Deciphered Decipher(const FirstMember& m, const char* password, std::vector<size_t> pieces)
{
    Deciphered d;
    int salt = AesSaltSize(m.extra.strength);
    AesZipCipher cipher;
    d.started = cipher.Start(m.extra.strength, m.data.data(), m.data.data() + salt, password);
    if (!d.started) return d;
    size_t begin = static_cast<size_t>(salt + AES_VERIFIER_SIZE);
    size_t end = m.data.size() - AES_AUTH_CODE_SIZE;
    // Only the bytes between verifier and code are copied. The cipher then works in place on this
    // copy, so the caller's member can be deciphered again.
    d.plain.assign(m.data.begin() + static_cast<long>(begin),
                   m.data.begin() + static_cast<long>(end));
    size_t at = 0;
    for (size_t i = 0; at < d.plain.size(); ++i) {
        // For 50 bytes and the list {15, 17} the pieces are 15, 17, 17 and 1. The list must not be
        // empty, or size() - 1 wraps round, and its last size must not be 0, or the loop never
        // ends.
        size_t n = std::min(pieces[std::min(i, pieces.size() - 1)], d.plain.size() - at);
        cipher.Decipher(d.plain.data() + at, n);
        at += n;
    }
    d.authentic = cipher.CheckCode(m.data.data() + end);
    return d;
}

TEST(AesZip, EveryStrengthDeciphersAndAuthenticates)
{
    const uint32_t want = ExpectedCrc();
    // ExpectedCrc and InflateCrc both return 0 on failure; without this check two failures would
    // compare as equal.
    ASSERT_NE(want, 0u);
    struct Row {
        const char* archive;
        int strength;
        bool deflated;
    } rows[] = {{"aes128.zip", 1, true},
                {"aes192.zip", 2, true},
                {"aes256.zip", 3, true},
                {"aes256_stored.zip", 3, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.archive);
        FirstMember m = ReadFirstMember(ReadFixture(row.archive));
        // The strength read from the field sets the salt size and so where the data begins, hence
        // no going on without it.
        ASSERT_TRUE(m.parsed);
        EXPECT_EQ(m.extra.strength, row.strength);
        EXPECT_EQ(m.extra.version, 2);  // 7-Zip writes AE-2
        EXPECT_EQ(m.extra.realMethod, row.deflated ? 8 : 0);
        Deciphered d = Decipher(m, PASSWORD, {65536});
        ASSERT_TRUE(d.started);
        EXPECT_TRUE(d.authentic);
        uint32_t crc = row.deflated ? InflateCrc(d.plain)
                                    : static_cast<uint32_t>(crc32(
                                          0, d.plain.data(), static_cast<uInt>(d.plain.size())));
        EXPECT_EQ(crc, want);
    }
}

TEST(AesZip, PiecesOfAnySizeGiveTheSameBytes)
{
    FirstMember m = ReadFirstMember(ReadFixture("aes256_stored.zip"));
    // The size is far above the fixture's, so std::min turns it into one call for all the data.
    Deciphered whole = Decipher(m, PASSWORD, {1 << 30});
    // Most sizes fall off the 16-byte AES block: 15 stops one byte short of it and 17 then ends at
    // 32. The cipher has to carry a partly used key stream block from one call to the next.
    const std::vector<std::vector<size_t>> splits = {
        {1}, {15, 17}, {2047, 1, 16}, {2048}, {4095, 3}};
    for (const auto& split : splits) {
        SCOPED_TRACE(split.front());
        Deciphered d = Decipher(m, PASSWORD, split);
        EXPECT_TRUE(d.authentic);
        EXPECT_EQ(d.plain, whole.plain);
    }
}

TEST(AesZip, WrongPasswordIsToldByTheVerifierAndTheRightOneStillWorks)
{
    FirstMember m = ReadFirstMember(ReadFixture("aes128.zip"));
    int salt = AesSaltSize(m.extra.strength);
    AesZipCipher cipher;
    // One cipher object serves all attempts, which also shows that a refused Start leaves nothing
    // behind that spoils the later right one.
    for (const char* wrong : {"Secret", "secret ", "", "x"}) {
        SCOPED_TRACE(wrong);
        // The 2-byte verifier lets one wrong password in 65536 through; these are not such.
        EXPECT_FALSE(cipher.Start(m.extra.strength, m.data.data(), m.data.data() + salt, wrong));
        EXPECT_FALSE(cipher.Started());
    }
    EXPECT_TRUE(cipher.Start(m.extra.strength, m.data.data(), m.data.data() + salt, PASSWORD));
}

TEST(AesZip, AChangedByteFailsTheCode)
{
    FirstMember m = ReadFirstMember(ReadFixture("aes256.zip"));
    const size_t first = AesSaltSize(m.extra.strength) + AES_VERIFIER_SIZE;
    const size_t positions[] = {first, m.data.size() / 2, m.data.size() - AES_AUTH_CODE_SIZE - 1,
                                m.data.size() - 1};  // data bytes and the code itself
    // The salt and verifier are left alone, so Start still succeeds. In counter mode a flipped
    // data bit flips just the same plain bit, so the code is what has to reveal it.
    for (size_t at : positions) {
        SCOPED_TRACE(at);
        FirstMember changed = m;
        changed.data[at] ^= 0x01;
        Deciphered d = Decipher(changed, PASSWORD, {2048});
        ASSERT_TRUE(d.started);
        EXPECT_FALSE(d.authentic);
    }
}

TEST(AesZip, ExtraField)
{
    // Data is the version (2 bytes), the vendor letters, the strength (1) and the real method (2),
    // so 3, 8, 0 at the end means strength 3 and method 8. Each refused row departs from a valid
    // field in one respect.
    struct Row {
        const char* name;
        Bytes data;
        bool valid;
        int strength;
        int method;
    } rows[] = {
        {"AE-2, AES-256, Deflate", {2, 0, 'A', 'E', 3, 8, 0}, true, 3, 8},
        {"AE-1, AES-128, bzip2", {1, 0, 'A', 'E', 1, 12, 0}, true, 1, 12},
        {"cut short", {2, 0, 'A', 'E', 3, 8}, false, 0, 0},
        {"version 3", {3, 0, 'A', 'E', 3, 8, 0}, false, 0, 0},
        {"another vendor", {2, 0, 'A', 'X', 3, 8, 0}, false, 0, 0},
        {"strength 0", {2, 0, 'A', 'E', 0, 8, 0}, false, 0, 0},
        {"strength 4", {2, 0, 'A', 'E', 4, 8, 0}, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AesExtra extra;
        ASSERT_EQ(ParseAesExtra(row.data.data(), static_cast<uint32_t>(row.data.size()), extra),
                  row.valid);
        // The zeros in a refused row are fillers; what extra holds after a refusal is not
        // compared.
        if (!row.valid) continue;
        EXPECT_EQ(extra.strength, row.strength);
        EXPECT_EQ(extra.realMethod, row.method);
    }
}

}  // namespace
