// AES member deciphering speed: AesZipCipher (HMAC-SHA1 over the enciphered bytes, then the
// little-endian counter key stream XORed in) over the data in 2048-byte pieces as the input
// refill hands them over, for each key strength, against the same work done with libcrypto's
// own CTR mode (big-endian counter) and HMAC-SHA1 over the same pieces; and the key derivation
// (PBKDF2, 1000 iterations), which runs once per member and password. Best of several runs.
// Usage: bench_codecs_aes [megabytes, default 256] [runs, default 5]
#include <openssl/evp.h>
#include <openssl/params.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codecs/aes_zip.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Salt and verifier of the password "bench" for the strength: found by deriving once.
struct Member {
    uint8_t salt[AES_MAX_SALT_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t verifier[AES_VERIFIER_SIZE] = {};
};

Member MemberFor(int strength)
{
    Member m;
    uint8_t material[2 * 32 + 2];
    int key = AesKeySize(strength);
    PKCS5_PBKDF2_HMAC("bench", 5, m.salt, AesSaltSize(strength), 1000, EVP_sha1(), 2 * key + 2,
                      material);
    m.verifier[0] = material[2 * key];
    m.verifier[1] = material[2 * key + 1];
    return m;
}

double OursOnce(int strength, std::vector<uint8_t>& data)
{
    Member m = MemberFor(strength);
    AesZipCipher cipher;
    if (!cipher.Start(strength, m.salt, m.verifier, "bench")) std::abort();
    Clock::time_point t0 = Clock::now();
    for (size_t at = 0; at < data.size(); at += 2048) cipher.Decipher(data.data() + at, 2048);
    uint8_t code[AES_AUTH_CODE_SIZE] = {};
    cipher.CheckCode(code);
    return Seconds(t0);
}

double ReferenceOnce(int strength, std::vector<uint8_t>& data)
{
    const EVP_CIPHER* c = strength == 1   ? EVP_aes_128_ctr()
                          : strength == 2 ? EVP_aes_192_ctr()
                                          : EVP_aes_256_ctr();
    uint8_t key[32] = {7};
    uint8_t iv[16] = {1};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, c, nullptr, key, iv);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* hmac = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(hmac, key, 16, params);
    Clock::time_point t0 = Clock::now();
    int n = 0;
    for (size_t at = 0; at < data.size(); at += 2048) {
        EVP_MAC_update(hmac, data.data() + at, 2048);
        EVP_DecryptUpdate(ctx, data.data() + at, &n, data.data() + at, 2048);
    }
    uint8_t code[20];
    size_t length = 0;
    EVP_MAC_final(hmac, code, &length, sizeof code);
    double s = Seconds(t0);
    EVP_MAC_CTX_free(hmac);
    EVP_MAC_free(mac);
    EVP_CIPHER_CTX_free(ctx);
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<uint8_t> data(megabytes << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));

    std::printf(
        "AES member deciphering, %zu MiB in 2048-byte pieces, best of %d (GB = 10^9 bytes)\n",
        megabytes, runs);
    std::printf("%-8s %14s %26s %8s\n", "key", "ours GB/s", "libcrypto CTR+HMAC GB/s", "ratio");
    for (int strength = 1; strength <= 3; ++strength) {
        double ours = 1e9, reference = 1e9;
        for (int r = 0; r < runs; ++r) {
            ours = std::min(ours, OursOnce(strength, data));
            reference = std::min(reference, ReferenceOnce(strength, data));
        }
        double gb = static_cast<double>(data.size()) / 1e9;
        std::printf("AES-%-4d %14.2f %26.2f %8.2f\n", 64 + 64 * strength, gb / ours, gb / reference,
                    reference / ours);  // ratio: our throughput over the reference's
    }

    // Key derivation and the verifier check: once per member and password.
    Member m = MemberFor(3);
    Clock::time_point t0 = Clock::now();
    const int starts = 200;
    for (int i = 0; i < starts; ++i) {
        AesZipCipher cipher;
        cipher.Start(3, m.salt, m.verifier, "bench");
    }
    std::printf("key derivation (AES-256, PBKDF2-HMAC-SHA1 x 1000): %.3f ms per member\n",
                Seconds(t0) * 1000.0 / starts);
    return 0;
}
