// Console streams: a 64 KiB buffer in front of standard output (written with write(2), so that a
// signal handler may flush it), unbuffered standard error, and line input with optional echo.
#include "platform/console.h"

#include <cerrno>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t OUT_BUFFER_SIZE = 65536;
char outBuffer[OUT_BUFFER_SIZE];
size_t outUsed = 0;

void WriteAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t done = write(fd, bytes, length);
        if (done < 0) {
            if (errno == EINTR) continue;
            return;  // a closed or full stream drops the text; nothing else can be done
        }
        bytes += done;
        length -= static_cast<size_t>(done);
    }
}

}  // namespace

bool ConsoleIsTerminal(int stream) { return isatty(stream) == 1; }

void ConsoleFlush()
{
    size_t used = outUsed;
    outUsed = 0;
    WriteAll(STDOUT_FILENO, outBuffer, used);
}

void ConsoleWrite(int stream, const char* bytes, size_t length)
{
    if (stream != CONSOLE_OUT) {
        ConsoleFlush();  // keep the order of the two streams on a shared terminal
        WriteAll(STDERR_FILENO, bytes, length);
        return;
    }
    if (length >= OUT_BUFFER_SIZE) {
        ConsoleFlush();
        WriteAll(STDOUT_FILENO, bytes, length);
        return;
    }
    if (outUsed + length > OUT_BUFFER_SIZE) ConsoleFlush();
    std::memcpy(outBuffer + outUsed, bytes, length);
    outUsed += length;
}

bool ConsoleReadLine(char* buffer, size_t size, bool echo)
{
    termios saved{};
    bool restore = false;
    if (!echo && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        restore = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    // Byte by byte, so that nothing after the line is taken from a shared input.
    size_t used = 0;
    bool any = false;
    for (;;) {
        char c;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        any = true;
        if (c == '\n') break;
        if (used + 1 < size) buffer[used++] = c;
    }
    if (used > 0 && buffer[used - 1] == '\r') used--;
    if (size > 0) buffer[used] = '\0';
    if (restore) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        WriteAll(STDERR_FILENO, "\n", 1);
    }
    return any;
}
