// The decoders' fuzz entries, shared by the fuzz targets and by the regression tests of the
// normal build: each takes raw bytes, sets up a member through the codec test seam, decodes it
// and checks what must hold for any input (the two code paths of a decoder agree, a stream the
// reference inflater accepts decodes to the same bytes, no byte past the member is taken).
// A broken property ends the process through FUZZ_CHECK, which the fuzzer reports as a crash.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "codecs/codec_test_seams.h"
#include "codecs/explode.h"
#include "codecs/inflate.h"
#include "codecs/unreduce.h"
#include "codecs/unshrink.h"
#include "codecs/zip_crypto.h"
#include "fuzz/fuzz_check.h"
#include "unit/codec_test_io.h"

namespace fuzz_entry {

using Bytes = std::vector<uint8_t>;

// Reads the leading parameter bytes of an input; missing bytes read as 0.
struct ParamReader {
    const uint8_t* data;
    size_t size;
    size_t used = 0;
    unsigned Byte() { return used < size ? data[used++] : (used++, 0u); }
    unsigned Word() { return Byte() | (Byte() << 8); }
    std::span<const uint8_t> Rest() const
    {
        return used < size ? std::span<const uint8_t>(data + used, size - used)
                           : std::span<const uint8_t>();
    }
};

// The byte-taking rule: the decoder never takes a byte beyond the member's compressed size.
inline void CheckBytesTaken(int64_t compressedSize)
{
    FUZZ_CHECK(CodecTestBytesTaken() <= compressedSize);
}

// One decode of stream as a member of the given sizes, from a cleared window.
struct Member {
    std::span<const uint8_t> stream;
    uint32_t uncompressedSize = 0;
    int64_t compressedSize = -1;
    int startOffset = 0;
    uint16_t method = 0;
    uint16_t generalFlags = 0;
};

inline void StartMember(const Member& m)
{
    CodecTestClearWindow();
    CodecTestReset(m.stream, m.uncompressedSize, m.compressedSize, m.startOffset);
    CodecTestContext().method = m.method;
    CodecTestContext().generalFlags = m.generalFlags;
}

inline int64_t SizeOf(const Member& m)
{
    return m.compressedSize < 0 ? static_cast<int64_t>(m.stream.size()) : m.compressedSize;
}

// The same member laid out otherwise: another start in the first block and bytes of a next
// record behind it. A decode must not depend on where the blocks fall or on what follows.
struct OtherLayout {
    Bytes file;
    Member member;
    explicit OtherLayout(const Member& m) : member(m)
    {
        size_t size = static_cast<size_t>(SizeOf(m));
        file.assign(m.stream.begin(), m.stream.begin() + static_cast<std::ptrdiff_t>(size));
        file.insert(file.end(), 64, 0xA5);
        member.stream = file;
        member.compressedSize = static_cast<int64_t>(size);
        member.startOffset = (m.startOffset + 1029) % INPUT_BLOCK_SIZE;
    }
};

// Raw inflate by the reference decoder; true when the stream ends with a final block and
// yields out (at most limit bytes).
inline bool ReferenceInflate(std::span<const uint8_t> stream, Bytes& out, size_t limit)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.clear();
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    uint8_t chunk[16384];
    int status = Z_OK;
    while (status == Z_OK && out.size() < limit) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // ran out of input
    }
    inflateEnd(&z);
    return status == Z_STREAM_END && out.size() <= limit;
}

