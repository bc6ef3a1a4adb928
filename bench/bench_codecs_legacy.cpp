// Output rate of the legacy decoders (Unshrink, Unreduce, Explode) beside our Inflate on the same
// content deflated by zlib at level 6: a generated 20 MB member of each method (streams made by
// the test encoders in Python) and, when PEELBOX_LEGACY_FIXTURES is set, the members of the real
// archives. Best of several runs; MB/s of output and the ratio to Inflate.
//
//   bench_codecs_legacy [--reps N] [--keep DIR]   (DIR keeps the generated streams for reuse)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "codec_test_io.h"
#include "codecs/explode.h"
#include "codecs/inflate.h"
#include "codecs/unreduce.h"
#include "codecs/unshrink.h"
#include "legacy_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Set by --reps and never below 1: with no runs BestTime would return its starting value of 1e30.
int reps = 5;

// One compressed member with what its decoder must be told (method, flags, sizes) and what the
// output must match (size and CRC). It is filled by position in braces, so the order of the fields
// matters.
struct Member {
    std::string label;
    int method;
    uint16_t flags;
    std::vector<uint8_t> stream;
    uint32_t size;
    uint32_t crc;
    int64_t compressed = -1;  // the member's compressed size; -1: the whole stream
};

// Runs the member's decoder once; returns the decoder's result (Unreduce has none: 0).
int DecodeOnce(const Member& m)
{
    // The method and flags are written after the reset, so the reset cannot undo them.
    CodecTestReset(m.stream, m.size, m.compressed);
    CodecTestContext().method = uint16_t(m.method);
    CodecTestContext().generalFlags = m.flags;
    switch (m.method) {
    case 1: return static_cast<int>(UnshrinkMember(CodecTestContext()));
    case 2:
    case 3:
    case 4:
    case 5: return static_cast<int>(UnreduceMember(CodecTestContext()));
    case 6: return static_cast<int>(ExplodeMember(CodecTestContext()));
    case 8: return static_cast<int>(InflateMember(CodecTestContext()));
    default: return -1;
    }
}

