// EngineOptions: every option of a run, signed 32-bit and 0 at start, set by ParseOptions and by
// the All / None answers of the overwrite prompt.
#pragma once

#include <cstdint>

struct EngineOptions {
    int32_t volumeLabels = 0;      // $
    int32_t showCommandLine = 0;   // ^
    int32_t textConvert = 0;       // a (0..2 after parsing)
    int32_t viewAction = 0;        // c
    int32_t dropPaths = 0;         // j, d
    int32_t freshen = 0;           // f
    int32_t listLevel = 0;         // L, v
    int32_t newerOnly = 0;         // n, f
    int32_t neverOverwrite = 0;    // N
    int32_t overwrite = 0;         // o
    int32_t overwriteGiven = 0;    // o
    int32_t printAction = 0;       // p
    int32_t quiet = 0;             // q, P
    int32_t runAction = 0;         // r
    int32_t testOnly = 0;          // t
    int32_t underscoreSpaces = 0;  // u
    int32_t keepCase = 0;          // U
    int32_t keepVersions = 0;      // V
    int32_t commentOnly = 0;       // z
    int32_t extracting = 0;        // derived: not testing and not listing
};

extern EngineOptions engineOptions;

inline void ResetEngineOptions() { engineOptions = EngineOptions{}; }