// Inflate: parameter bytes: start offset (2), compressed size cut (2: 0 the whole stream);
// the rest is the stream. The fast path and the slow path in another layout must agree; a
// stream the reference accepts must decode to its bytes with result 0.
inline int FuzzInflate(const uint8_t* data, size_t size)
{
    ParamReader p{data, size};
    Member m;
    m.startOffset = static_cast<int>(p.Word() % INPUT_BLOCK_SIZE);
    unsigned cut = p.Word();
    m.stream = p.Rest();
    if (cut != 0 && cut < m.stream.size()) m.compressedSize = cut;
    m.method = 8;

    StartMember(m);
    codecTestSwitches.inflateSlowPathOnly = false;
    int fast = static_cast<int>(InflateMember(CodecTestContext()));
    CheckBytesTaken(SizeOf(m));
    Bytes fastOut = CodecTestOutput();

    OtherLayout other(m);
    StartMember(other.member);
    codecTestSwitches.inflateSlowPathOnly = true;
    int slow = static_cast<int>(InflateMember(CodecTestContext()));
    codecTestSwitches.inflateSlowPathOnly = false;
    CheckBytesTaken(SizeOf(m));
    FUZZ_CHECK(fast == slow);
    FUZZ_CHECK(fastOut == CodecTestOutput());

    Bytes reference;
    std::span<const uint8_t> taken = m.stream.first(static_cast<size_t>(SizeOf(m)));
    if (ReferenceInflate(taken, reference, 1u << 22)) {
        FUZZ_CHECK(fast == 0);
        FUZZ_CHECK(fastOut == reference);
    }
    return 0;
}

// Deflate64: parameter bytes as for Inflate. The fast path and the slow path in another layout
// must agree, and neither may take a byte past the member.
inline int FuzzDeflate64(const uint8_t* data, size_t size)
{
    ParamReader p{data, size};
    Member m;
    m.startOffset = static_cast<int>(p.Word() % INPUT_BLOCK_SIZE);
    unsigned cut = p.Word();
    m.stream = p.Rest();
    if (cut != 0 && cut < m.stream.size()) m.compressedSize = cut;
    m.method = 9;

    StartMember(m);
    codecTestSwitches.inflateSlowPathOnly = false;
    DecodeResult fast = Deflate64Member(CodecTestContext());
    CheckBytesTaken(SizeOf(m));
    Bytes fastOut = CodecTestOutput();

    OtherLayout other(m);
    StartMember(other.member);
    codecTestSwitches.inflateSlowPathOnly = true;
    DecodeResult slow = Deflate64Member(CodecTestContext());
    codecTestSwitches.inflateSlowPathOnly = false;
    CheckBytesTaken(SizeOf(m));
    FUZZ_CHECK(fast == slow);
    FUZZ_CHECK(fastOut == CodecTestOutput());
    return 0;
}

// Explode: the first byte chooses the variant (bit 0: 8 KB dictionary, bit 1: literal tree);
// then the uncompressed size (2, times 16 with bit 2), the start offset (2); the rest is the
// stream. Another layout gives the same result, output and size report.
inline int FuzzExplode(const uint8_t* data, size_t size)
{
    ParamReader p{data, size};
    unsigned variant = p.Byte();
    Member m;
    m.generalFlags = static_cast<uint16_t>(((variant & 1) ? 0x02 : 0) | ((variant & 2) ? 0x04 : 0));
    m.uncompressedSize = p.Word() * ((variant & 4) ? 16u : 1u);
    m.startOffset = static_cast<int>(p.Word() % INPUT_BLOCK_SIZE);
    m.stream = p.Rest();
    m.method = 6;
    StartMember(m);
    int result = static_cast<int>(ExplodeMember(CodecTestContext()));
    CheckBytesTaken(SizeOf(m));
    FUZZ_CHECK(result >= 0 && result <= static_cast<int>(DecodeResult::SizeMismatch));
    Bytes out = CodecTestOutput();
    int64_t used = CodecTestContext().bytesUsed;
    OtherLayout other(m);
    StartMember(other.member);
    FUZZ_CHECK(static_cast<int>(ExplodeMember(CodecTestContext())) == result);
    FUZZ_CHECK(CodecTestOutput() == out);
    FUZZ_CHECK(CodecTestContext().bytesUsed == used);
    // The last match may run past the stated size, never further.
    FUZZ_CHECK(CodecTestOutputCount() <= uint64_t(m.uncompressedSize) + 512);
    return 0;
}

