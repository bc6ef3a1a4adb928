// Traditional ZIP decryption (deciphering only) and the password check.
#pragma once

#include <cstdint>

struct CipherKeys {
    uint32_t Key0 = 0, Key1 = 0, Key2 = 0;
};
extern CipherKeys cipherKeys;  // one set for the process, primed by every password check

constexpr int ENCRYPTION_HEADER_SIZE = 12;

void PrimeKeys(const char* password);
void AdvanceKeys(uint8_t plain);
uint8_t KeystreamByte();
void DecryptInPlace(uint8_t* bytes, int64_t count);

// header: the member's 12 raw encryption-header bytes (never modified). Uses the check value of
// decodeContext (lastModTime with a data descriptor, else the high 16 bits of expectedCrc).
// 0: the password opens the member; the keys stand after the header and the member's bytes
// already in the input buffer are deciphered in place. -1: rejected; only the keys changed.
int VerifyPassword(const uint8_t* header, const char* password);
