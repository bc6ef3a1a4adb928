// Command-line options: ParseOptions fills EngineOptions; the usage printers.
#pragma once

// On return argv points at the archive argument and argc holds the number of arguments after
// it (-1: no archive argument). Returns 0, or the result of ShowUsage (10 wrong line, 0 no
// archive argument).
int ParseOptions(int& argc, char**& argv);
int ShowUsage(int error);   // full help; 10 when error is set, else 0
int ShowBanner(int error);  // banner and help hint