// Unshrink: start offset (2); the rest is the stream. The cached decode and the chain-walking
// decode in another layout must agree.
inline int FuzzUnshrink(const uint8_t* data, size_t size)
{
    ParamReader p{data, size};
    Member m;
    m.startOffset = static_cast<int>(p.Word() % INPUT_BLOCK_SIZE);
    m.stream = p.Rest();
    m.method = 1;
    m.uncompressedSize = static_cast<uint32_t>(m.stream.size() * 8);

    StartMember(m);
    codecTestSwitches.unshrinkWalkOnly = false;
    int cached = static_cast<int>(UnshrinkMember(CodecTestContext()));
    CheckBytesTaken(SizeOf(m));
    Bytes cachedOut = CodecTestOutput();

    OtherLayout other(m);
    StartMember(other.member);
    codecTestSwitches.unshrinkWalkOnly = true;
    int walked = static_cast<int>(UnshrinkMember(CodecTestContext()));
    codecTestSwitches.unshrinkWalkOnly = false;
    CheckBytesTaken(SizeOf(m));
    FUZZ_CHECK(cached == walked);
    FUZZ_CHECK(cachedOut == CodecTestOutput());
    return 0;
}

// Unreduce: the first byte chooses the factor (1 to 4, methods 2 to 5); then the uncompressed
// size (2, times 16 with bit 2 of the first byte), the start offset (2); the rest is the stream.
// Another layout gives the same output.
inline int FuzzUnreduce(const uint8_t* data, size_t size)
{
    ParamReader p{data, size};
    unsigned variant = p.Byte();
    Member m;
    m.method = static_cast<uint16_t>(2 + (variant & 3));
    m.uncompressedSize = p.Word() * ((variant & 4) ? 16u : 1u);
    m.startOffset = static_cast<int>(p.Word() % INPUT_BLOCK_SIZE);
    m.stream = p.Rest();
    StartMember(m);
    (void)UnreduceMember(CodecTestContext());
    CheckBytesTaken(SizeOf(m));
    Bytes out = CodecTestOutput();
    OtherLayout other(m);
    StartMember(other.member);
    (void)UnreduceMember(CodecTestContext());
    FUZZ_CHECK(CodecTestOutput() == out);
    FUZZ_CHECK(CodecTestOutputCount() <= uint64_t(m.uncompressedSize) + 512);
    return 0;
}

// Decryption and the password check: flags (1: bit 0 data descriptor, bit 1 inflate after
// an accepted password), check CRC (4), DOS time (2), start offset (2), password length (1,
// at most 80) and the password; the rest is the enciphered member, header first. The header
// handed to the check is never modified; after an accepted password the member is inflated
// through the deciphering refill.
inline int FuzzCrypto(const uint8_t* data, size_t size)
{
    ParamReader p{data, size};
    unsigned flags = p.Byte();
    uint32_t crc = p.Word() | (static_cast<uint32_t>(p.Word()) << 16);
    uint16_t time = static_cast<uint16_t>(p.Word());
    int startOffset = static_cast<int>(p.Word() % INPUT_BLOCK_SIZE);
    unsigned length = p.Byte() % 81;
    char password[81] = {};
    for (unsigned i = 0; i < length; ++i) password[i] = static_cast<char>(p.Byte());
    std::span<const uint8_t> member = p.Rest();

    CodecTestClearWindow();
    CodecTestReset(member, 0, -1, startOffset);
    DecodeContext& in = CodecTestContext();
    in.method = 8;
    in.expectedCrc = crc;
    in.lastModTime = time;
    in.memberFlags = MEMBER_ENCRYPTED | ((flags & 1) ? MEMBER_DATA_DESCRIPTOR : 0);
    // The header is read as the prompt reads it: before any password, missing bytes as 0xFF.
    uint8_t header[ENCRYPTION_HEADER_SIZE];
    for (int i = 0; i < ENCRYPTION_HEADER_SIZE; ++i) {
        int c = TakeByte(in);
        header[i] = static_cast<uint8_t>(c < 0 ? 0xFF : c);
    }
    uint8_t copy[ENCRYPTION_HEADER_SIZE];
    std::copy(header, header + ENCRYPTION_HEADER_SIZE, copy);
    int verdict = VerifyPassword(in, header, password);
    FUZZ_CHECK(verdict == 0 || verdict == -1);
    FUZZ_CHECK(std::equal(header, header + ENCRYPTION_HEADER_SIZE, copy));
    if (verdict == 0 && (flags & 2) != 0) {
        InflateMember(in);
        CheckBytesTaken(static_cast<int64_t>(member.size()));
    }
    return 0;
}

}  // namespace fuzz_entry
