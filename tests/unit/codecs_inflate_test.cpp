// Inflate: zlib-made streams of every level and strategy, hand-made edge streams built field by
// field, end-of-input handling (truncation sweeps, endless blocks), the input position rule,
// allocation failure, and the fast path against the checked path on every stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/codec_test_seams.h"
#include "codecs/huff_table.h"
#include "codecs/inflate.h"
#include "canonical_codes.h"
#include "unit/codec_test_io.h"
#include "unit/deflate_bit_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Test-only bit writer ------------------------------------------------------------------

using BitWriter = DeflateBitWriter;

struct Code {
    uint32_t code = 0;
    int length = 0;
};

// Canonical codes of a length list (RFC 1951).
std::vector<Code> Canonical(const std::vector<unsigned>& lengths)
{
    std::vector<Code> codes;
    for (const CanonicalCode& c : CanonicalCodesOf(lengths)) codes.push_back({c.code, c.length});
    return codes;
}

void PutSymbol(BitWriter& w, const std::vector<Code>& codes, unsigned symbol)
{
    w.PutCode(codes.at(symbol).code, codes.at(symbol).length);
}

// Fixed-code symbols.
void FixedLiteral(BitWriter& w, unsigned symbol)
{
    if (symbol < 144)
        w.PutCode(0x30 + symbol, 8);
    else if (symbol < 256)
        w.PutCode(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        w.PutCode(symbol - 256, 7);
    else
        w.PutCode(0xC0 + symbol - 280, 8);
}
void FixedDistance(BitWriter& w, unsigned symbol) { w.PutCode(symbol, 5); }

void BlockHeader(BitWriter& w, bool final, unsigned type)
{
    w.Put(final ? 1 : 0, 1);  // last-block flag
    w.Put(type, 2);           // block type
}

void StoredBlock(BitWriter& w, bool final, const Bytes& data)
{
    BlockHeader(w, final, 0);
    w.Align();
    w.Put(static_cast<uint32_t>(data.size()), 16);            // LEN
    w.Put(static_cast<uint32_t>(~data.size()) & 0xFFFF, 16);  // NLEN
    for (uint8_t b : data) w.Put(b, 8);
}

const unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct LengthSymbol {
    unsigned symbol;  // 0..18
    unsigned extra;   // repeat field of 16, 17, 18
};

// Dynamic block header from explicit code-length code lengths and code-length symbols.
void DynamicHeader(BitWriter& w, bool final, unsigned hlit, unsigned hdist,
                   const std::vector<unsigned>& lengthCodeLengths,
                   const std::vector<LengthSymbol>& sequence)
{
    BlockHeader(w, final, 2);
    unsigned hclen = 19;
    while (hclen > 4 && lengthCodeLengths[kOrder[hclen - 1]] == 0) --hclen;
    w.Put(hlit - 257, 5);  // HLIT
    w.Put(hdist - 1, 5);   // HDIST
    w.Put(hclen - 4, 4);   // HCLEN
    for (unsigned i = 0; i < hclen; ++i) w.Put(lengthCodeLengths[kOrder[i]], 3);
    auto codes = Canonical(lengthCodeLengths);
    for (const LengthSymbol& s : sequence) {
        PutSymbol(w, codes, s.symbol);
        if (s.symbol == 16) w.Put(s.extra, 2);
        if (s.symbol == 17) w.Put(s.extra, 3);
        if (s.symbol == 18) w.Put(s.extra, 7);
    }
}

// Dynamic block header that sends every length as itself through a 4-bit code-length code.
void DynamicHeader(BitWriter& w, bool final, const std::vector<unsigned>& literalLengths,
                   const std::vector<unsigned>& distanceLengths)
{
    std::vector<unsigned> lengthCode(19, 0);
    for (int v = 0; v < 16; ++v) lengthCode[v] = 4;
    std::vector<LengthSymbol> sequence;
    for (unsigned l : literalLengths) sequence.push_back({l, 0});
    for (unsigned l : distanceLengths) sequence.push_back({l, 0});
    DynamicHeader(w, final, static_cast<unsigned>(literalLengths.size()),
                  static_cast<unsigned>(distanceLengths.size()), lengthCode, sequence);
}

// Literal/length lengths: the given symbols with their lengths, the rest 0.
std::vector<unsigned> Lengths(unsigned count,
                              std::initializer_list<std::pair<unsigned, unsigned>> set)
{
    std::vector<unsigned> lengths(count, 0);
    for (auto [symbol, length] : set) lengths.at(symbol) = length;
    return lengths;
}

// ---- Running the decoder ------------------------------------------------------------------

struct Outcome {
    int result = -1;
    Bytes output;
    std::vector<uint32_t> pieces;
    std::string messages;
    int64_t taken = 0;
};

struct RunOptions {
    int quiet = 0;
    int startOffset = 0;
    int64_t compressedSize = -1;
};

Outcome RunInflate(const Bytes& stream, bool slowOnly, const RunOptions& options = {})
{
    CodecTestReset(stream, 0, options.compressedSize, options.startOffset);
    CodecTestContext().quiet = options.quiet;
    codecTestSwitches.inflateSlowPathOnly = slowOnly;
    Outcome o;
    o.result = static_cast<int>(InflateMember(CodecTestContext()));
    codecTestSwitches.inflateSlowPathOnly = false;
    o.output = CodecTestOutput();
    o.pieces = CodecTestPieces();
    o.messages = CodecTestMessages();
    o.taken = CodecTestBytesTaken();
    return o;
}

// Runs the checked path and the fast path; both must agree in every observable.
Outcome RunBoth(const Bytes& stream, const RunOptions& options = {})
{
    Outcome slow = RunInflate(stream, true, options);
    Outcome fast = RunInflate(stream, false, options);
    EXPECT_EQ(slow.result, fast.result);
    EXPECT_TRUE(slow.output == fast.output) << "outputs differ between the two paths";
    EXPECT_EQ(slow.pieces, fast.pieces);
    EXPECT_EQ(slow.messages, fast.messages);
    int64_t size =
        options.compressedSize < 0 ? static_cast<int64_t>(stream.size()) : options.compressedSize;
    EXPECT_LE(fast.taken, size) << "bytes beyond the member were taken";
    EXPECT_LE(slow.taken, size) << "bytes beyond the member were taken";
    return fast;
}

// zlib as the control: true and the output when it decodes the raw stream to its end.
bool ZlibInflate(const Bytes& stream, Bytes* output)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytes::value_type*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    output->clear();
    uint8_t piece[16384];
    int status;
    do {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_NO_FLUSH);
        output->insert(output->end(), piece, piece + (sizeof piece - z.avail_out));
    } while (status == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// The bytes of DecodeWindow the output cycles through: all of it (the history is 32768).
constexpr unsigned OUTPUT_CYCLE = 65536;

// Pieces handed to WriteOutput: full windows, then the rest (possibly empty) at the end.
void ExpectWindowPieces(const Outcome& o)
{
    ASSERT_FALSE(o.pieces.empty());
    for (size_t i = 0; i + 1 < o.pieces.size(); ++i) EXPECT_EQ(o.pieces[i], OUTPUT_CYCLE);
    EXPECT_LT(o.pieces.back(), OUTPUT_CYCLE);
}

// ---- Hand-made streams --------------------------------------------------------------------

struct EdgeRow {
    const char* name;
    Bytes stream;
    int result;
    Bytes output;  // checked when result is 0
    std::string messages;
    int quiet = 0;
    bool zlibDecodes = true;  // whether zlib decodes it to its end too (the control)
};

Bytes EmptyStoredFinal()
{
    BitWriter w;
    StoredBlock(w, true, {});
    return w.bytes;
}

Bytes NlenMismatch()
{
    BitWriter w;
    BlockHeader(w, true, 0);
    w.Align();
    w.Put(5, 16);       // LEN
    w.Put(0xFFFF, 16);  // NLEN, not ~5
    for (int i = 0; i < 5; ++i) w.Put('x', 8);
    return w.bytes;
}

Bytes BlockType3()
{
    BitWriter w;
    BlockHeader(w, true, 3);
    w.Put(0, 16);
    return w.bytes;
}

Bytes DistanceOneLength258()
{
    BitWriter w;
    BlockHeader(w, true, 1);
    FixedLiteral(w, 'a');
    FixedLiteral(w, 285);  // length 258
    FixedDistance(w, 0);   // distance 1
    FixedLiteral(w, 256);  // end of block
    return w.bytes;
}

// Single distance code of length 1: literals a, b, then a match reaching back 1.
Bytes SingleDistanceCode(bool useSpare)
{
    BitWriter w;
    auto literal = Lengths(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}});
    std::vector<unsigned> distance = {1};
    DynamicHeader(w, true, literal, distance);
    auto lc = Canonical(literal);
    PutSymbol(w, lc, 'a');
    PutSymbol(w, lc, 'b');
    PutSymbol(w, lc, 257);           // length 3
    w.PutCode(useSpare ? 1 : 0, 1);  // distance code 0 (distance 1), or the spare code
    PutSymbol(w, lc, 256);
    return w.bytes;
}

