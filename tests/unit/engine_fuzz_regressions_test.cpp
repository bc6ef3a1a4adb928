// Every kept fuzz input of the archive walk (tests/fuzz/regressions/archive/, the inputs of
// faults the fuzzer found, and the seed corpus tests/fuzz/corpus/archive/) through the same
// entry as the fuzz target: test, list and extract in-process, nothing outside the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/archive_fuzz_entry.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> KeptInputs(const std::string& kind)
{
    std::vector<fs::path> files;
    fs::path folder = fs::path(PEELBOX_TESTS_DIR) / "fuzz" / kind / "archive";
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ArchiveFuzzInputs, SeedsAndRegressionsRunToTheirEnd)
{
    std::vector<fs::path> seeds = KeptInputs("corpus");
    EXPECT_FALSE(seeds.empty()) << "no seed corpus for the archive walk";
    std::vector<fs::path> all = KeptInputs("regressions");
    all.insert(all.end(), seeds.begin(), seeds.end());
    for (const fs::path& file : all) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        fuzz_entry::FuzzArchive(bytes.data(), bytes.size());
        EXPECT_TRUE(fuzz_entry::StrayNames().empty());
    }
    std::error_code ignored;
    fs::remove_all(fuzz_entry::Scratch().folder, ignored);
}

}  // namespace
