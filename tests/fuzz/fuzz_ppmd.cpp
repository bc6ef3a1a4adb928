// libFuzzer target: the PPMd decoder alone, through the byte-taking step.
#include <cstddef>
#include <cstdint>

#include "fuzz/ppmd_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_entry::FuzzPpmd(data, size);
}
