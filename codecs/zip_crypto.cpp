// Traditional ZIP decryption (deciphering direction only) and the password check. The keys
// belong to the member's DecodeContext, primed again by every VerifyPassword call.
#include "codecs/zip_crypto.h"

#include "codecs/codec_io.h"
#include "codecs/crc32.h"

void AdvanceKeys(CipherKeys& k, uint8_t plain)
{
    k.Key0 = Crc32Lookup[(k.Key0 ^ plain) & 0xFF] ^ (k.Key0 >> 8);
    k.Key1 += k.Key0 & 0xFF;
    k.Key1 = k.Key1 * 134775813u + 1;
    k.Key2 = Crc32Lookup[(k.Key2 ^ (k.Key1 >> 24)) & 0xFF] ^ (k.Key2 >> 8);
}

void PrimeKeys(CipherKeys& keys, const char* password)
{
    keys.Key0 = 0x12345678u;
    keys.Key1 = 0x23456789u;
    keys.Key2 = 0x34567890u;
    if (password == nullptr) return;
    for (const char* p = password; *p != '\0'; ++p) AdvanceKeys(keys, static_cast<uint8_t>(*p));
}

uint8_t KeystreamByte(const CipherKeys& keys)
{
    uint32_t t = (keys.Key2 | 2) & 0xFFFF;
    return static_cast<uint8_t>(((t * (t ^ 1)) >> 8) & 0xFF);
}

void DecryptInPlace(CipherKeys& keys, uint8_t* bytes, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        uint8_t plain = bytes[i] ^ KeystreamByte(keys);
        bytes[i] = plain;
        AdvanceKeys(keys, plain);
    }
}

int VerifyPassword(DecodeContext& in, const uint8_t* header, const char* password)
{
    // 1. Prime the keys with the current password.
    CipherKeys& keys = in.keys;
    PrimeKeys(keys, password);

    // 2. Decipher a copy of the header; the caller's bytes stay as they are.
    uint8_t plain[ENCRYPTION_HEADER_SIZE];
    for (int i = 0; i < ENCRYPTION_HEADER_SIZE; ++i) {
        plain[i] = header[i] ^ KeystreamByte(keys);
        AdvanceKeys(keys, plain[i]);
    }
    const unsigned c11 = plain[10];
    const unsigned c12 = plain[11];

    // 3. Check value: the DOS time with a data descriptor, else the CRC's upper 16 bits.
    const unsigned check = (in.memberFlags & MEMBER_DATA_DESCRIPTOR) != 0
                               ? in.lastModTime
                               : (in.expectedCrc >> 16) & 0xFFFF;

    // 4. Two-byte check, or the one-byte check on the high byte alone.
    if (c12 * 256 + c11 != check && c12 != (check >> 8)) return -1;

    // 5. Decipher the member's bytes the input buffer already holds; the refill does the rest.
    uint32_t held = BytesAvailable(in);
    if (held > 0) DecryptInPlace(keys, in.buffer + in.bufferPos, held);
    in.deciphering = true;
    return 0;
}
