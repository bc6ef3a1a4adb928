// WinZip AES encryption of ZIP members (method 99, AE-1 and AE-2): the 0x9901 field, key
// derivation and the password verifier, deciphering in counter mode and the authentication
// code, all on libcrypto (PBKDF2-HMAC-SHA1, AES, HMAC-SHA1). One AesZipCipher per member being
// deciphered; it owns its library contexts and releases them when it is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t AES_METHOD = 99;
constexpr uint16_t AES_EXTRA_ID = 0x9901;
constexpr int AES_EXTRA_SIZE = 7;
constexpr int AES_VERIFIER_SIZE = 2;
constexpr int AES_AUTH_CODE_SIZE = 10;
constexpr int AES_MAX_SALT_SIZE = 16;
constexpr int AES_KEYSTREAM_BLOCKS = 128;  // counter blocks enciphered per library call

// The 0x9901 field: AE-1 keeps the CRC, AE-2 writes 0 and relies on the authentication code.
struct AesExtra {
    uint16_t version = 0;     // 1 AE-1, 2 AE-2
    uint8_t strength = 0;     // 1 AES-128, 2 AES-192, 3 AES-256
    uint16_t realMethod = 0;  // the compression method of the deciphered data
};

// Reads the field's data (`size` bytes): false when it is cut short or names a version other
// than 1 and 2, a vendor other than "AE" or a strength other than 1 to 3.
bool ParseAesExtra(const uint8_t* data, uint32_t size, AesExtra& extra);

inline int AesSaltSize(int strength) { return 4 + 4 * strength; }  // 8, 12, 16
inline int AesKeySize(int strength) { return 8 + 8 * strength; }   // 16, 24, 32
// Bytes of a member's data that are not its compressed data: salt, verifier, code.
inline int AesOverhead(int strength)
{
    return AesSaltSize(strength) + AES_VERIFIER_SIZE + AES_AUTH_CODE_SIZE;
}

struct evp_cipher_ctx_st;
struct evp_mac_ctx_st;

class AesZipCipher {
public:
    AesZipCipher() = default;
    AesZipCipher(const AesZipCipher&) = delete;
    AesZipCipher& operator=(const AesZipCipher&) = delete;
    ~AesZipCipher();

    // Derives the keys from the password (its bytes as typed) and the salt, and compares the
    // derived verifier with the member's. true: the password fits and the cipher stands at the
    // member's first data byte. false: the password is wrong (or libcrypto failed); call again.
    bool Start(int strength, const uint8_t* salt, const uint8_t* verifier, const char* password);
    // Deciphers bytes in place, in the member's order: the authentication code sees them as
    // they were, the key stream is AES of the little-endian counter (1, 2, ...).
    void Decipher(uint8_t* bytes, size_t count);
    // Compares the code computed over every byte deciphered with the member's 10 bytes.
    bool CheckCode(const uint8_t* code);
    bool Started() const { return started_; }
    // Exchanges the whole state with another cipher: a started cipher moves to the context
    // that goes on deciphering its member (a worker's), without copying library contexts.
    void Swap(AesZipCipher& other) noexcept;

private:
    void Release();
    void NextKeystream();

    evp_cipher_ctx_st* aes_ = nullptr;
    evp_mac_ctx_st* hmac_ = nullptr;
    uint64_t counterLow_ = 0;   // the 128-bit counter of the next block (its high half stays
    uint64_t counterHigh_ = 0;  // 0 for any member under 2^68 bytes, carried all the same)
    uint8_t keystream_[16 * AES_KEYSTREAM_BLOCKS] = {};
    size_t keystreamPos_ = sizeof keystream_;  // next unused key-stream byte
    bool started_ = false;
};
