// Word boundaries and the fitting of pastes (see edit_text.h); plain functions of their text.
#include "platform/edit_text.h"

namespace layer {

namespace {

// Kinds are compared for equality alone: WordAround grows a word while the neighbouring characters
// share one kind.
enum class CharClass { WORD, BLANK, MARK };

// A UTF-8 continuation byte has the form 10xxxxxx; any other byte counts as a start, so in "é" (C3
// A9) C3 does and A9 does not.
bool StartsCharacter(unsigned char c) { return (c & 0xC0) != 0x80; }

CharClass ClassOf(unsigned char c)
{
    if (c == ' ' || c == '\t') return CharClass::BLANK;
    // The lead byte of a multibyte character is at least 0x80, so its first byte settles the class
    // without decoding.
    if (c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
        (c >= 'A' && c <= 'Z'))
        return CharClass::WORD;
    return CharClass::MARK;
}

size_t PreviousStart(std::string_view text, size_t at)
{
    if (at == 0) return 0;
    // Moves at least one byte, then on over continuation bytes; the bound at 0 ends the walk even
    // in malformed text.
    do at--;
    while (at > 0 && !StartsCharacter(static_cast<unsigned char>(text[at])));
    return at;
}

size_t NextStart(std::string_view text, size_t at)
{
    if (at >= text.size()) return text.size();
    do at++;
    while (at < text.size() && !StartsCharacter(static_cast<unsigned char>(text[at])));
    return at;
}

// Does no checking of its own: the caller must pass a code point that UTF-8 may carry. 0xE9 gives
// C3 A9, and 0xFFFD gives EF BF BD.
void AppendUtf8(std::string& out, unsigned code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

TextSpan WordAround(std::string_view text, size_t at)
{
    if (text.empty()) return {};
    if (at >= text.size()) at = PreviousStart(text, text.size());
    while (at > 0 && !StartsCharacter(static_cast<unsigned char>(text[at]))) at--;
    CharClass kind = ClassOf(static_cast<unsigned char>(text[at]));
    TextSpan span{at, NextStart(text, at)};
    // Both ends grow by whole characters. In "dir/report.txt" with at = 6, begin stops at 4
    // because "/" is a MARK, and end stops at 10 on ".".
    while (span.begin > 0) {
        size_t before = PreviousStart(text, span.begin);
        if (ClassOf(static_cast<unsigned char>(text[before])) != kind) break;
        span.begin = before;
    }
    while (span.end < text.size() && ClassOf(static_cast<unsigned char>(text[span.end])) == kind)
        span.end = NextStart(text, span.end);
    return span;
}

PasteFit FitSingleLinePaste(std::string_view paste, size_t room)
{
    // The explicit length 3 keeps the NUL in the search set; a view built from the bare literal
    // would end before it.
    size_t line = paste.find_first_of(std::string_view("\r\n\0", 3));
    if (line != std::string_view::npos) paste = paste.substr(0, line);
    PasteFit fit;
    if (paste.size() > room) {
        // The longest head of whole characters within the room.
        size_t at = room;
        while (at > 0 && !StartsCharacter(static_cast<unsigned char>(paste[at]))) at--;
        paste = paste.substr(0, at);
        fit.cut = true;
    }
    fit.text.assign(paste);
    return fit;
}

std::string ValidUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0) break;
        if (c < 0x80) {
            out += static_cast<char>(c);
            i++;
            continue;
        }
        // 1. The length the lead byte announces, and the smallest value of that length
        size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        unsigned least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        unsigned code = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        // 2. Its continuation bytes
        size_t k = 1;
        // Stops at the first byte that is no continuation and leaves it for the next round: E2 82
        // 41 ends with k = 2, giving one U+FFFD and then "A".
        for (; n != 0 && k < n && i + k < bytes.size(); k++) {
            unsigned char d = static_cast<unsigned char>(bytes[i + k]);
            if ((d & 0xC0) != 0x80) break;
            code = (code << 6) | (d & 0x3F);
        }
        // 3. Whole, not overlong, not a surrogate, within Unicode: kept; else one U+FFFD for
        // the bytes taken so far
        bool whole = n != 0 && k == n;
        if (whole && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            AppendUtf8(out, 0xFFFD);
            // k is at least 1, so even a stray byte with n = 0 moves the loop forward.
            i += k;
        }
    }
    return out;
}

std::string Latin1ToUtf8(std::string_view bytes)
{
    std::string out;
    for (char b : bytes) {
        if (b == '\0') break;
        // The cast keeps bytes from 0x80 up from turning negative where char is signed; Latin-1
        // values equal their code points.
        AppendUtf8(out, static_cast<unsigned char>(b));
    }
    return out;
}

std::string TypedCharacter(unsigned long codePoint)
{
    std::string out;
    bool control = codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
    bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // The upper bound is tested on the unsigned long, before the cast could drop high bits and
    // turn a huge value into a valid character.
    if (!control && !surrogate && codePoint <= 0x10FFFF)
        AppendUtf8(out, static_cast<unsigned>(codePoint));
    return out;
}

}  // namespace layer
