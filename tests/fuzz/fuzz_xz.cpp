// libFuzzer target: the XZ glue, through the byte-taking step and the output routine.
#include <cstddef>
#include <cstdint>

#include "fuzz/library_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_entry::FuzzXz(data, size);
}
