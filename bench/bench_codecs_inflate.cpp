// Inflate speed: our InflateMember through the codec test seam (input in 2048-byte blocks,
// WriteOutput folding each 65536-byte window into our CRC-32 and counting it) against zlib's
// inflate on the same raw deflate streams (256 KB output buffer, zlib's crc32 on each piece).
// Text, binary and mixed data, deflated by zlib at levels 1, 6 and 9; best of several runs.
// A last row decodes many small members (5 KB of mixed data each, level 6, one block apiece),
// where building each block's tables weighs most; zlib sets up a stream for each member.
// A second table sets Deflate64 beside Inflate on the same data, both as 7-Zip (`7zz`, found on
// the path) writes it: our Deflate64 on its Deflate64 stream, our Inflate and zlib's inflate on
// its Deflate stream, at 7-Zip's levels 5 and 9.
// Usage: bench_codecs_inflate [megabytes per data set, default 24] [runs, default 5]
//                             [rows: letters of t(ext) b(inary) m(ixed) s(mall) d(eflate64),
//                              default all]
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec_test_io.h"
#include "codecs/inflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 64-bit linear congruential generator. Each data set starts it from its own fixed seed, so
// repeated runs of one build decode the same bytes and their speeds can be compared.
struct Random {
    uint64_t state;
    uint32_t Next()
    {
        // Unsigned arithmetic wraps modulo 2^64, which is the modulus the generator works in.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 31 bits, because the low bits of such a generator repeat after short
        // periods and the callers take remainders by small numbers.
        return static_cast<uint32_t>(state >> 33);
    }
};

// Builds lines of words drawn at random until size is reached, then cuts the overshoot, so the
// last word may be incomplete. Size 0 gives an empty result.
Bytes TextData(size_t size)
{
    static const char* const words[] = {
        "the",        "archive", "member",    "window", "block",  "stored", "deflate", "of",
        "and",        "to",      "a",         "in",     "is",     "that",   "for",     "it",
        "extract",    "folder",  "file",      "name",   "length", "code",   "table",   "with",
        "compressed", "data",    "directory", "header", "record", "offset", "size",    "time"};
    Random r{1};
    Bytes out;
    out.reserve(size);
    int column = 0;
    while (out.size() < size) {
        // The 32 must stay equal to the number of entries in words: a larger divisor would read
        // past the array, a smaller one would leave words out.
        const char* w = words[r.Next() % 32];
        // About one word in 17 gets a number of up to five digits in front of it. The number is
        // not added to column, so such lines run longer than the others.
        if (r.Next() % 17 == 0) {
            std::string n = std::to_string(r.Next() % 100000);
            out.insert(out.end(), n.begin(), n.end());
            out.push_back(' ');
        }
        out.insert(out.end(), w, w + std::strlen(w));
        column += static_cast<int>(std::strlen(w)) + 1;
        if (column > 70) {
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(r.Next() % 9 == 0 ? ',' : ' ');
        }
    }
    out.resize(size);
    return out;
}

// Strings together noise, runs, records and near copies until size is reached. Draws 3 and 4 both
// fall to the default case, so copies come up about two times in five. A step adds at most 2999
// bytes, well within the 70000 reserved beyond size, so the vector does not move while it grows.
Bytes BinaryData(size_t size)
{
    Random r{2};
    Bytes out;
    out.reserve(size + 70000);
    while (out.size() < size) {
        switch (r.Next() % 5) {
        case 0: {  // noise
            size_t n = r.Next() % 2000;
            for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(r.Next()));
            break;
        }
        case 1:  // a run
            out.insert(out.end(), r.Next() % 300, static_cast<uint8_t>(r.Next()));
            break;
        case 2: {  // records of little-endian fields
            uint32_t base = r.Next();
            size_t n = r.Next() % 400;
            for (size_t i = 0; i < n; ++i) {
                // Neighbouring records differ by 16 plus two random low bits: with base 100 the
                // first value lies in 100 to 103 and the second in 116 to 119. With the index byte
                // and the zero byte each record takes 6 bytes, which gives short matches at a
                // regular distance.
                uint32_t v = base + static_cast<uint32_t>(i) * 16 + (r.Next() & 3);
                for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
                out.push_back(static_cast<uint8_t>(i));
                out.push_back(0);
            }
            break;
        }
        default: {  // a copy from up to 64 KB back, slightly changed
            // Until 70000 bytes exist, a distance of up to 65536 could point before the start, so
            // the draw is dropped and the loop draws again.
            if (out.size() < 70000) break;
            // Distances run from 1 to 65536. Those above 32768 lie outside the window of Deflate
            // but within that of Deflate64, which is where the two methods can differ on this
            // data.
            size_t back = 1 + r.Next() % 65536;
            size_t n = r.Next() % 3000;
            size_t from = out.size() - back;
            // Copies byte by byte through an index, since the source may overlap the bytes being
            // written: with back 3 and n 10 the last three bytes repeat, as in a deflate match.
            for (size_t i = 0; i < n; ++i) {
                uint8_t b = out[from + i];
                // About one byte in 50 is raised by one (255 becomes 0), which breaks a long copy
                // into several matches.
                out.push_back(r.Next() % 50 == 0 ? static_cast<uint8_t>(b + 1) : b);
            }
            break;
        }
        }
    }
    out.resize(size);
    return out;
}