// Distance lengths {2, 2, 2}: one code of four left free.
Bytes IncompleteDistanceCode()
{
    BitWriter w;
    auto literal = Lengths(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}});
    std::vector<unsigned> distance = {2, 2, 2};
    DynamicHeader(w, true, literal, distance);
    auto lc = Canonical(literal);
    auto dc = Canonical(distance);
    PutSymbol(w, lc, 'a');
    PutSymbol(w, lc, 'b');
    PutSymbol(w, lc, 257);  // length 3
    PutSymbol(w, dc, 1);    // distance 2
    PutSymbol(w, lc, 256);
    return w.bytes;
}

Bytes IncompleteLiteralCode()
{
    BitWriter w;
    auto literal = Lengths(257, {{'a', 2}, {256, 2}});  // half the code space free
    DynamicHeader(w, true, literal, {1});
    auto lc = Canonical(literal);
    PutSymbol(w, lc, 'a');
    PutSymbol(w, lc, 256);
    return w.bytes;
}

// Code-length code {0:2, 16:2, 18:2, 1:3, 2:3}; the first code-length symbol is the repeat 16.
Bytes RepeatFirst()
{
    BitWriter w;
    std::vector<unsigned> lengthCode(19, 0);
    lengthCode[0] = 2;
    lengthCode[16] = 2;
    lengthCode[18] = 2;
    lengthCode[1] = 3;
    lengthCode[2] = 3;
    std::vector<LengthSymbol> sequence = {
        {16, 3},    // repeat the previous length (0) 6 times: symbols 0..5
        {18, 80},   // 91 zeros: 6..96
        {1, 0},     // 'a' (97): 1 bit
        {18, 127},  // 138 zeros: 98..235
        {18, 9},    // 20 zeros: 236..255
        {2, 0},     // 256: 2 bits
        {2, 0},     // 257: 2 bits
        {1, 0},     // distance 0: 1 bit
    };
    DynamicHeader(w, true, 258, 1, lengthCode, sequence);
    auto lc = Canonical(Lengths(258, {{'a', 1}, {256, 2}, {257, 2}}));
    PutSymbol(w, lc, 'a');
    PutSymbol(w, lc, 257);
    w.PutCode(0, 1);  // distance 1
    PutSymbol(w, lc, 256);
    return w.bytes;
}

// All distance lengths 0; literals only, or a length symbol that has no distance to use.
Bytes NoDistanceCodes(bool withLength)
{
    BitWriter w;
    auto literal = Lengths(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}});
    DynamicHeader(w, true, literal, {0});
    auto lc = Canonical(literal);
    PutSymbol(w, lc, 'a');
    PutSymbol(w, lc, 'b');
    if (withLength) {
        PutSymbol(w, lc, 257);
        w.Put(0, 5);
    }
    PutSymbol(w, lc, 256);
    return w.bytes;
}

