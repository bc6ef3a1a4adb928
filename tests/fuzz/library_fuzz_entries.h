// Fuzz entries of the library methods (bzip2, LZMA, XZ, Zstandard: our glue with the libraries
// inside) and of the AES cipher, shared by the fuzz targets and the regression test of the
// normal build. What must hold for any input: a known result, no byte taken past the member's
// compressed size, never more output than the stated size, and the same result and output
// whatever the layout of the input blocks and whatever follows the member.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "codecs/aes_zip.h"
#include "codecs/library_methods.h"
#include "fuzz/codec_fuzz_entries.h"
#include "unit/codec_test_io.h"

namespace fuzz_entry {

// Parameter bytes: flags (1: bit 0 the data-descriptor flag, bit 1 the LZMA end-marker flag),
// the stated size (3 bytes, 0..16 MiB), the start offset (2), a cut of the compressed size (2,
// 0 the whole stream); the rest is the member's compressed data.
inline int FuzzLibraryMethod(const uint8_t* data, size_t size, uint16_t method,
                             DecodeResult (*decoder)(DecodeContext&))
{
    ParamReader p{data, size};
    unsigned flags = p.Byte();
    uint32_t stated = p.Byte() | (p.Byte() << 8) | (p.Byte() << 16);
    Member m;
    m.startOffset = static_cast<int>(p.Word() % INPUT_BLOCK_SIZE);
    unsigned cut = p.Word();
    m.stream = p.Rest();
    if (cut != 0 && cut < m.stream.size()) m.compressedSize = cut;
    m.method = method;
    m.uncompressedSize = stated;
    m.generalFlags = static_cast<uint16_t>(((flags & 1) ? 0x08 : 0) | ((flags & 2) ? 0x02 : 0));

    StartMember(m);
    DecodeResult result = decoder(CodecTestContext());
    CheckBytesTaken(SizeOf(m));
    FUZZ_CHECK(result == DecodeResult::Ok || result == DecodeResult::BadData ||
               result == DecodeResult::NoMemory || result == DecodeResult::LimitExceeded ||
               result == DecodeResult::SizeMismatch);
    FUZZ_CHECK(CodecTestOutputCount() <= m.uncompressedSize);
    if (result == DecodeResult::SizeMismatch) {
        FUZZ_CHECK(CodecTestContext().bytesUsed >= 0 && CodecTestContext().bytesUsed < SizeOf(m));
    }
    Bytes out = CodecTestOutput();

    // Another layout: the same result, and the same output for a stream that decodes (how much
    // of a bad stream a library hands out before it finds the fault may depend on how its input
    // arrived: Zstandard flushes a decoded block on a later call).
    OtherLayout other(m);
    StartMember(other.member);
    FUZZ_CHECK(decoder(CodecTestContext()) == result);
    CheckBytesTaken(SizeOf(m));
    if (result == DecodeResult::Ok || result == DecodeResult::SizeMismatch) {
        FUZZ_CHECK(CodecTestOutput() == out);
    }
    return 0;
}

inline int FuzzBzip2(const uint8_t* data, size_t size)
{
    return FuzzLibraryMethod(data, size, 12, Bzip2Member);
}
inline int FuzzLzma(const uint8_t* data, size_t size)
{
    return FuzzLibraryMethod(data, size, 14, LzmaMember);
}
inline int FuzzXz(const uint8_t* data, size_t size)
{
    return FuzzLibraryMethod(data, size, 95, XzMember);
}
inline int FuzzZstd(const uint8_t* data, size_t size)
{
    return FuzzLibraryMethod(data, size, 93, ZstdMember);
}

// AES: strength (1), piece size (2), password length (1, at most 80) and the password; the rest
// is the member's data (salt, verifier, data, code). A password the verifier accepts deciphers
// the data in the given pieces and whole; both must give the same bytes and the same verdict
// on the code. A member too short for its salt, verifier and code is refused before.
inline int FuzzAes(const uint8_t* data, size_t size)
{
    ParamReader p{data, size};
    int strength = static_cast<int>(p.Byte() % 5);  // 0 and 4 are not strengths
    size_t piece = p.Word() % 4096 + 1;
    unsigned length = p.Byte() % 81;
    char password[81] = {};
    for (unsigned i = 0; i < length; ++i) password[i] = static_cast<char>(p.Byte());
    std::span<const uint8_t> member = p.Rest();
    if (strength < 1 || strength > 3) {
        AesZipCipher none;
        uint8_t zero[AES_MAX_SALT_SIZE + AES_VERIFIER_SIZE] = {};
        FUZZ_CHECK(!none.Start(strength, zero, zero + AES_MAX_SALT_SIZE, password));
        return 0;
    }
    if (member.size() < static_cast<size_t>(AesOverhead(strength))) return 0;
    const int salt = AesSaltSize(strength);
    AesZipCipher whole, pieces;
    bool a = whole.Start(strength, member.data(), member.data() + salt, password);
    bool b = pieces.Start(strength, member.data(), member.data() + salt, password);
    FUZZ_CHECK(a == b);
    if (!a) return 0;
    size_t begin = static_cast<size_t>(salt + AES_VERIFIER_SIZE);
    size_t end = member.size() - AES_AUTH_CODE_SIZE;
    Bytes one(member.begin() + static_cast<std::ptrdiff_t>(begin),
              member.begin() + static_cast<std::ptrdiff_t>(end));
    Bytes two = one;
    whole.Decipher(one.data(), one.size());
    for (size_t at = 0; at < two.size(); at += piece)
        pieces.Decipher(two.data() + at, std::min(piece, two.size() - at));
    FUZZ_CHECK(one == two);
    FUZZ_CHECK(whole.CheckCode(member.data() + end) == pieces.CheckCode(member.data() + end));
    return 0;
}

}  // namespace fuzz_entry
