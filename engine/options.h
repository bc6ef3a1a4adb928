// Command-line options: ParseOptions fills EngineOptions; the usage printers.
#pragma once

#include "engine/engine_run.h"

// On return argv points at the archive argument and argc holds the number of arguments after
// it (-1: no archive argument). Returns PK_OK, or the result of ShowUsage (PK_PARAM wrong line,
// PK_OK no archive argument).
ErrorLevel ParseOptions(int& argc, char**& argv);
ErrorLevel ShowUsage(int error);   // full help; PK_PARAM when error is set, else PK_OK
ErrorLevel ShowBanner(int error);  // banner and help hint; the same results