Bytes RepeatPastTheEnd()
{
    BitWriter w;
    std::vector<unsigned> lengthCode(19, 0);
    for (int v = 0; v < 16; ++v) lengthCode[v] = 5;
    lengthCode[16] = 2;
    lengthCode[17] = 3;
    lengthCode[18] = 3;
    // 138 + 119 zeros, then 11 more where one length is left.
    std::vector<LengthSymbol> sequence = {{18, 127}, {18, 108}, {18, 0}};
    DynamicHeader(w, true, 257, 1, lengthCode, sequence);
    return w.bytes;
}

Bytes OversubscribedLiteralCode()
{
    BitWriter w;
    DynamicHeader(w, true, Lengths(257, {{'a', 1}, {'b', 1}, {256, 1}}), {1});
    return w.bytes;
}

// A dynamic header whose code-length code gives the listed symbols their lengths, nothing more.
Bytes WithLengthCode(std::initializer_list<std::pair<int, unsigned>> given)
{
    BitWriter w;
    std::vector<unsigned> lengthCode(19, 0);
    for (auto [symbol, length] : given) lengthCode[symbol] = length;
    DynamicHeader(w, true, 257, 1, lengthCode, {});
    return w.bytes;
}

Bytes OversubscribedLengthCode() { return WithLengthCode({{0, 1}, {1, 1}, {2, 1}}); }
Bytes EmptyLengthCode() { return WithLengthCode({}); }
Bytes IncompleteLengthCode() { return WithLengthCode({{1, 2}, {2, 2}}); }

// A code-length code of one 1-bit code (complete by the builder's rule); the stream then sends
// the spare code, which must not be read as a code-length symbol.
Bytes SpareLengthCodeUsed()
{
    BitWriter w;
    std::vector<unsigned> lengthCode(19, 0);
    lengthCode[8] = 1;
    BlockHeader(w, true, 2);
    w.Put(0, 5);  // HLIT 257
    w.Put(0, 5);  // HDIST 1
    w.Put(1, 4);  // HCLEN 5: 16, 17, 18, 0, 8
    for (int i = 0; i < 4; ++i) w.Put(0, 3);
    w.Put(1, 3);      // symbol 8: length 1
    w.PutCode(1, 1);  // the spare code
    w.Put(0xFFFF, 16);
    return w.bytes;
}

// A stream followed by 32 bytes that its decoding never reaches.
Bytes WithInputAfter(Bytes stream)
{
    stream.insert(stream.end(), 32, 0x5A);
    return stream;
}

Bytes AllLiteralLengthsZero()
{
    BitWriter w;
    DynamicHeader(w, true, std::vector<unsigned>(257, 0), {1});
    return w.bytes;
}

Bytes LengthSymbol286()
{
    BitWriter w;
    auto literal = Lengths(288, {{'a', 2}, {256, 2}, {286, 2}, {287, 2}});
    DynamicHeader(w, true, literal, {1});
    auto lc = Canonical(literal);
    PutSymbol(w, lc, 'a');
    PutSymbol(w, lc, 286);
    w.PutCode(0, 1);
    PutSymbol(w, lc, 256);
    return w.bytes;
}

// Stored, fixed and dynamic blocks; matches reach back into earlier blocks.
Bytes MixedBlocks(Bytes* expected)
{
    BitWriter w;
    Bytes text = {'s', 't', 'o', 'r', 'e', 'd', '!'};
    StoredBlock(w, false, text);
    BlockHeader(w, false, 1);
    FixedLiteral(w, 'F');
    FixedLiteral(w, 257);  // length 3
    FixedDistance(w, 3);   // distance 4: "ed!"
    FixedLiteral(w, 256);
    auto literal = Lengths(260, {{'D', 1}, {256, 2}, {257, 3}, {259, 3}});
    std::vector<unsigned> distance = {0, 0, 0, 0, 0, 0, 1, 1};  // symbols 6, 7
    DynamicHeader(w, true, literal, distance);
    auto lc = Canonical(literal);
    auto dc = Canonical(distance);
    PutSymbol(w, lc, 'D');
    PutSymbol(w, lc, 259);  // length 5
    PutSymbol(w, dc, 6);    // distances 9..12
    w.Put(0, 2);            // distance 9
    PutSymbol(w, lc, 256);
    *expected = {'s', 't', 'o', 'r', 'e', 'd', '!', 'F', 'e', 'd', '!', 'D'};
    for (int i = 0; i < 5; ++i) expected->push_back((*expected)[expected->size() - 9]);
    return w.bytes;
}

// Stored blocks fill the window up to 68 bytes short of its end; fixed-code matches then
// cross the end with the destination, and afterwards with the source.
Bytes WindowWrap(Bytes* expected)
{
    BitWriter w;
    expected->clear();
    while (expected->size() < OUTPUT_CYCLE - 68) {
        Bytes chunk;
        const size_t count = std::min<size_t>(3270, OUTPUT_CYCLE - 68 - expected->size());
        for (size_t i = 0; i < count; ++i)
            chunk.push_back(static_cast<uint8_t>(expected->size() + chunk.size() * 7));
        StoredBlock(w, false, chunk);
        expected->insert(expected->end(), chunk.begin(), chunk.end());
    }
    auto match = [&](unsigned distance, unsigned length) {
        for (unsigned i = 0; i < length; ++i)
            expected->push_back((*expected)[expected->size() - distance]);
    };
    BlockHeader(w, true, 1);
    FixedLiteral(w, 285);  // length 258, destination crosses the window end
    FixedDistance(w, 16);  // distances 257..384
    w.Put(300 - 257, 7);
    match(300, 258);
    FixedLiteral(w, 284);  // lengths 227..257 (5 extra bits)
    w.Put(0, 5);           // length 227
    FixedDistance(w, 16);  // distances 257..384: the source starts 160 before the end
    w.Put(350 - 257, 7);
    match(350, 227);
    FixedLiteral(w, 285);
    FixedDistance(w, 29);      // distances 24577..32768
    w.Put(32768 - 24577, 13);  // distance 32768: the byte in the same window slot
    match(32768, 258);
    FixedLiteral(w, 256);
    return w.bytes;
}

