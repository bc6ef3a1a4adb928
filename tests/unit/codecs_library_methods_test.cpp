// The library methods' glue through the codec test seam, on streams the libraries' own encoders
// make here: every method decodes in any input layout, stops when the output routine says so,
// never writes past the stated size, and ends every truncated prefix of its stream with a
// failure that took no byte past the member's data.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/library_methods.h"
#include "unit/codec_test_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Payload()
{
    Bytes out;
    uint32_t seed = 12;
    while (out.size() < 150000) {
        seed = seed * 1103515245u + 12345u;
        if (seed % 5 == 0) {
            out.push_back(static_cast<uint8_t>(seed >> 16));
        } else {
            const std::string word =
                "member " + std::to_string(seed % 97) + (seed % 7 ? " " : "\n");
            out.insert(out.end(), word.begin(), word.end());
        }
    }
    return out;
}

Bytes Bzip2Stream(const Bytes& data)
{
    Bytes out(data.size() + data.size() / 50 + 1024);
    unsigned size = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                             const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                             static_cast<unsigned>(data.size()), 9, 0, 0);
    out.resize(size);
    return out;
}

// The ZIP form: version, properties size, the 5 properties, raw LZMA1 with the end marker.
Bytes LzmaStream(const Bytes& data)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = 1 << 20;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes out(data.size() + 4096);
    size_t used = 0;
    lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &used,
                           out.size());
    out.resize(used);
    const uint8_t head[9] = {
        9, 20, 5,    0, static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc),
        0, 0,  0x10, 0};  // dictionary 1 MiB
    Bytes member(head, head + sizeof head);
    member.resize(sizeof head + out.size());
    std::memcpy(member.data() + sizeof head, out.data(), out.size());
    return member;
}

Bytes XzStream(const Bytes& data)
{
    Bytes out(data.size() + 4096);
    size_t used = 0;
    lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(),
                            &used, out.size());
    out.resize(used);
    return out;
}

Bytes ZstdStream(const Bytes& data)
{
    Bytes out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 9));
    return out;
}

struct Method {
    const char* name;
    uint16_t number;
    DecodeResult (*decoder)(DecodeContext&);
    Bytes (*encoder)(const Bytes&);
};

const Method methods[] = {{"bzip2", 12, Bzip2Member, Bzip2Stream},
                          {"LZMA", 14, LzmaMember, LzmaStream},
                          {"XZ", 95, XzMember, XzStream},
                          {"Zstandard", 93, ZstdMember, ZstdStream}};

DecodeResult Decode(const Method& m, const Bytes& stream, uint64_t stated, int64_t compressed = -1,
                    int startOffset = 0)
{
    CodecTestReset(stream, static_cast<uint32_t>(stated), compressed, startOffset);
    CodecTestContext().method = m.number;
    CodecTestContext().generalFlags = m.number == 14 ? 0x02 : 0;
    return m.decoder(CodecTestContext());
}

TEST(LibraryMethods, DecodeInEveryLayout)
{
    const Bytes data = Payload();
    for (const Method& m : methods) {
        const Bytes stream = m.encoder(data);
        for (int offset : {0, 1, 1029, 2047}) {
            SCOPED_TRACE(std::string(m.name) + " at offset " + std::to_string(offset));
            Bytes followed = stream;
            followed.insert(followed.end(), 64, 0xA5);  // a next record's bytes behind the member
            EXPECT_EQ(Decode(m, followed, data.size(), static_cast<int64_t>(stream.size()), offset),
                      DecodeResult::Ok);
            EXPECT_EQ(CodecTestOutput(), data);
            EXPECT_LE(CodecTestBytesTaken(), static_cast<int64_t>(stream.size()));
        }
    }
}

TEST(LibraryMethods, StopWhenTheOutputRoutineSaysSo)
{
    const Bytes data = Payload();
    for (const Method& m : methods) {
        SCOPED_TRACE(m.name);
        const Bytes stream = m.encoder(data);
        CodecTestReset(stream, static_cast<uint32_t>(data.size()));
        CodecTestDefault().StopOutputAfter(1);
        EXPECT_EQ(m.decoder(CodecTestContext()), DecodeResult::OutputStopped);
        // The piece the routine refused is the last one handed over.
        EXPECT_EQ(CodecTestPieces().size(), 2u);
        CodecTestDefault().StopOutputAfter(-1);
    }
}

TEST(LibraryMethods, NeverPastTheStatedSize)
{
    const Bytes data = Payload();
    for (const Method& m : methods) {
        SCOPED_TRACE(m.name);
        const Bytes stream = m.encoder(data);
        for (uint64_t stated : {uint64_t{0}, uint64_t{1}, uint64_t{70000}}) {
            DecodeResult r = Decode(m, stream, stated);
            // LZMA stops at the stated size by itself (its end marker then follows as trailing
            // bytes); the others produce more than stated, which is invalid data.
            EXPECT_TRUE(r == DecodeResult::BadData ||
                        (m.number == 14 && r == DecodeResult::SizeMismatch))
                << static_cast<int>(r);
            ASSERT_LE(CodecTestOutput().size(), stated);
            EXPECT_TRUE(
                std::equal(CodecTestOutput().begin(), CodecTestOutput().end(), data.begin()));
        }
    }
}

TEST(LibraryMethods, EveryTruncatedPrefixFails)
{
    const Bytes data = Payload();
    for (const Method& m : methods) {
        const Bytes stream = m.encoder(data);
        const size_t step = stream.size() / 97 + 1;
        for (size_t cut = 0; cut < stream.size(); cut += step) {
            SCOPED_TRACE(std::string(m.name) + " cut at " + std::to_string(cut));
            DecodeResult r = Decode(m, stream, data.size(), static_cast<int64_t>(cut));
            EXPECT_NE(r, DecodeResult::Ok);
            EXPECT_LE(CodecTestBytesTaken(), static_cast<int64_t>(cut));
            EXPECT_LT(CodecTestOutput().size(), data.size());
        }
    }
}

}  // namespace
