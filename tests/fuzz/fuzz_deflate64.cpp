// libFuzzer target: Deflate64 alone, through the byte-taking step.
#include <cstddef>
#include <cstdint>

#include "fuzz/codec_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_entry::FuzzDeflate64(data, size);
}
