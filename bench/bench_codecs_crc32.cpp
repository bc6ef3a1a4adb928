// CRC-32 speed: Crc32Update (the path the output routine takes) and Crc32UpdatePortable (the
// tables alone) against zlib's crc32 on the same bytes, in pieces of 64 KiB (what Inflate hands
// out) cycling through a 1 MiB buffer, and in pieces of 300 bytes (short members, conversion
// remainders). Best of several runs; prints GB/s and the ratios ours / zlib (above 1.0: faster).
// Usage: bench_codecs_crc32 [megabytes per run, default 512] [runs, default 7]
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "codecs/crc32.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile uint32_t sink;  // keeps every result alive

template <class Update>
double BestSeconds(const std::vector<uint8_t>& data, size_t piece, size_t total, int runs,
                   Update update)
{
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        Clock::time_point t0 = Clock::now();
        uint32_t crc = 0;
        for (size_t done = 0, at = 0; done < total; done += piece) {
            if (at + piece > data.size()) at = 0;
            crc = update(crc, data.data() + at, piece);
            at += piece;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        sink = crc;
        if (seconds < best) best = seconds;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    std::vector<uint8_t> data(1 << 20);
    std::mt19937 random(15);
    for (auto& b : data) b = static_cast<uint8_t>(random());

    auto ours = [](uint32_t c, const uint8_t* p, size_t n) { return Crc32Update(c, p, n); };
    auto portable = [](uint32_t c, const uint8_t* p, size_t n) {
        return Crc32UpdatePortable(c, p, n);
    };
    auto zlib = [](uint32_t c, const uint8_t* p, size_t n) {
        return static_cast<uint32_t>(crc32(c, p, static_cast<uInt>(n)));
    };
    std::printf("%-8s %10s %10s %10s %12s %12s\n", "piece", "ours GB/s", "tables", "zlib",
                "ours/zlib", "tables/zlib");
    for (size_t piece : {size_t{65536}, size_t{300}}) {
        size_t total = megabytes << 20;
        total -= total % piece;
        double o = BestSeconds(data, piece, total, runs, ours);
        double t = BestSeconds(data, piece, total, runs, portable);
        double z = BestSeconds(data, piece, total, runs, zlib);
        double gb = static_cast<double>(total) / 1e9;
        std::printf("%-8zu %10.2f %10.2f %10.2f %12.2f %12.2f\n", piece, gb / o, gb / t, gb / z,
                    z / o, z / t);
    }
    return 0;
}
