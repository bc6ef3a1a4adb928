// WinZip AES for ZIP members on libcrypto (see aes_zip.h). libcrypto's own CTR mode counts
// big-endian, so the key stream is built here from its AES block cipher: a batch of
// little-endian counter blocks enciphered in one ECB call (which keeps the AES instructions'
// pipeline full), then XORed into the data.
#include "codecs/aes_zip.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {

constexpr int PBKDF2_ITERATIONS = 1000;
constexpr int SHA1_SIZE = 20;
constexpr int MAX_KEY_MATERIAL = 2 * 32 + AES_VERIFIER_SIZE;

const EVP_CIPHER* CipherFor(int strength)
{
    switch (strength) {
    case 1: return EVP_aes_128_ecb();
    case 2: return EVP_aes_192_ecb();
    case 3: return EVP_aes_256_ecb();
    default: return nullptr;
    }
}

void Store64(uint8_t* p, uint64_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// bytes ^= key, eight bytes a step (the tail byte by byte).
void XorInto(uint8_t* bytes, const uint8_t* key, size_t count)
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, bytes + i, 8);
        std::memcpy(&b, key + i, 8);
        a ^= b;
        std::memcpy(bytes + i, &a, 8);
    }
    for (; i < count; ++i) bytes[i] ^= key[i];
}

}  // namespace

bool ParseAesExtra(const uint8_t* data, uint32_t size, AesExtra& extra)
{
    if (data == nullptr || size < AES_EXTRA_SIZE) return false;
    extra.version = static_cast<uint16_t>(data[0] | data[1] << 8);
    extra.strength = data[4];
    extra.realMethod = static_cast<uint16_t>(data[5] | data[6] << 8);
    if (extra.version != 1 && extra.version != 2) return false;
    if (data[2] != 'A' || data[3] != 'E') return false;
    return extra.strength >= 1 && extra.strength <= 3;
}

AesZipCipher::~AesZipCipher() { Release(); }

void AesZipCipher::Release()
{
    EVP_CIPHER_CTX_free(aes_);
    EVP_MAC_CTX_free(hmac_);
    aes_ = nullptr;
    hmac_ = nullptr;
    OPENSSL_cleanse(keystream_, sizeof keystream_);
    keystreamPos_ = sizeof keystream_;
    started_ = false;
}

void AesZipCipher::Swap(AesZipCipher& other) noexcept
{
    std::swap(aes_, other.aes_);
    std::swap(hmac_, other.hmac_);
    std::swap(counterLow_, other.counterLow_);
    std::swap(counterHigh_, other.counterHigh_);
    std::swap_ranges(keystream_, keystream_ + sizeof keystream_, other.keystream_);
    std::swap(keystreamPos_, other.keystreamPos_);
    std::swap(started_, other.started_);
}

bool AesZipCipher::Start(int strength, const uint8_t* salt, const uint8_t* verifier,
                         const char* password)
{
    Release();
    const EVP_CIPHER* cipher = CipherFor(strength);
    if (cipher == nullptr || password == nullptr) return false;
    const int keySize = AesKeySize(strength);

    // 1. Key material: AES key, HMAC key, verifier.
    uint8_t material[MAX_KEY_MATERIAL];
    const int materialSize = 2 * keySize + AES_VERIFIER_SIZE;
    if (PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)), salt,
                          AesSaltSize(strength), PBKDF2_ITERATIONS, EVP_sha1(), materialSize,
                          material) != 1)
        return false;
    // 2. The verifier tells a wrong password before any data is touched.
    bool fits = std::memcmp(material + 2 * keySize, verifier, AES_VERIFIER_SIZE) == 0;

    // 3. The cipher and the authentication code.
    if (fits) {
        aes_ = EVP_CIPHER_CTX_new();
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (mac != nullptr) hmac_ = EVP_MAC_CTX_new(mac);
        EVP_MAC_free(mac);
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        fits = aes_ != nullptr && hmac_ != nullptr &&
               EVP_EncryptInit_ex(aes_, cipher, nullptr, material, nullptr) == 1 &&
               EVP_CIPHER_CTX_set_padding(aes_, 0) == 1 &&
               EVP_MAC_init(hmac_, material + keySize, static_cast<size_t>(keySize), params) == 1;
    }
    OPENSSL_cleanse(material, sizeof material);
    if (!fits) {
        Release();
        return false;
    }
    counterLow_ = 1;
    counterHigh_ = 0;
    keystreamPos_ = sizeof keystream_;
    started_ = true;
    return true;
}

void AesZipCipher::NextKeystream()
{
    // A batch of counter blocks, each the 16-byte little-endian counter, enciphered at once.
    for (int i = 0; i < AES_KEYSTREAM_BLOCKS; ++i) {
        Store64(keystream_ + 16 * i, counterLow_);
        Store64(keystream_ + 16 * i + 8, counterHigh_);
        if (++counterLow_ == 0) ++counterHigh_;
    }
    int produced = 0;
    EVP_EncryptUpdate(aes_, keystream_, &produced, keystream_, static_cast<int>(sizeof keystream_));
    keystreamPos_ = 0;
}

void AesZipCipher::Decipher(uint8_t* bytes, size_t count)
{
    if (!started_ || count == 0) return;
    // 1. The code is computed over the enciphered bytes.
    EVP_MAC_update(hmac_, bytes, count);
    // 2. Then the key stream is XORed in.
    while (count > 0) {
        if (keystreamPos_ == sizeof keystream_) NextKeystream();
        size_t n = sizeof keystream_ - keystreamPos_;
        if (n > count) n = count;
        XorInto(bytes, keystream_ + keystreamPos_, n);
        bytes += n;
        count -= n;
        keystreamPos_ += n;
    }
}

bool AesZipCipher::CheckCode(const uint8_t* code)
{
    if (!started_) return false;
    uint8_t full[SHA1_SIZE];
    size_t length = 0;
    bool ok = EVP_MAC_final(hmac_, full, &length, sizeof full) == 1 && length == SHA1_SIZE &&
              CRYPTO_memcmp(full, code, AES_AUTH_CODE_SIZE) == 0;
    Release();
    return ok;
}