// Alternates at random between pieces of the text and the binary data, so that the kind of content
// changes within one stream. Size must be 0 or at least 204095, the longest piece; main passes
// whole MiB, which satisfies this.
Bytes MixedData(size_t size)
{
    Bytes text = TextData(size);
    Bytes binary = BinaryData(size);
    Random r{3};
    Bytes out;
    out.reserve(size);
    size_t pos = 0;
    while (out.size() < size) {
        size_t n = 4096 + r.Next() % 200000;
        const Bytes& from = r.Next() % 2 ? text : binary;
        // One position serves both sources, so a switch goes on at the same offset in the other
        // one. A piece that would cross the end starts again at 0, and the size precondition makes
        // it fit there.
        if (pos + n > size) pos = 0;
        out.insert(out.end(), from.begin() + static_cast<long>(pos),
                   from.begin() + static_cast<long>(pos + n));
        pos += n;
    }
    out.resize(size);
    return out;
}

// Makes a raw deflate stream: the window bits of -15 mean a 32 KB window without zlib header or
// trailer, the form InflateMember and RunZlib read. Sizes pass through uInt, so data must stay
// below 4 GiB.
Bytes Deflate(const Bytes& data, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst case for these settings, so the single Z_FINISH call below has
    // room for the whole stream and needs no loop.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t Get32(const uint8_t* p)
{
    // Assembles the bytes in little-endian order on any host. The casts matter for the top byte:
    // shifted as an int, a value of 128 or more would run into the sign bit.
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The raw stream of the member 7-Zip writes for data with the given method and level, or empty
// when 7-Zip is not there or fails.
Bytes SevenZipStream(const Bytes& data, const char* method, int level)
{
    namespace fs = std::filesystem;
    // The random number in the name keeps runs at the same time out of each other's folder.
    const fs::path work =
        fs::temp_directory_path() / ("peelbox-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(work);
    std::ofstream(work / "member", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    // Changing into the folder first lets 7-Zip store the bare name "member", without a path.
    const std::string command = "cd '" + work.string() +
                                "' && 7zz a -tzip -bd -bso0 -bsp0 -mm=" + method +
                                " -mx=" + std::to_string(level) + " out.zip member >/dev/null 2>&1";
    Bytes zip;
    // A missing 7zz makes the shell return a nonzero status. The vector then stays empty and the
    // size test below returns the empty result.
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(work / "out.zip", std::ios::binary);
        zip.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Removed before the archive is parsed, so the early returns below leave no files behind.
    fs::remove_all(work);
    // A ZIP local file header has 30 fixed bytes and begins with this signature. The size test
    // comes first so that the reads at offsets 0 to 29 stay inside the vector.
    if (zip.size() < 30 || Get32(zip.data()) != 0x04034B50u) return {};
    const uint32_t packed = Get32(zip.data() + 18);
    // The data follows the fixed header, the name (length at 26) and the extra field (length at
    // 28). For the name "member" and no extra field that is 30 + 6 + 0 = 36.
    const size_t start = 30 + (zip[26] | zip[27] << 8) + (zip[28] | zip[29] << 8);
    if (start + packed > zip.size()) return {};
    return Bytes(zip.begin() + static_cast<long>(start),
                 zip.begin() + static_cast<long>(start + packed));
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Our decoder: returns seconds, sets the CRC (CRC-32 of codecs/crc32.cpp, in WriteOutput).
double RunOurs(const Bytes& stream, uint32_t* crc, int* result,
               DecodeResult (*decoder)(DecodeContext&) = InflateMember)
{
    // Done before the clock starts, so setting up the input is not counted as decoding time.
    CodecTestReset(stream);
    auto start = std::chrono::steady_clock::now();
    *result = static_cast<int>(decoder(CodecTestContext()));
    double seconds = Seconds(start);
    *crc = CodecTestCrc();
    return seconds;
}

// zlib: returns seconds, sets the CRC (zlib's crc32 over every output piece).
double RunZlib(const Bytes& stream, uint32_t* crc, int* result)
{
    // Allocated once, before the clock of the first call starts, so no run pays for it.
    static Bytes piece(262144);
    auto start = std::chrono::steady_clock::now();
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    uLong c = crc32(0, nullptr, 0);
    int status;
    // inflate returns Z_OK while there is more to do. For 600000 bytes the pieces are 262144,
    // 262144 and 75712, the last arriving with Z_STREAM_END; the CRC is updated before the status
    // is tested so that this piece counts too. A truncated stream ends the loop with another
    // status, which becomes result 1.
    do {
        z.next_out = piece.data();
        z.avail_out = static_cast<uInt>(piece.size());
        status = inflate(&z, Z_NO_FLUSH);
        c = crc32(c, piece.data(), static_cast<uInt>(piece.size() - z.avail_out));
    } while (status == Z_OK);
    inflateEnd(&z);
    double seconds = Seconds(start);
    *crc = static_cast<uint32_t>(c);
    *result = status == Z_STREAM_END ? 0 : 1;
    return seconds;
}

// Many small members: seconds for all of them, by each decoder; false on a wrong result.
bool RunSmall(const std::vector<Bytes>& streams, const std::vector<uint32_t>& crcs, double* ours,
              double* zlib)
{
    bool good = true;
    *ours = 0;
    // Our time is the sum of the decoder calls alone, with the reset and the check outside the
    // clock. The zlib loop below is timed as a whole, including stream setup and CRC for each
    // member.
    for (size_t i = 0; i < streams.size(); ++i) {
        CodecTestReset(streams[i]);
        auto start = std::chrono::steady_clock::now();
        int result = static_cast<int>(InflateMember(CodecTestContext()));
        *ours += Seconds(start);
        if (result != 0 || CodecTestCrc() != crcs[i]) good = false;
    }
    // Must hold a whole member, as each is decoded by one call. A larger one would not reach
    // Z_STREAM_END and would count as a wrong result.
    static Bytes piece(65536);
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < streams.size(); ++i) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<uint8_t*>(streams[i].data());
        z.avail_in = static_cast<uInt>(streams[i].size());
        z.next_out = piece.data();
        z.avail_out = static_cast<uInt>(piece.size());
        // Z_FINISH tells zlib that all output fits in this call, which spares it from maintaining
        // a sliding window.
        int status = inflate(&z, Z_FINISH);
        uLong c = crc32(crc32(0, nullptr, 0), piece.data(),
                        static_cast<uInt>(piece.size() - z.avail_out));
        inflateEnd(&z);
        if (status != Z_STREAM_END || c != crcs[i]) good = false;
    }
    *zlib = Seconds(start);
    return good;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 24;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string rows = argc > 3 ? argv[3] : "tbmsd";
    const size_t size = megabytes << 20;
    // The decoded bytes are checked by CRC only, so the runs need not store them.
    CodecTestSetKeepOutput(false);

    struct Set {
        const char* name;
        Bytes data;
    };
    // The order counts: the small-member row takes its data from sets[2]. The first letters of the
    // names are also the row letters tested below. All sets are built whatever rows were asked
    // for, since the last two kinds of row use them as well.
    Set sets[] = {
        {"text", TextData(size)}, {"binary", BinaryData(size)}, {"mixed", MixedData(size)}};

    std::printf("Inflate, %zu MB per data set, best of %d runs; MB/s of output\n", megabytes, runs);
    std::printf("CRC-32: ours through Crc32Update of codecs/crc32.cpp, zlib through its crc32()\n");
    std::printf("%-8s %5s %7s %10s %10s %7s\n", "data", "level", "ratio%", "ours", "zlib",
                "ours/zlib");
    bool allGood = true;
    for (Set& set : sets) {
        if (rows.find(set.name[0]) == std::string::npos) continue;
        // Taken from the plain data with zlib's crc32, so an error in our decoder or in our CRC
        // shows as a mismatch.
        const uint32_t expected = crc32(0, set.data.data(), static_cast<uInt>(set.data.size()));
        for (int level : {1, 6, 9}) {
            Bytes stream = Deflate(set.data, level);
            double bestOurs = 1e9, bestZlib = 1e9;
            for (int run = 0; run < runs; ++run) {
                uint32_t crc;
                int result;
                double t = RunOurs(stream, &crc, &result);
                // A wrong result does not stop the run; it is remembered for the message and exit
                // status at the end.
                if (result != 0 || crc != expected) allGood = false;
                if (t < bestOurs) bestOurs = t;
                t = RunZlib(stream, &crc, &result);
                if (result != 0 || crc != expected) allGood = false;
                if (t < bestZlib) bestZlib = t;
            }
            double mb = static_cast<double>(set.data.size()) / 1e6;
            std::printf(
                "%-8s %5d %6.1f%% %10.1f %10.1f %9.2f\n", set.name, level,
                100.0 * static_cast<double>(stream.size()) / static_cast<double>(set.data.size()),
                mb / bestOurs, mb / bestZlib, bestZlib / bestOurs);
        }
    }
    if (rows.find('s') != std::string::npos) {
        // Small members cut from the mixed data.
        constexpr size_t MEMBER_SIZE = 5000;
        const Bytes& data = sets[2].data;
        std::vector<Bytes> streams;
        std::vector<uint32_t> crcs;
        size_t compressed = 0;
        // Spreads the members evenly over the data. With 24 MiB the step is 25165824 / 4800 =
        // 5242, so members of 5000 bytes do not overlap; with smaller sets they do. Empty data
        // fails the first test, so no member is cut.
        for (size_t at = 0; at + MEMBER_SIZE <= data.size() && streams.size() < 4800;
             at += data.size() / 4800) {
            Bytes member(data.begin() + static_cast<long>(at),
                         data.begin() + static_cast<long>(at + MEMBER_SIZE));
            streams.push_back(Deflate(member, 6));
            compressed += streams.back().size();
            crcs.push_back(
                static_cast<uint32_t>(crc32(0, member.data(), static_cast<uInt>(member.size()))));
        }
        double bestOurs = 1e9, bestZlib = 1e9;
        for (int run = 0; run < runs; ++run) {
            double ours, zlib;
            if (!RunSmall(streams, crcs, &ours, &zlib)) allGood = false;
            if (ours < bestOurs) bestOurs = ours;
            if (zlib < bestZlib) bestZlib = zlib;
        }
        const double total = static_cast<double>(streams.size() * MEMBER_SIZE);
        std::printf("%-8s %5d %6.1f%% %10.1f %10.1f %9.2f  (%zu members of %zu bytes)\n", "small",
                    6, 100.0 * static_cast<double>(compressed) / total, total / 1e6 / bestOurs,
                    total / 1e6 / bestZlib, bestZlib / bestOurs, streams.size(), MEMBER_SIZE);
    }
    if (rows.find('d') != std::string::npos) {
        std::printf("\nDeflate64 beside Inflate, streams of 7-Zip; MB/s of output\n");
        std::printf("%-8s %5s %9s %9s %10s %10s %10s %8s %8s %9s\n", "data", "level", "d64 ratio",
                    "defl ratio", "deflate64", "inflate", "zlib", "d64/infl", "d64/zlib",
                    "infl/zlib");
        for (Set& set : sets) {
            const uint32_t expected = crc32(0, set.data.data(), static_cast<uInt>(set.data.size()));
            for (int level : {5, 9}) {
                const Bytes wide = SevenZipStream(set.data, "Deflate64", level);
                const Bytes classic = SevenZipStream(set.data, "Deflate", level);
                // Both streams are needed for the ratios. Without them the row is skipped, and
                // this does not count as an error.
                if (wide.empty() || classic.empty()) {
                    std::printf("%-8s %5d  (7zz missing or failed)\n", set.name, level);
                    continue;
                }
                double best64 = 1e9, bestOurs = 1e9, bestZlib = 1e9;
                for (int run = 0; run < runs; ++run) {
                    uint32_t crc;
                    int result;
                    double t = RunOurs(wide, &crc, &result, Deflate64Member);
                    if (result != 0 || crc != expected) allGood = false;
                    if (t < best64) best64 = t;
                    t = RunOurs(classic, &crc, &result);
                    if (result != 0 || crc != expected) allGood = false;
                    if (t < bestOurs) bestOurs = t;
                    t = RunZlib(classic, &crc, &result);
                    if (result != 0 || crc != expected) allGood = false;
                    if (t < bestZlib) bestZlib = t;
                }
                const double mb = static_cast<double>(set.data.size()) / 1e6;
                const double total = static_cast<double>(set.data.size());
                // All rates refer to the same uncompressed size, so the time ratios compare the
                // methods directly even though the two streams differ in length.
                std::printf("%-8s %5d %8.1f%% %9.1f%% %10.1f %10.1f %10.1f %8.2f %8.2f %9.2f\n",
                            set.name, level, 100.0 * static_cast<double>(wide.size()) / total,
                            100.0 * static_cast<double>(classic.size()) / total, mb / best64,
                            mb / bestOurs, mb / bestZlib, bestOurs / best64, bestZlib / best64,
                            bestZlib / bestOurs);
            }
        }
    }
    ReleaseFixedTables();
    if (!allGood) std::printf("ERROR: a decoder's result or CRC was wrong\n");
    // A nonzero status lets a calling script notice a wrong result.
    return allGood ? 0 : 1;
}
