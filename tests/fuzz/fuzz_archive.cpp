// libFuzzer target: the archive walk as a whole (test, list, extract).
#include <cstddef>
#include <cstdint>

#include "fuzz/archive_fuzz_entry.h"

// The engine installs a SIGSEGV handler of its own; a fault must reach the sanitizer's report.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_entry::FuzzArchive(data, size);
}
