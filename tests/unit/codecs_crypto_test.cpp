// Traditional decryption and the password check: headers enciphered by a test-only encryptor,
// the two-byte and one-byte checks against the CRC or the DOS time, and deciphering of an
// encrypted member through the 2048-byte input blocks, which stops at the member's end.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/codec_test_seams.h"
#include "codecs/inflate.h"
#include "codecs/zip_crypto.h"
#include "unit/codec_test_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Test-only encryptor (the system itself only deciphers) --------------------------------

uint32_t CrcByte(uint32_t crc, uint8_t b)
{
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    return crc;
}

struct TestCipher {
    uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;

    explicit TestCipher(const std::string& password)
    {
        for (char c : password) Update(static_cast<uint8_t>(c));
    }
    void Update(uint8_t plain)
    {
        k0 = CrcByte(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = CrcByte(k2, static_cast<uint8_t>(k1 >> 24));
    }
    uint8_t Stream() const
    {
        uint32_t t = (k2 | 2) & 0xFFFF;
        return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    }
    uint8_t Encipher(uint8_t plain)
    {
        uint8_t c = plain ^ Stream();
        Update(plain);
        return c;
    }
    uint8_t Decipher(uint8_t cipher)
    {
        uint8_t p = cipher ^ Stream();
        Update(p);
        return p;
    }
};

// Header (10 filler bytes, then the check bytes c11, c12) and data, enciphered.
Bytes Encrypt(const std::string& password, uint8_t c11, uint8_t c12, const Bytes& data)
{
    TestCipher cipher(password);
    Bytes out;
    for (int i = 0; i < 10; ++i) out.push_back(cipher.Encipher(static_cast<uint8_t>(i * 37 + 5)));
    out.push_back(cipher.Encipher(c11));
    out.push_back(cipher.Encipher(c12));
    for (uint8_t b : data) out.push_back(cipher.Encipher(b));
    return out;
}

// Reads the 12 header bytes as the password prompt does: through TakeByte, before a password
// is accepted (deciphering is off until then).
Bytes ReadHeader()
{
    DecodeContext& in = CodecTestContext();
    EXPECT_FALSE(in.deciphering);
    Bytes header;
    for (int i = 0; i < ENCRYPTION_HEADER_SIZE; ++i) {
        int c = TakeByte(in);
        header.push_back(static_cast<uint8_t>(c < 0 ? 0xFF : c));
    }
    return header;
}

TEST(ZipCrypto, KeysAndKeystream)
{
    CipherKeys keys;
    PrimeKeys(keys, "");
    EXPECT_EQ(keys.Key0, 0x12345678u);
    EXPECT_EQ(keys.Key1, 0x23456789u);
    EXPECT_EQ(keys.Key2, 0x34567890u);
    PrimeKeys(keys, "secret");
    TestCipher reference("secret");
    EXPECT_EQ(keys.Key0, reference.k0);
    EXPECT_EQ(keys.Key1, reference.k1);
    EXPECT_EQ(keys.Key2, reference.k2);
    EXPECT_EQ(KeystreamByte(keys), reference.Stream());
    EXPECT_EQ(KeystreamByte(keys), reference.Stream()) << "KeystreamByte must not move the keys";

    Bytes plain = {'h', 'e', 'l', 'l', 'o', 0, 0xFF, 0x80};
    TestCipher encipher("secret");
    Bytes data;
    for (uint8_t b : plain) data.push_back(encipher.Encipher(b));
    DecryptInPlace(keys, data.data(), 0);
    DecryptInPlace(keys, data.data(), -3);
    EXPECT_EQ(keys.Key2, reference.k2) << "a count of 0 or less deciphers nothing";
    DecryptInPlace(keys, data.data(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(data, plain);
}

TEST(ZipCrypto, PasswordCheck)
{
    constexpr uint32_t crc = 0xA1B2C3D4u;  // check value 0xA1B2
    constexpr uint16_t time = 0x5E3Au;     // check value with a data descriptor
    struct Row {
        const char* name;
        std::string encipheredWith;
        uint8_t c11, c12;
        bool descriptor;
        std::string tried;
        int result;
    };
    const Row rows[] = {
        {"right password, two-byte check on the CRC", "pass", 0xB2, 0xA1, false, "pass", 0},
        {"wrong password", "pass", 0xB2, 0xA1, false, "Pass", -1},
        {"one-byte check alone opens (c11 differs)", "pass", 0x00, 0xA1, false, "pass", 0},
        {"high byte differs", "pass", 0xB2, 0xA2, false, "pass", -1},
        {"data descriptor: two-byte check on the DOS time", "pass", 0x3A, 0x5E, true, "pass", 0},
        {"data descriptor: one-byte check on the DOS time", "pass", 0x99, 0x5E, true, "pass", 0},
        {"data descriptor: the CRC is not the check value", "pass", 0xB2, 0xA1, true, "pass", -1},
        {"no descriptor: the DOS time is not the check value", "pass", 0x3A, 0x5E, false, "pass",
         -1},
        {"empty password uses the initial keys", "", 0xB2, 0xA1, false, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes member = Encrypt(row.encipheredWith, row.c11, row.c12, {});
        CodecTestReset(member);
        DecodeContext& in = CodecTestContext();
        in.expectedCrc = crc;
        in.lastModTime = time;
        in.memberFlags = MEMBER_ENCRYPTED | (row.descriptor ? MEMBER_DATA_DESCRIPTOR : 0);
        Bytes header = ReadHeader();
        Bytes copy = header;
        EXPECT_EQ(VerifyPassword(CodecTestContext(), header.data(), row.tried.c_str()), row.result);
        EXPECT_EQ(header, copy) << "the saved header is never modified";
    }
}

TEST(ZipCrypto, WrongThenRightPasswordOnTheSameHeader)
{
    Bytes plain = {'d', 'a', 't', 'a'};
    Bytes member = Encrypt("right", 0x34, 0x12, plain);
    CodecTestReset(member, 0, -1, 100);  // the member's bytes are in the buffer already
    DecodeContext& in = CodecTestContext();
    in.expectedCrc = 0x12345678u;
    in.memberFlags = MEMBER_ENCRYPTED;
    Bytes header = ReadHeader();
    Bytes held(in.buffer + in.bufferPos, in.buffer + in.bufferPos + 4);
    EXPECT_EQ(VerifyPassword(CodecTestContext(), header.data(), "wrong"), -1);
    EXPECT_EQ(Bytes(in.buffer + in.bufferPos, in.buffer + in.bufferPos + 4), held)
        << "a rejected password deciphers nothing";
    EXPECT_EQ(VerifyPassword(CodecTestContext(), header.data(), "right"), 0);
    EXPECT_EQ(Bytes(in.buffer + in.bufferPos, in.buffer + in.bufferPos + 4), plain);
}

// A deflated member of several blocks, enciphered, with the next record behind it: the password
// check deciphers what the buffer holds, the refills decipher the rest of the member only.
TEST(ZipCrypto, EncryptedMemberInflatesAndTheNextRecordStaysIntact)
{
    Bytes text;
    for (int i = 0; text.size() < 20000; ++i) {
        std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the member\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    Bytes deflated(compressBound(static_cast<uLong>(text.size())));
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = text.data();
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = deflated.data();
    z.avail_out = static_cast<uInt>(deflated.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    deflated.resize(z.total_out);
    deflateEnd(&z);
    const uint32_t crc = crc32(0, text.data(), static_cast<uInt>(text.size()));
    const Bytes next = {'P', 'K', 3, 4, 10, 0, 0, 0};

    const int offsets[] = {0, 30, 2040, 2047};  // 2040: the header straddles two blocks
    for (int offset : offsets) {
        for (bool slow : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "start offset " << offset << (slow ? " slow" : " fast"));
            Bytes member = Encrypt("zip", static_cast<uint8_t>(crc >> 16),
                                   static_cast<uint8_t>(crc >> 24), deflated);
            Bytes file = member;
            file.insert(file.end(), next.begin(), next.end());
            CodecTestReset(file, static_cast<uint32_t>(text.size()),
                           static_cast<int64_t>(member.size()), offset);
            DecodeContext& in = CodecTestContext();
            in.expectedCrc = crc;
            in.memberFlags = MEMBER_ENCRYPTED;
            Bytes header = ReadHeader();
            ASSERT_EQ(VerifyPassword(CodecTestContext(), header.data(), "zip"), 0);
            codecTestSwitches.inflateSlowPathOnly = slow;
            int result = static_cast<int>(InflateMember(CodecTestContext()));
            codecTestSwitches.inflateSlowPathOnly = false;
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(CodecTestOutput() == text);
            EXPECT_EQ(CodecTestCrc(), crc);
            // The next record follows in the file as it was written.
            in.deciphering = false;
            Bytes rest;
            for (int c; rest.size() < next.size();) {
                in.compressedLeft = 1;  // read on as the engine's record reader would
                c = TakeByte(CodecTestContext());
                if (c < 0) break;
                rest.push_back(static_cast<uint8_t>(c));
            }
            EXPECT_EQ(rest, next);
        }
    }
}

// A member shorter than its header: the missing header bytes read as 0xFF; if the check
// passes all the same, nothing of the buffer (the next record) is deciphered.
TEST(ZipCrypto, MemberShorterThanTheHeaderDeciphersNothing)
{
    const Bytes next = {'P', 'K', 1, 2, 20, 0};
    Bytes member = Encrypt("short", 0, 0, {});
    member.resize(5);
    // What the prompt will see: five real bytes, seven 0xFF; find c12 under the password.
    TestCipher cipher("short");
    uint8_t c12 = 0;
    for (int i = 0; i < ENCRYPTION_HEADER_SIZE; ++i) {
        c12 = cipher.Decipher(i < 5 ? member[static_cast<size_t>(i)] : 0xFF);
    }
    Bytes file = member;
    file.insert(file.end(), next.begin(), next.end());
    CodecTestReset(file, 0, 5, 64);
    DecodeContext& in = CodecTestContext();
    in.expectedCrc = static_cast<uint32_t>(c12) << 24;
    in.memberFlags = MEMBER_ENCRYPTED;
    Bytes header = ReadHeader();
    EXPECT_EQ(Bytes(header.begin() + 5, header.end()), Bytes(7, 0xFF));
    ASSERT_EQ(VerifyPassword(CodecTestContext(), header.data(), "short"), 0);
    EXPECT_LE(in.compressedLeft, 0);
    EXPECT_EQ(Bytes(in.buffer + in.bufferPos, in.buffer + in.bufferPos + next.size()), next);
}

}  // namespace
