// Output rate of the PPMd decoder on one member's raw data (parameter word and stream), through
// the codec test seam with the output folded into the CRC only. Best of several runs.
//
//   bench_codecs_ppmd MEMBER_FILE UNCOMPRESSED_SIZE [--reps N]
// Prints "seconds MB/s result" of the best run. bench/run_ppmd_bench.py runs it beside 7-Zip.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec_test_io.h"
#include "codecs/ppmd.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MEMBER_FILE UNCOMPRESSED_SIZE [--reps N]\n", argv[0]);
        return 2;
    }
    int reps = 3;
    if (argc >= 5 && std::strcmp(argv[3], "--reps") == 0) reps = std::atoi(argv[4]);
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<uint8_t> stream(std::istreambuf_iterator<char>(file), {});
    uint32_t size = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    double best = 1e30;
    int result = -1;
    for (int i = 0; i < reps; ++i) {
        CodecTestReset(stream, size);
        CodecTestSetKeepOutput(false);
        CodecTestContext().method = 98;
        auto start = std::chrono::steady_clock::now();
        result = static_cast<int>(PpmdMember(CodecTestContext()));
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (CodecTestOutputCount() != size) result = -1;
        if (seconds < best) best = seconds;
    }
    std::printf("%.4f %.1f %d\n", best, size / best / 1e6, result);
    return result == 0 ? 0 : 1;
}
