// The rules of editable text as tables: the word around a point, what a single-line field takes
// of a paste, and text from other programs made valid UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "platform/edit_text.h"

namespace {

// Offsets count bytes, not characters: in "naïve café" offset 3 is the second byte of ï, and the
// expected word still begins at offset 0. In "alpha beta" offset 10 equals the length, so the word
// found is the one that ends there.
TEST(EditText, WordAround)
{
    struct Row {
        const char* name;
        std::string text;
        size_t at;
        std::string word;
    };
    const Row rows[] = {
        {"a word from its middle", "alpha beta", 7, "beta"},
        {"a word from its first character", "alpha beta", 6, "beta"},
        {"the blank between two words is a word of blanks", "alpha   beta", 6, "   "},
        {"marks end a word: the name in a path", "dir/report.txt", 6, "report"},
        {"a run of marks is one word", "a--b", 1, "--"},
        {"digits and underscores belong to words", "part_02.txt", 3, "part_02"},
        {"characters beyond ASCII belong to words", "Größe naïve", 1, "Größe"},
        {"a point inside a character takes that character", "naïve café", 3, "naïve"},
        {"at the end: the word before it", "alpha beta", 10, "beta"},
        {"past the end: the word before it", "alpha", 99, "alpha"},
        {"empty text: nothing", "", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        layer::TextSpan span = layer::WordAround(row.text, row.at);
        // Stops the row on a reversed span, since the next line subtracts begin from end to get a
        // length for substr.
        ASSERT_LE(span.begin, span.end);
        EXPECT_EQ(row.text.substr(span.begin, span.end - span.begin), row.word);
    }
}

TEST(EditText, FitSingleLinePaste)
{
    struct Row {
        const char* name;
        std::string paste;
        // Room is in bytes. "abcdé" takes 6, so a room of 5 would split é and only "abcd" is
        // taken; "abcé" takes exactly 5 and stays whole.
        size_t room;
        std::string taken;
        // True only when the room shortened the first line. Text dropped after a line break does
        // not count, so "ab\ncdefgh" with room 3 gives "ab" and false.
        bool cut;
    };
    const Row rows[] = {
        {"fits whole", "name.txt", 100, "name.txt", false},
        {"LF ends it: the first line only", "one\ntwo", 100, "one", false},
        {"CR LF ends it", "one\r\ntwo", 100, "one", false},
        {"a lone CR ends it", "one\rtwo", 100, "one", false},
        {"a leading line break leaves nothing", "\nafter", 100, "", false},
        {"the room cuts it", "abcdef", 4, "abcd", true},
        {"no room: nothing, and said so", "abc", 0, "", true},
        {"never half a character: é is two bytes", "abcdé", 5, "abcd", true},
        {"a whole character at the room's edge stays", "abcé", 5, "abcé", false},
        {"the line is cut first, then the room", "abcdef\nxyz", 3, "abc", true},
        {"a first line within the room is not a cut", "ab\ncdefgh", 3, "ab", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        layer::PasteFit fit = layer::FitSingleLinePaste(row.paste, row.room);
        EXPECT_EQ(fit.text, row.taken);
        EXPECT_EQ(fit.cut, row.cut);
    }
}

TEST(EditText, TextFromOtherPrograms)
{
    const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
    struct Row {
        const char* name;
        std::string bytes;
        // A broken sequence gives one replacement character however many bytes it has: the four
        // bytes of the value beyond U+10FFFF become a single U+FFFD, and the ASCII character after
        // a broken sequence survives.
        std::string utf8;
    };
    // The last row passes its length of 5, because a std::string made from the bare literal would
    // already stop at the NUL and test nothing.
    const Row rows[] = {
        {"valid text is kept", "Größe naïve café €𝄞", "Größe naïve café €𝄞"},
        {"a stray continuation byte", "a\x80z", "a" + bad + "z"},
        {"a lead byte cut short by the end", "a\xC3", "a" + bad},
        {"a lead byte before an ASCII character", "a\xE2\x82z", "a" + bad + "z"},
        {"an overlong form of '/'", "\xC0\xAF", bad},
        {"a surrogate", "\xED\xA0\x80", bad},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", bad},
        {"cut at a NUL", std::string("ab\0cd", 5), "ab"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(layer::ValidUtf8(row.bytes), row.utf8);
    }
    // Latin-1 bytes equal their code points, so E9 becomes é and FF becomes ÿ, two bytes each in
    // UTF-8.
    EXPECT_EQ(layer::Latin1ToUtf8("caf\xE9 \xFF"), "café ÿ");
}

}  // namespace

TEST(EditText, TypedCharacter)
{
    struct Row {
        unsigned long codePoint;
        // Empty for code points that are not text to insert: control characters below 0x20, 0x7F,
        // the range up to 0x9F, surrogates (both ends are tried) and values past 0x10FFFF.
        const char* bytes;
    } rows[] = {
        {0xE9, "\xC3\xA9"},
        {0xFF, "\xC3\xBF"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x41, "A"},
        {0x1F, ""},
        {0x7F, ""},
        {0x9F, ""},
        {0xD800, ""},
        {0xDFFF, ""},
        {0x110000, ""},
    };
    for (const Row& row : rows) {
        // The trace shows the code point in decimal, so a failure for 0xE9 is labelled 233.
        SCOPED_TRACE(row.codePoint);
        EXPECT_EQ(layer::TypedCharacter(row.codePoint), row.bytes);
    }
}