TEST(InflateEdge, HandMadeStreams)
{
    Bytes mixedExpected, wrapExpected;
    Bytes a259 = Repeat('a', 259);
    std::vector<EdgeRow> rows = {
        {"empty stored final block", EmptyStoredFinal(), 0, {}, ""},
        {"stored NLEN not the complement of LEN", NlenMismatch(), 1, {}, "", 0, false},
        {"block type 3", BlockType3(), 2, {}, "", 0, false},
        {"distance 1 length 258 repeats one byte", DistanceOneLength258(), 0, a259, ""},
        {"single one-bit distance code is complete",
         SingleDistanceCode(false),
         0,
         {'a', 'b', 'b', 'b', 'b'},
         ""},
        {"spare distance code yields 1", SingleDistanceCode(true), 1, {}, "", 0, false},
        {"incomplete distance code decodes with the d-tree note (zlib refuses)",
         IncompleteDistanceCode(),
         0,
         {'a', 'b', 'a', 'b', 'a'},
         "(incomplete d-tree)  ",
         0,
         false},
        {"incomplete distance code, quiet: no note (zlib refuses)",
         IncompleteDistanceCode(),
         0,
         {'a', 'b', 'a', 'b', 'a'},
         "",
         1,
         false},
        {"incomplete literal/length code yields 1 with the l-tree note",
         IncompleteLiteralCode(),
         1,
         {},
         "(incomplete l-tree)  ",
         0,
         false},
        {"incomplete literal/length code, quiet: no note",
         IncompleteLiteralCode(),
         1,
         {},
         "",
         2,
         false},
        {"repeat code 16 first repeats length 0 (zlib refuses)", RepeatFirst(), 0, Repeat('a', 4),
         "", 0, false},
        {"no distance codes, literals only", NoDistanceCodes(false), 0, {'a', 'b'}, ""},
        {"no distance codes, a length symbol yields 1", NoDistanceCodes(true), 1, {}, "", 0, false},
        {"code-length repeat past the end yields 1", RepeatPastTheEnd(), 1, {}, "", 0, false},
        {"over-subscribed literal/length code yields 2",
         OversubscribedLiteralCode(),
         2,
         {},
         "",
         0,
         false},
        {"over-subscribed code-length code yields 2",
         OversubscribedLengthCode(),
         2,
         {},
         "",
         0,
         false},
        {"empty code-length code yields 1", EmptyLengthCode(), 1, {}, "", 0, false},
        {"incomplete code-length code yields 1", IncompleteLengthCode(), 1, {}, "", 0, false},
        {"spare code of a one-code code-length code yields 1",
         SpareLengthCodeUsed(),
         1,
         {},
         "",
         0,
         false},
        // The same two faults with input to spare, so that the code lengths are read by the
        // fast reader rather than near the end of the data.
        {"spare code-length code with input after it yields 1",
         WithInputAfter(SpareLengthCodeUsed()),
         1,
         {},
         "",
         0,
         false},
        {"code-length repeat past the end with input after it yields 1",
         WithInputAfter(RepeatPastTheEnd()),
         1,
         {},
         "",
         0,
         false},
        {"all literal/length lengths 0 yields 1", AllLiteralLengthsZero(), 1, {}, "", 0, false},
        {"length symbol 286 yields 1", LengthSymbol286(), 1, {}, "", 0, false},
        {"stored, fixed and dynamic blocks share one window", MixedBlocks(&mixedExpected), 0,
         mixedExpected, ""},
        {"matches crossing the window end", WindowWrap(&wrapExpected), 0, wrapExpected, ""},
    };
    for (const EdgeRow& row : rows) {
        SCOPED_TRACE(row.name);
        RunOptions options;
        options.quiet = row.quiet;
        Outcome o = RunBoth(row.stream, options);
        EXPECT_EQ(o.result, row.result);
        EXPECT_EQ(o.messages, row.messages);
        if (row.result == 0) {
            EXPECT_TRUE(o.output == row.output) << "output differs";
            ExpectWindowPieces(o);
        } else {
            EXPECT_TRUE(o.output.empty()) << "a failed member hands out no partial window";
        }
        Bytes control;
        bool zlibOk = ZlibInflate(row.stream, &control);
        EXPECT_EQ(zlibOk, row.zlibDecodes) << "zlib control";
        if (zlibOk && row.result == 0) {
            EXPECT_TRUE(control == o.output) << "zlib decodes otherwise";
        }
    }
}

TEST(InflateEdge, WindowHandOutComesBeforeTheWrappedCopy)
{
    Bytes expected;
    Outcome o = RunBoth(WindowWrap(&expected));
    ASSERT_EQ(o.result, 0);
    ASSERT_EQ(o.pieces.size(), 2u);
    EXPECT_EQ(o.pieces[0], OUTPUT_CYCLE);
    EXPECT_EQ(o.pieces[1], expected.size() - OUTPUT_CYCLE);
    EXPECT_TRUE(o.output == expected);
}

