// libFuzzer target: the password check, then Inflate through the deciphering refill.
#include <cstddef>
#include <cstdint>

#include "fuzz/codec_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_entry::FuzzCrypto(data, size);
}
