// libFuzzer target: the AES cipher: verifier, deciphering in pieces, authentication code.
#include <cstddef>
#include <cstdint>

#include "fuzz/library_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_entry::FuzzAes(data, size);
}