// Fixed-code match of the given length (3..258) and distance (1..32768), with extra bits.
void FixedMatch(BitWriter& w, unsigned length, unsigned distance)
{
    static const unsigned lengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                            15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                            67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const unsigned lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const unsigned distanceBase[30] = {
        1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    int l = 28;
    while (lengthBase[l] > length) --l;
    if (length == 258)
        l = 28;
    else if (l == 28)
        l = 27;
    FixedLiteral(w, 257 + static_cast<unsigned>(l));
    w.Put(length - lengthBase[l], static_cast<int>(lengthExtra[l]));
    int d = 29;
    while (distanceBase[d] > distance) --d;
    FixedDistance(w, static_cast<unsigned>(d));
    w.Put(distance - distanceBase[d], d < 4 ? 0 : d / 2 - 1);
}

// Matches of every short distance and of distances near the window size, at many lengths and
// window positions (source inside, source wrapping round the window end): both paths must copy
// as one byte at a time would.
TEST(InflateEdge, MatchCopiesAsBytewise)
{
    // Every length up to 40 (the fast copy's pieces of 8 and 16 bytes and the pattern
    // strides, at each remainder), then longer ones.
    std::vector<unsigned> lengths;
    for (unsigned l = 3; l <= 40; ++l) lengths.push_back(l);
    for (unsigned l : {47u, 48u, 49u, 64u, 99u, 200u, 257u, 258u}) lengths.push_back(l);
    std::vector<unsigned> distances;
    for (unsigned d = 1; d <= 24; ++d) distances.push_back(d);
    for (unsigned d : {31u, 32u, 33u, 100u, 1000u, 20000u, 32759u, 32760u, 32761u, 32767u, 32768u})
        distances.push_back(d);
    BitWriter w;
    BlockHeader(w, true, 1);
    Bytes expected;
    uint32_t seed = 7;
    auto literal = [&](uint8_t value) {
        FixedLiteral(w, value);
        expected.push_back(value);
    };
    for (int i = 0; i < 64; ++i) literal(static_cast<uint8_t>(i * 37 + 11));
    for (int round = 0; round < 20; ++round) {
        for (unsigned distance : distances) {
            for (unsigned length : lengths) {
                seed = seed * 1103515245u + 12345u;
                literal(static_cast<uint8_t>(seed >> 24));
                if (distance > expected.size()) continue;
                FixedMatch(w, length, distance);
                for (unsigned i = 0; i < length; ++i)
                    expected.push_back(expected[expected.size() - distance]);
            }
        }
    }
    FixedLiteral(w, 256);
    Outcome o = RunBoth(w.bytes);
    ASSERT_EQ(o.result, 0);
    ASSERT_GT(expected.size(), 5u * OUTPUT_CYCLE) << "the window wraps many times";
    ASSERT_EQ(o.output.size(), expected.size());
    size_t first = 0;
    while (first < expected.size() && o.output[first] == expected[first]) ++first;
    EXPECT_EQ(first, expected.size()) << "first wrong byte";
}

// Short matches of each distance class of the fast copy (1..7 as a repeated pattern, 8..15 in
// 8-byte pieces, 16 and more in 16-byte pieces, which may all store past the match's end)
// stepping one position at a time over the end of the output cycle, where the copy has no room
// to spare and goes by the careful path, then on through the next cycle; a match of the
// farthest distance after each step reads history that a spare store must not have touched.
TEST(InflateEdge, ShortMatchesAcrossTheOutputCycleEnd)
{
    for (unsigned distance : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 40u}) {
        SCOPED_TRACE(distance);
        BitWriter w;
        Bytes expected;
        while (expected.size() < OUTPUT_CYCLE - 400) {
            Bytes chunk;
            const size_t count = std::min<size_t>(60000, OUTPUT_CYCLE - 400 - expected.size());
            for (size_t i = 0; i < count; ++i)
                chunk.push_back(static_cast<uint8_t>((expected.size() + i) * 13 + 5));
            StoredBlock(w, false, chunk);
            expected.insert(expected.end(), chunk.begin(), chunk.end());
        }
        BlockHeader(w, true, 1);
        auto match = [&](unsigned d, unsigned length) {
            FixedMatch(w, length, d);
            for (unsigned i = 0; i < length; ++i) expected.push_back(expected[expected.size() - d]);
        };
        unsigned step = 0;
        while (expected.size() < OUTPUT_CYCLE + 400) {
            const uint8_t value = static_cast<uint8_t>(step * 29 + 1);
            FixedLiteral(w, value);
            expected.push_back(value);
            match(distance, 3 + step % 20);
            if (step % 7 == 0) match(32768, 3 + step % 5);
            ++step;
        }
        FixedLiteral(w, 256);
        DecodeContext& context = CodecTestContext();
        uint8_t* const outputBuffer = context.outputBuffer;
        uint8_t* const conversionBuffer = context.ConversionBuffer;
        Outcome o = RunBoth(w.bytes);
        ASSERT_EQ(o.result, 0);
        EXPECT_TRUE(o.output == expected) << "output differs";
        ExpectWindowPieces(o);
        // The fields after DecodeWindow, which a store past the window's end would hit.
        EXPECT_EQ(context.outputBuffer, outputBuffer);
        EXPECT_EQ(context.ConversionBuffer, conversionBuffer);
        Bytes control;
        ASSERT_TRUE(ZlibInflate(w.bytes, &control));
        EXPECT_TRUE(control == expected) << "zlib decodes otherwise";
    }
}

// Rounds of a 9-bit literal, a 15-bit length code with 5 extra bits and a distance, thousands
// of them, so that rounds needing more bits than one refill gives meet every input block end.
TEST(InflateEdge, LongCodesAcrossInputBlockEnds)
{
    std::vector<unsigned> literal(285, 0);
    const char chain[] = "abcdefghx";  // lengths 1..9
    for (unsigned l = 1; l <= 9; ++l) literal[static_cast<unsigned char>(chain[l - 1])] = l;
    for (unsigned l = 10; l <= 14; ++l) literal['i' + l - 10] = l;
    literal[256] = 15;
    literal[284] = 15;  // lengths 227..258
    BitWriter w;
    DynamicHeader(w, true, literal, {1});
    auto lc = Canonical(literal);
    Bytes expected;
    for (unsigned round = 0; round < 3000; ++round) {
        PutSymbol(w, lc, 'x');
        PutSymbol(w, lc, 284);
        unsigned extra = round % 31;
        w.Put(extra, 5);
        w.PutCode(0, 1);  // distance 1
        expected.insert(expected.end(), 228 + extra, 'x');
    }
    PutSymbol(w, lc, 256);
    for (int offset : {0, 5, 1000}) {
        SCOPED_TRACE(testing::Message() << "start offset " << offset);
        RunOptions options;
        options.startOffset = offset;
        Outcome o = RunBoth(w.bytes, options);
        EXPECT_EQ(o.result, 0);
        EXPECT_TRUE(o.output == expected);
    }
    Bytes control;
    EXPECT_TRUE(ZlibInflate(w.bytes, &control));
    EXPECT_TRUE(control == expected);
}

