// Traditional ZIP decryption (deciphering only) and the password check.
#pragma once

#include <cstdint>

struct DecodeContext;

// The cipher state of one member (held in its DecodeContext).
struct CipherKeys {
    uint32_t Key0 = 0, Key1 = 0, Key2 = 0;
};

constexpr int ENCRYPTION_HEADER_SIZE = 12;

void PrimeKeys(CipherKeys& keys, const char* password);
void AdvanceKeys(CipherKeys& keys, uint8_t plain);
uint8_t KeystreamByte(const CipherKeys& keys);
void DecryptInPlace(CipherKeys& keys, uint8_t* bytes, int64_t count);

// header: the member's 12 raw encryption-header bytes (never modified). Uses the check value of
// the context (lastModTime with a data descriptor, else the high 16 bits of expectedCrc).
// 0: the password opens the member; in.keys stand after the header, the member's bytes already
// in the input buffer are deciphered in place and in.deciphering is set, so that the refill
// deciphers the rest. -1: rejected; only in.keys changed.
int VerifyPassword(DecodeContext& in, const uint8_t* header, const char* password);
