// The extractor's string table: texts keyed by 16-bit numbers.
#pragma once

#include <cstddef>

struct StringEntry {
    unsigned id;
    const char* text;
};

extern const StringEntry peelboxStrings[];
extern const size_t peelboxStringCount;

// The text of entry id, or nullptr when the table has none (or an empty one).
const char* FindResourceString(unsigned id);