// Literal/length and distance codes of every length from 1 to 15, used in random order: codes
// that a one-lookup table resolves and codes that need its fallback walk, with lengths and
// distances taking every number of extra bits, through windows and input blocks.
TEST(InflateEdge, CodesOfEveryLengthDecodeAlike)
{
    struct Row {
        const char* name;
        uint64_t seed;
        unsigned literalWeight;  // out of 4: how often a literal is sent rather than a match
    };
    const Row rows[] = {
        {"mostly matches", 1, 1},
        {"mostly literals", 2, 3},
    };
    // Lengths 1..14 once and 15 twice make both codes complete.
    const unsigned literalSymbols[16] = {'a', 257, 'b', 265, 'c', 270, 'd', 274,
                                         'e', 278, 'f', 282, 'g', 284, 256, 'h'};
    const unsigned distanceSymbols[16] = {0, 3, 5, 8, 10, 13, 15, 18, 20, 23, 25, 27, 28, 29, 1, 2};
    std::vector<unsigned> literal(285, 0);
    std::vector<unsigned> distance(30, 0);
    for (unsigned i = 0; i < 16; ++i) {
        literal[literalSymbols[i]] = i < 14 ? i + 1 : 15;
        distance[distanceSymbols[i]] = i < 14 ? i + 1 : 15;
    }
    const auto lc = Canonical(literal);
    const auto dc = Canonical(distance);
    const uint16_t lengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    const uint16_t distanceBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    auto lengthExtra = [](unsigned s) { return s < 265 || s == 285 ? 0u : (s - 261) / 4; };
    auto distanceExtra = [](unsigned s) { return s < 4 ? 0u : s / 2 - 1; };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint64_t state = row.seed;
        auto next = [&state](uint32_t n) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<uint32_t>(state >> 33) % n;
        };
        BitWriter w;
        DynamicHeader(w, true, literal, distance);
        Bytes expected;
        while (expected.size() < 200000) {
            unsigned symbol = literalSymbols[next(16)];
            if (symbol == 256) continue;
            bool isMatch = symbol > 256;
            if (isMatch && next(4) < row.literalWeight) continue;
            if (!isMatch && next(4) >= row.literalWeight) continue;
            if (!isMatch) {
                PutSymbol(w, lc, symbol);
                expected.push_back(static_cast<uint8_t>(symbol));
                continue;
            }
            // A distance no farther back than the output so far.
            unsigned d = distanceSymbols[next(16)];
            if (expected.empty() || distanceBase[d] > expected.size()) continue;
            unsigned dExtra = next(1u << distanceExtra(d));
            unsigned dist = distanceBase[d] + dExtra;
            if (dist > expected.size()) continue;
            unsigned lExtra = next(1u << lengthExtra(symbol));
            unsigned length = lengthBase[symbol - 257] + lExtra;
            PutSymbol(w, lc, symbol);
            w.Put(lExtra, static_cast<int>(lengthExtra(symbol)));
            PutSymbol(w, dc, d);
            w.Put(dExtra, static_cast<int>(distanceExtra(d)));
            for (unsigned i = 0; i < length; ++i) {
                expected.push_back(expected[expected.size() - dist]);
            }
        }
        PutSymbol(w, lc, 256);
        for (int offset : {0, 3}) {
            SCOPED_TRACE(testing::Message() << "start offset " << offset);
            RunOptions options;
            options.startOffset = offset;
            Outcome o = RunBoth(w.bytes, options);
            EXPECT_EQ(o.result, 0);
            EXPECT_TRUE(o.output == expected);
            ExpectWindowPieces(o);
        }
        Bytes control;
        EXPECT_TRUE(ZlibInflate(w.bytes, &control));
        EXPECT_TRUE(control == expected);
    }
}

// ---- End of input -------------------------------------------------------------------------

// Dynamic block whose distance lookup (3 bits wide) peeks past the last byte: the final match
// uses a 1-bit distance code followed by the 1-bit end-of-block code that ends the data.
Bytes LastCodeInFinalByte(Bytes* expected)
{
    auto literal = Lengths(258, {{'a', 2}, {'b', 3}, {256, 1}, {257, 3}});
    std::vector<unsigned> distance = {1, 2, 3, 3};
    auto lc = Canonical(literal);
    auto dc = Canonical(distance);
    for (int pad = 0; pad < 8; ++pad) {
        BitWriter w;
        DynamicHeader(w, true, literal, distance);
        expected->assign({'a'});
        PutSymbol(w, lc, 'a');
        for (int i = 0; i < pad; ++i) {
            PutSymbol(w, lc, 'b');
            expected->push_back('b');
        }
        PutSymbol(w, lc, 257);  // length 3
        PutSymbol(w, dc, 0);    // distance 1 (1 bit; the lookup wants 3)
        for (int i = 0; i < 3; ++i) expected->push_back(expected->back());
        PutSymbol(w, lc, 256);  // 1 bit
        if (w.bitTotal % 8 == 0) return w.bytes;
    }
    ADD_FAILURE() << "no padding ends the data on a byte boundary";
    return {};
}

TEST(InflateEnd, LastCodeInTheFinalByteSucceeds)
{
    Bytes expected;
    Bytes stream = LastCodeInFinalByte(&expected);
    Outcome o = RunBoth(stream);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.output == expected);
    Bytes control;
    EXPECT_TRUE(ZlibInflate(stream, &control));
    EXPECT_TRUE(control == expected);
    // One byte short, the end-of-block code itself is missing.
    stream.pop_back();
    EXPECT_EQ(RunBoth(stream).result, 1);
}

