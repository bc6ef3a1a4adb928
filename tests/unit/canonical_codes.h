// Canonical prefix codes of a code-length list, in the order RFC 1951 gives them: the codes the
// tests write into hand-made streams and look up in built tables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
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

// Complete codes of random shapes for an alphabet: split a random leaf until the symbol count
// is reached, then give the leaves' depths to random symbols.
inline std::vector<unsigned> RandomCompleteLengths(std::mt19937& random, int symbols, int maxLength,
                                                   int alphabet)
{
    std::vector<unsigned> leaves = {0};
    while (static_cast<int>(leaves.size()) < symbols) {
        size_t pick = random() % leaves.size();
        if (static_cast<int>(leaves[pick]) >= maxLength) continue;
        unsigned depth = leaves[pick] + 1;
        leaves[pick] = depth;
        leaves.push_back(depth);
    }
    std::vector<unsigned> lengths(alphabet, 0);
    std::vector<int> positions(alphabet);
    for (int v = 0; v < alphabet; ++v) positions[v] = v;
    std::shuffle(positions.begin(), positions.end(), random);
    for (size_t i = 0; i < leaves.size(); ++i) lengths[positions[i]] = leaves[i];
    return lengths;
}
