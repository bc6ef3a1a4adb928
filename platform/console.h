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
// One line of the layer's own on standard error, "program: " and the parts joined; a progress
// line a terminal shows is cleared first, so the line stands on its own.
void ConsoleNote(const char* const* parts, size_t count);
// What became of standard output: every write went out, its reader went away (EPIPE), or a
// write failed (said once on standard error; the text from then on is dropped).
enum class ConsoleFate { FINE, READER_GONE, WRITE_FAILED };
ConsoleFate ConsoleOutputFate();
// One line of standard input without its line end (CR LF or LF), cut to size - 1 bytes; false
// at end of input with nothing read, or after a read error (said on standard error). A
// non-blocking standard input is waited for. echo false: the terminal does not show what is typed.
bool ConsoleReadLine(char* buffer, size_t size, bool echo);