// Best time of reps runs, in seconds; -1 when the output is wrong.
double BestTime(const Member& m)
{
    double best = 1e30;
    for (int i = 0; i < reps; ++i) {
        // The clock covers all of DecodeOnce, including the reset. That holds for the legacy
        // methods and for Inflate alike, so the ratio compares equal work.
        auto start = std::chrono::steady_clock::now();
        DecodeOnce(m);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The decoder's own result is not used, as Unreduce has none. Count and CRC decide
        // instead, and the first wrong run ends the measurement.
        if (CodecTestCrc() != m.crc || CodecTestOutputCount() != m.size) return -1;
        best = std::min(best, seconds);
    }
    return best;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data)
{
    z_stream z{};
    // Window bits of -15 give a raw stream without zlib header, as InflateMember expects. The
    // buffer comes from deflateBound, so one Z_FINISH call completes it.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t Crc(const std::vector<uint8_t>& data)
{
    return uint32_t(crc32(0, data.data(), uInt(data.size())));
}

// Decodes the member once keeping the output (the content for the Inflate comparison).
std::vector<uint8_t> Content(const Member& m)
{
    // Keeping is on for this one decode only and off again before BestTime runs, so that the timed
    // runs do not store output. The CRC is not checked here; the caller's BestTime calls find a
    // wrong output.
    CodecTestSetKeepOutput(true);
    DecodeOnce(m);
    std::vector<uint8_t> out = CodecTestOutput();
    CodecTestSetKeepOutput(false);
    return out;
}

// A negative time is BestTime's sign for wrong output. Both rates use the same byte count, so the
// ratio is inflateSeconds / seconds: 20971520 bytes in 0.05 s are 419.4 MB/s, and against 0.025 s
// for Inflate the ratio is 0.50.
void Report(const std::string& label, uint64_t bytes, double seconds, double inflateSeconds)
{
    if (seconds < 0 || inflateSeconds < 0) {
        std::printf("%-34s  WRONG OUTPUT\n", label.c_str());
        return;
    }
    double rate = double(bytes) / seconds / 1e6;
    double inflateRate = double(bytes) / inflateSeconds / 1e6;
    std::printf("%-34s %10.1f MB %9.1f MB/s   inflate %9.1f MB/s   ratio %5.2f\n", label.c_str(),
                double(bytes) / 1e6, rate, inflateRate, rate / inflateRate);
}

// 20 MB of text-like content with some binary records, deterministic.
std::vector<uint8_t> MakeContent(size_t size)
{
    static const char* words[] = {
        "the",    "of",     "and",   "to",  "in",          "is",         "was",      "that",
        "for",    "it",     "with",  "as",  "his",         "on",         "be",       "at",
        "by",     "had",    "are",   "but", "from",        "or",         "have",     "an",
        "they",   "which",  "one",   "you", "were",        "her",        "all",      "she",
        "there",  "would",  "their", "we",  "him",         "been",       "has",      "when",
        "who",    "will",   "more",  "no",  "compression", "dictionary", "follower", "archive",
        "member", "window", "table"};
    // The standard fixes the sequence of mt19937, so the seed gives the same content on each run.
    // Streams kept with --keep depend on this: after a change to this function they no longer
    // match the content and have to be encoded again.
    std::mt19937 rng(2024);
    std::vector<uint8_t> out;
    out.reserve(size);
    size_t line = 0;
    while (out.size() < size) {
        if (rng() % 200 == 0) {
            // The product is taken left to right, (rng() % 16) * (i & 3), so every fourth byte is
            // 0 and the others reach at most 15 * 3 = 45.
            for (int i = 0; i < 64; ++i) out.push_back(uint8_t(rng() % 16 * (i & 3)));
            continue;
        }
        const char* word = words[rng() % (sizeof words / sizeof *words)];
        size_t length = std::strlen(word);
        out.insert(out.end(), word, word + length);
        out.push_back(' ');
        line += length + 1;
        if (line > 70) {
            out.push_back('\r');
            out.push_back('\n');
            line = 0;
        }
    }
    out.resize(size);
    return out;
}

// A method and flags pair to measure; the pair also forms the name of the stream file, so it must
// be unique in the table.
struct Variant {
    int method;
    uint16_t flags;
    const char* name;
};
constexpr Variant VARIANTS[] = {
    {1, 0, "shrunk"},
    {2, 0, "reduced 1"},
    {3, 0, "reduced 2"},
    {4, 0, "reduced 3"},
    {5, 0, "reduced 4"},
    {6, 6, "imploded 8K 3 trees"},
    {6, 0, "imploded 4K 2 trees"},
};

// Single quotes keep the shell from interpreting the path. A quote inside the path would end them
// early, which is why main refuses such folders before it builds the command.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

int main(int argc, char** argv)
{
    fs::path keep;
    // An option without a value and unknown arguments are ignored. A --reps value that is not a
    // number reads as 0 and is raised to 1.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--reps") && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc)
            keep = argv[++i];
    }
    CodecTestSetKeepOutput(false);

    // 1. The generated members: content, streams by the test encoders (in parallel).
    fs::path dir = keep.empty() ? fs::temp_directory_path() /
                                      ("peelbox-bench-legacy-" + std::to_string(getpid()))
                                : keep;
    // Located from the path of this source at build time, so the source tree must still be in
    // place when the benchmark runs.
    fs::path encoders = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" /
                        "legacy_encoders.py";
    if (dir.string().find('\'') != std::string::npos ||
        encoders.string().find('\'') != std::string::npos) {
        std::fprintf(stderr, "a folder name holds a quote; give --keep another folder\n");
        return 1;
    }
    fs::create_directories(dir);
    const std::vector<uint8_t> content = MakeContent(20u << 20);
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the encoders read it.
        std::ofstream(dir / "content.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    }
    std::string command = "cd " + Quote(dir) + " && (";
    bool any = false;
    for (const Variant& v : VARIANTS) {
        std::string out = "stream_" + std::to_string(v.method) + "_" + std::to_string(v.flags);
        // A stream from an earlier run with the same --keep folder is used again, which saves the
        // slow encoding.
        if (fs::exists(dir / out)) continue;
        // The encoder writes to a .part file that is renamed only on success, so an interrupted
        // run leaves no partial stream under the final name. The ampersand puts each encoder in
        // the background.
        command += "python3 " + Quote(encoders) + " " + std::to_string(v.method) + " " +
                   std::to_string(v.flags) + " content.bin " + out + ".part && mv " + out +
                   ".part " + out + " & ";
        any = true;
    }
    // Holds the shell until the background encoders have ended. An encoder that fails shows up
    // below as a variant with no stream.
    command += "wait)";
    if (any) {
        std::printf("encoding the 20 MB member with the test encoders (takes a minute) ...\n");
        // Shows the message before the program blocks in the shell.
        std::fflush(stdout);
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "encoder run failed\n");
    }

    const uint32_t contentCrc = Crc(content);
    // The yardstick for the generated part: the same content through InflateMember, timed once and
    // compared with each variant.
    Member inflateMember{"inflate", 8, 0, Deflate(content), uint32_t(content.size()), contentCrc};
    double inflateSeconds = BestTime(inflateMember);
    std::printf("\n20 MB generated member (reps %d; deflated by zlib 6 for Inflate: %.1f MB)\n",
                reps, double(inflateMember.stream.size()) / 1e6);
    for (const Variant& v : VARIANTS) {
        Member m{v.name, v.method, v.flags, {}, uint32_t(content.size()), contentCrc};
        std::string file = "stream_" + std::to_string(v.method) + "_" + std::to_string(v.flags);
        if (!legacy_test::ReadWholeFile(dir / file, m.stream)) {
            std::printf("%-34s  no stream\n", v.name);
            continue;
        }
        Report(v.name, content.size(), BestTime(m), inflateSeconds);
    }
    // Only the temporary folder is removed; one given with --keep stays for the next run.
    if (keep.empty()) fs::remove_all(dir);

    // 2. Real archives: each method's members together, against Inflate on the same content.
    std::vector<legacy_test::RealMember> real = legacy_test::RealMembers(1, 6);
    if (real.empty()) {
        std::printf("\nPEELBOX_LEGACY_FIXTURES unset or empty: real archives skipped\n");
        return 0;
    }
    std::printf("\nreal archives, by method (all members of the method together)\n");
    // The map groups the members by label and prints the rows in sorted order.
    std::map<std::string, std::vector<Member>> byKind;
    for (const auto& r : real) {
        // Method 0 has no decoder in DecodeOnce, so its members are left out.
        if (r.method == 0) continue;
        // Method 4 becomes "reduced 3". For imploded members flag bit 2 selects the 8K label and
        // flag bit 4 the three trees, so flags of 6 give "imploded 8K 3 trees".
        std::string kind = r.method == 1 ? "shrunk"
                           : r.method <= 5
                               ? "reduced " + std::to_string(r.method - 1)
                               : std::string("imploded ") + ((r.flags & 2) ? "8K " : "4K ") +
                                     ((r.flags & 4) ? "3 trees" : "2 trees");
        byKind[kind].push_back({r.archive + " " + r.name, r.method, r.flags, r.data,
                                r.uncompressedSize, r.crc, r.compressedSize});
    }
    for (auto& [kind, members] : byKind) {
        uint64_t bytes = 0;
        double seconds = 0, inflate = 0;
        for (const Member& m : members) {
            std::vector<uint8_t> plain = Content(m);
            // Deflates what our decoder produced but expects the CRC recorded for the member, so
            // wrong content fails here too.
            Member deflated{"inflate", 8, 0, Deflate(plain), m.size, m.crc};
            double t = BestTime(m), ti = BestTime(deflated);
            if (t < 0 || ti < 0) {
                std::printf("%-34s  WRONG OUTPUT (%s)\n", kind.c_str(), m.label.c_str());
                // One wrong member drops the total for its method, as a partial sum would mislead;
                // -1 suppresses the report and the other methods go on.
                seconds = -1;
                break;
            }
            bytes += m.size;
            // Best times are summed before the rate is formed, so each member weighs by its
            // decoding time and small ones do not distort the result.
            seconds += t;
            inflate += ti;
        }
        if (seconds >= 0)
            Report(kind + " (" + std::to_string(members.size()) + ")", bytes, seconds, inflate);
    }
    ReleaseFixedTables();
    return 0;
}
