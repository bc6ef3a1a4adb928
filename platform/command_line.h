// Win32 command-line splitting: the inverse of QuoteArgument.
#pragma once

#include <string>
#include <vector>

// Splits a command line by the Win32 rules: blanks (space, tab) separate arguments outside
// double quotes; a quote toggles quoting; 2n backslashes before a quote give n backslashes and
// the quote toggles, 2n+1 give n backslashes and a literal quote; other backslashes are
// literal; `""` is an empty argument. A null line gives no arguments.
std::vector<std::string> SplitCommandLine(const char* line);
