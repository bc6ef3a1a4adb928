// The console seam of the platform layer: buffered standard output, standard error, and one
// answer line from standard input (without echo for passwords when it is a terminal).
#pragma once

#include <cstddef>

constexpr int CONSOLE_IN = 0;
constexpr int CONSOLE_OUT = 1;
constexpr int CONSOLE_ERR = 2;

bool ConsoleIsTerminal(int stream);
// Standard output is buffered (64 KiB) and written out by ConsoleFlush; standard error is
// written at once.
void ConsoleWrite(int stream, const char* bytes, size_t length);
// Safe inside a signal handler.
void ConsoleFlush();
// One line of standard input without its line end (CR LF or LF), cut to size - 1 bytes; false
// at end of input with nothing read. echo false: the terminal does not show what is typed.
bool ConsoleReadLine(char* buffer, size_t size, bool echo);