TEST(InflateEnd, EndlessEmptyStoredBlocksEndWithOne)
{
    BitWriter w;
    for (int i = 0; i < 20000; ++i) StoredBlock(w, false, {});
    Outcome o = RunBoth(w.bytes);
    EXPECT_EQ(o.result, 1);
    EXPECT_TRUE(o.output.empty());
}

TEST(InflateEnd, DataEndingInsideBlocksEndsWithOne)
{
    struct Row {
        const char* name;
        Bytes stream;
    };
    BitWriter literals;  // a fixed block of literal 255 codes, which filler bits also spell
    BlockHeader(literals, true, 1);
    for (int i = 0; i < 100; ++i) FixedLiteral(literals, 255);
    BitWriter stored;  // a stored block announcing more bytes than there are
    BlockHeader(stored, true, 0);
    stored.Align();
    stored.Put(60000, 16);
    stored.Put(~60000u & 0xFFFF, 16);
    for (int i = 0; i < 100; ++i) stored.Put(0x55, 8);
    BitWriter almostWindow;  // a stored block that ends one byte before the window is full
    BlockHeader(almostWindow, true, 0);
    almostWindow.Align();
    almostWindow.Put(40000, 16);
    almostWindow.Put(~40000u & 0xFFFF, 16);
    for (int i = 0; i < 32767; ++i) almostWindow.Put(static_cast<uint32_t>(i % 251), 8);
    std::vector<Row> rows = {
        {"nothing at all", {}},
        {"stored data ending one byte short of a full window", almostWindow.bytes},
        {"fixed block of literal 255 without its end", literals.bytes},
        {"stored block shorter than its LEN", stored.bytes},
        {"non-final fixed block, then nothing",
         [] {
             BitWriter w;
             BlockHeader(w, false, 1);
             FixedLiteral(w, 'x');
             FixedLiteral(w, 256);
             return w.bytes;
         }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome o = RunBoth(row.stream);
        EXPECT_EQ(o.result, 1);
        EXPECT_TRUE(o.pieces.empty()) << "no window holding filler bytes is handed out";
    }
}

// Every prefix of a good stream ends with a non-zero result, or with success and the whole
// output only if the missing bytes were not needed.
void SweepPrefixes(const Bytes& stream, const Bytes& expected)
{
    for (size_t size = 0; size < stream.size(); ++size) {
        Bytes prefix(stream.begin(), stream.begin() + static_cast<long>(size));
        Outcome o = RunBoth(prefix);
        if (o.result == 0) {
            EXPECT_TRUE(o.output == expected) << "prefix of " << size << " bytes succeeded";
        }
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "prefix of " << size << " bytes";
            return;
        }
    }
}

// ---- zlib-made streams --------------------------------------------------------------------

