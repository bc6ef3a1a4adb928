// Every kept fuzz input of the decoders (tests/fuzz/regressions/<target>/, the inputs of faults
// the fuzzers found, and the seed corpus tests/fuzz/corpus/<target>/) through the same entry
// as the fuzz target, with its checks as test expectations.
#include <gtest/gtest.h>

// Must stand before the fuzz entry headers, so that their checks become test expectations. EXPECT
// lets an entry run on after a failed check; ASSERT would not compile in a function that returns
// int.
#define FUZZ_CHECK(condition) EXPECT_TRUE(condition) << #condition

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/codec_fuzz_entries.h"
#include "fuzz/library_fuzz_entries.h"
#include "fuzz/ppmd_fuzz_entry.h"

namespace {

namespace fs = std::filesystem;

// The files of tests/fuzz/<kind>/<target>/, sorted by name.
std::vector<fs::path> KeptInputs(const std::string& kind, const std::string& target)
{
    std::vector<fs::path> files;
    fs::path folder = fs::path(PEELBOX_TESTS_DIR) / "fuzz" / kind / target;
    // With an error code, a missing folder gives an empty list and no exception. The caller
    // decides whether empty is acceptable.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory order is unspecified; sorting keeps runs and their messages comparable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The stream buffer iterator keeps whitespace bytes, which formatted reading would skip. A
    // file that can't be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Target {
    // Also the folder name under corpus and regressions.
    const char* name;
    int (*entry)(const uint8_t*, size_t);
};

const Target targets[] = {
    {"inflate", fuzz_entry::FuzzInflate},
    {"deflate64", fuzz_entry::FuzzDeflate64},
    {"explode", fuzz_entry::FuzzExplode},
    {"unshrink", fuzz_entry::FuzzUnshrink},
    {"unreduce", fuzz_entry::FuzzUnreduce},
    {"crypto", fuzz_entry::FuzzCrypto},
    {"bzip2", fuzz_entry::FuzzBzip2},
    {"lzma", fuzz_entry::FuzzLzma},
    {"xz", fuzz_entry::FuzzXz},
    {"zstd", fuzz_entry::FuzzZstd},
    {"aes", fuzz_entry::FuzzAes},
    {"ppmd", fuzz_entry::FuzzPpmd},
};

TEST(CodecFuzzInputs, SeedsAndRegressionsHoldTheFuzzChecks)
{
    for (const Target& target : targets) {
        std::vector<fs::path> seeds = KeptInputs("corpus", target.name);
        // Seeds are required, so that a wrong path can't pass unnoticed; a target without
        // regressions is fine.
        EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << target.name;
        std::vector<fs::path> all = KeptInputs("regressions", target.name);
        all.insert(all.end(), seeds.begin(), seeds.end());
        for (const fs::path& file : all) {
            SCOPED_TRACE(std::string(target.name) + ": " + file.filename().string());
            std::vector<uint8_t> bytes = ReadFile(file);
            // The return value is not looked at, because failures are reported by FUZZ_CHECK
            // inside the entry.
            target.entry(bytes.data(), bytes.size());
        }
    }
}

}  // namespace
