// Canonical prefix codes of a code-length list, in the order RFC 1951 gives them: the codes the
// tests write into hand-made streams and look up in built tables.
#pragma once

#include <cstdint>
#include <vector>

struct CanonicalCode {
    uint32_t code = 0;  // most significant bit first, as the code is defined
    int length = 0;     // 0: the symbol has no code
};

inline std::vector<CanonicalCode> CanonicalCodesOf(const std::vector<unsigned>& lengths)
{
    unsigned count[17] = {};
    for (unsigned l : lengths) ++count[l];
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<CanonicalCode> codes(lengths.size());
    for (size_t v = 0; v < lengths.size(); ++v)
        if (lengths[v] != 0) codes[v] = {next[lengths[v]]++, static_cast<int>(lengths[v])};
    return codes;
}

// The code with its bits reversed: the order in which a decoder reads them, first bit lowest.
inline uint32_t ReversedCode(const CanonicalCode& c)
{
    uint32_t reversed = 0;
    for (int b = 0; b < c.length; ++b) reversed |= ((c.code >> b) & 1) << (c.length - 1 - b);
    return reversed;
}
