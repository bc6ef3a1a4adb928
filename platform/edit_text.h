// Rules of editable text shared by the edit fields and the text window's mouse selection: the
// word around a point, and the part of a paste that a single-line field takes. Text is UTF-8;
// every offset given or returned lies at the start of a character (or at the end).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace layer {

// A run of bytes [begin, end).
struct TextSpan {
    size_t begin = 0, end = 0;
};

// The word holding the character that starts at byte at (at the end: the character before it).
// Letters, digits, "_" and every character beyond ASCII make words ("Größe", "report_2"); a run
// of blanks is a word of its own, and so is a run of other marks ("/", ".", "--"), so that a
// double click on "report" in "dir/report.txt" takes "report".
TextSpan WordAround(std::string_view text, size_t at);

// What a single-line field inserts of a paste: the text up to its first line break (CR or LF)
// or NUL, cut at a character start so that it takes at most room bytes. cut: something was left
// out for want of room (not the lines after the first, which a single line never takes).
struct PasteFit {
    std::string text;
    bool cut = false;
};
PasteFit FitSingleLinePaste(std::string_view paste, size_t room);

// Text from outside the program as the layer keeps it: valid UTF-8, each malformed or
// overlong sequence replaced by U+FFFD, cut at the first NUL.
std::string ValidUtf8(std::string_view bytes);
// Latin-1 text (the X STRING type) in UTF-8, cut at the first NUL.
std::string Latin1ToUtf8(std::string_view bytes);

// A typed character's UTF-8 bytes; empty for a code point that is not a character a field takes
// (a control character, DEL, a surrogate, past U+10FFFF).
std::string TypedCharacter(unsigned long codePoint);

}  // namespace layer