std::string FixtureDir()
{
    const char* env = std::getenv("PEELBOX_FIXTURES");
    return std::string(env != nullptr ? env : PEELBOX_FIXTURE_DIR) + "/inflate";
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct FixtureStream {
    std::string name;
    Bytes stream;
    Bytes expected;
};

std::vector<FixtureStream> LoadFixtures()
{
    std::vector<FixtureStream> streams;
    std::ifstream manifest(FixtureDir() + "/manifest.txt");
    std::string name, data;
    while (manifest >> name >> data) {
        streams.push_back(
            {name, ReadFile(FixtureDir() + "/" + name), ReadFile(FixtureDir() + "/" + data)});
    }
    return streams;
}

TEST(InflateZlibStreams, EveryLevelAndStrategyDecodes)
{
    auto streams = LoadFixtures();
    ASSERT_GE(streams.size(), 100u) << "fixtures missing in " << FixtureDir();
    for (const FixtureStream& f : streams) {
        SCOPED_TRACE(f.name);
        Outcome o = RunBoth(f.stream);
        EXPECT_EQ(o.result, 0);
        EXPECT_TRUE(o.output == f.expected) << "output differs";
        EXPECT_EQ(o.messages, "");
        ExpectWindowPieces(o);
        EXPECT_EQ(o.taken, static_cast<int64_t>(f.stream.size()));
    }
}

TEST(InflateZlibStreams, MemberInsideTheArchiveBuffer)
{
    // The member starts inside a block after its local header and is followed by a next
    // record; no byte of that record is taken, and it is the next byte in the buffer.
    const Bytes next = {'P', 'K', 3, 4, 20, 0};
    auto streams = LoadFixtures();
    ASSERT_FALSE(streams.empty());
    const int offsets[] = {1, 30, 2041, 2047};
    int row = 0;
    for (const FixtureStream& f : streams) {
        if (f.name.find("_6.") == std::string::npos && f.name.find("_0.") == std::string::npos)
            continue;
        for (int offset : offsets) {
            SCOPED_TRACE(testing::Message() << f.name << " at offset " << offset);
            Bytes file = f.stream;
            file.insert(file.end(), next.begin(), next.end());
            RunOptions options;
            options.startOffset = offset;
            options.compressedSize = static_cast<int64_t>(f.stream.size());
            Outcome o = RunBoth(file, options);
            EXPECT_EQ(o.result, 0);
            EXPECT_TRUE(o.output == f.expected);
            EXPECT_EQ(o.taken, static_cast<int64_t>(f.stream.size()));
            const DecodeContext& in = CodecTestContext();
            if (in.bufferLeft > 0) {
                EXPECT_EQ(in.buffer[in.bufferPos], 'P');
            }
            ++row;
        }
    }
    EXPECT_GT(row, 20);
}

// A compressed size beyond the end of the file: reads at the end of the file fail while the
// member still has bytes to come, so the end marker arrives early, possibly while the decoder
// takes bytes ahead of need at an input block end. A whole stream still decodes; a cut one
// ends with 1.
TEST(InflateEnd, CompressedSizePastTheEndOfTheFile)
{
    auto streams = LoadFixtures();
    ASSERT_FALSE(streams.empty());
    int row = 0;
    for (const FixtureStream& f : streams) {
        if (f.name.find("_6.") == std::string::npos || f.stream.size() < 4096) continue;
        const size_t cuts[] = {f.stream.size(), f.stream.size() - 1, f.stream.size() / 2,
                               2048 * (f.stream.size() / 4096) + 3};
        for (size_t cut : cuts) {
            SCOPED_TRACE(testing::Message() << f.name << " cut to " << cut);
            Bytes file(f.stream.begin(), f.stream.begin() + static_cast<long>(cut));
            RunOptions options;
            options.compressedSize = static_cast<int64_t>(f.stream.size()) + 5000;
            Outcome o = RunBoth(file, options);
            if (cut == f.stream.size()) {
                EXPECT_EQ(o.result, 0);
                EXPECT_TRUE(o.output == f.expected);
            } else {
                EXPECT_EQ(o.result, 1);
            }
            ++row;
        }
    }
    EXPECT_GT(row, 8);
}

TEST(InflateEnd, TruncatedStreamsAtEveryByte)
{
    Bytes expected;
    SweepPrefixes(MixedBlocks(&expected), expected);
    SweepPrefixes(LastCodeInFinalByte(&expected), expected);
    auto streams = LoadFixtures();
    for (const FixtureStream& f : streams) {
        if (f.name != "small_default_6.deflate" && f.name != "small_fixed_1.deflate" &&
            f.name != "small_default_0.deflate")
            continue;
        SCOPED_TRACE(f.name);
        SweepPrefixes(f.stream, f.expected);
    }
    // A zlib stream of a few kilobytes of text: dynamic blocks cut at every byte.
    Bytes text(ReadFile(FixtureDir() + "/text.bin"));
    text.resize(6000);
    Bytes stream(compressBound(static_cast<uLong>(text.size())) + 16);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = text.data();
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    stream.resize(z.total_out);
    deflateEnd(&z);
    SweepPrefixes(stream, text);
}

TEST(InflateEnd, CorruptedStreamsAgreeOnBothPathsAndEnd)
{
    // One byte of a good stream changed: whatever the result, the fast and the checked path
    // give the same result, output and pieces (RunBoth), and every run ends.
    auto streams = LoadFixtures();
    std::mt19937 random(8);
    int runs = 0;
    for (const FixtureStream& f : streams) {
        if (f.name != "text_default_6.deflate" && f.name != "binary_fixed_9.deflate" &&
            f.name != "mixed_huffman_1.deflate" && f.name != "binary_rle_6.deflate")
            continue;
        Bytes stream(f.stream.begin(),
                     f.stream.begin() + std::min<long>(6000, static_cast<long>(f.stream.size())));
        for (int trial = 0; trial < 150; ++trial) {
            Bytes bad = stream;
            size_t at = random() % bad.size();
            bad[at] ^= static_cast<uint8_t>(1 + random() % 255);
            SCOPED_TRACE(testing::Message() << f.name << " byte " << at << " changed");
            Outcome o = RunBoth(bad);
            EXPECT_GE(o.result, 0);
            EXPECT_LE(o.result, 2);
            ++runs;
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_EQ(runs, 600);
}

// ---- Tables and memory --------------------------------------------------------------------

Bytes TwoFixedBlocks()
{
    BitWriter w;
    BlockHeader(w, false, 1);
    FixedLiteral(w, 'x');
    FixedLiteral(w, 256);
    BlockHeader(w, true, 1);
    FixedLiteral(w, 'y');
    FixedLiteral(w, 256);
    return w.bytes;
}

TEST(InflateTables, FixedTablesAreBuiltOnceForTheRun)
{
    ReleaseFixedTables();
    const int before = codecTestSwitches.huffTableBlocksLive;
    Outcome first = RunBoth(TwoFixedBlocks());
    ASSERT_EQ(first.result, 0);
    EXPECT_TRUE(first.output == Bytes({'x', 'y'}));
    const int kept = codecTestSwitches.huffTableBlocksLive;
    EXPECT_GT(kept, before);
    // Any allocation now fails: the next member's fixed blocks must not need one.
    codecTestSwitches.huffTableFailCountdown = 0;
    Outcome second = RunInflate(TwoFixedBlocks(), false);
    codecTestSwitches.huffTableFailCountdown = -1;
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(codecTestSwitches.huffTableBlocksLive, kept);
    ReleaseFixedTables();
    EXPECT_EQ(codecTestSwitches.huffTableBlocksLive, before);
    ReleaseFixedTables();  // twice is harmless
}

TEST(InflateTables, AllocationFailureYieldsThreeAndLeaksNothing)
{
    ReleaseFixedTables();
    const int before = codecTestSwitches.huffTableBlocksLive;
    Bytes mixed;
    Bytes stream = MixedBlocks(&mixed);  // fixed tables, then code-length, literal, distance
    Outcome good = RunInflate(stream, false);
    ASSERT_EQ(good.result, 0);
    ReleaseFixedTables();
    for (int failAt = 0; failAt < 64; ++failAt) {
        SCOPED_TRACE(testing::Message() << "allocation " << failAt << " fails");
        codecTestSwitches.huffTableFailCountdown = failAt;
        Outcome o = RunInflate(stream, false);
        bool failed = codecTestSwitches.huffTableFailCountdown == -1 && o.result != 0;
        codecTestSwitches.huffTableFailCountdown = -1;
        ReleaseFixedTables();
        EXPECT_EQ(codecTestSwitches.huffTableBlocksLive, before);
        if (!failed) {
            EXPECT_EQ(o.result, 0);  // past the last allocation
            EXPECT_GT(failAt, 3);
            break;
        }
        EXPECT_EQ(o.result, 3);
    }
    // A failed fixed build leaves no tables; the next fixed block builds them again.
    codecTestSwitches.huffTableFailCountdown = 0;
    EXPECT_EQ(RunInflate(TwoFixedBlocks(), false).result, 3);
    EXPECT_EQ(codecTestSwitches.huffTableBlocksLive, before);
    Outcome again = RunInflate(TwoFixedBlocks(), false);
    EXPECT_EQ(again.result, 0);
    ReleaseFixedTables();
}

}  // namespace
