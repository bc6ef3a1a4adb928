// Console streams: a 64 KiB buffer in front of standard output (written with write(2), so that a
// signal handler may flush it), unbuffered standard error, and line input with optional echo.
// Neither stream drops text silently: a stream that would block is waited for, a write that makes
// no progress fails after a few tries, and the first failure of standard output is kept (and
// said once on standard error) so that the run's status can show it.
// State: the output buffer, the fate of standard output.
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t OUT_BUFFER_SIZE = 65536;
constexpr int ZERO_WRITE_TRIES = 8;  // a write of 0 bytes this often in a row is a failure
char outBuffer[OUT_BUFFER_SIZE];
size_t outUsed = 0;
// Written from the main thread and from a signal handler flushing it; read once per write.
volatile sig_atomic_t outFate = static_cast<sig_atomic_t>(ConsoleFate::FINE);

// A write to a reader that went away fails with EPIPE instead of ending the process, so that the
// run can end cleanly. Started programs get the default back (process.cpp resets every signal).
const bool pipeSignalIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Waits until fd takes bytes again (a non-blocking stream with a slow reader).
void WaitWritable(int fd)
{
    pollfd p = {fd, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

// Writes every byte; returns 0, or the errno of the failure (EIO for a stream that keeps taking
// nothing).
int WriteAll(int fd, const char* bytes, size_t length)
{
    int zeroWrites = 0;
    while (length > 0) {
        ssize_t done = write(fd, bytes, length);
        if (done < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                WaitWritable(fd);
                continue;
            }
            return errno;
        }
        if (done == 0) {
            if (++zeroWrites >= ZERO_WRITE_TRIES) return EIO;
            continue;
        }
        zeroWrites = 0;
        bytes += done;
        length -= static_cast<size_t>(done);
    }
    return 0;
}

// "program: what: reason" on standard error.
void SayOnStandardError(const char* what, int err)
{
    const char* parts[] = {what, ": ", std::strerror(err)};
    ConsoleNote(parts, 3);
}

// One line on standard error for the first failure of standard output; a reader that went away
// is no error and says nothing.
void NoteOutputFailure(int err)
{
    if (outFate != static_cast<sig_atomic_t>(ConsoleFate::FINE)) return;
    if (err == EPIPE) {
        outFate = static_cast<sig_atomic_t>(ConsoleFate::READER_GONE);
        return;
    }
    outFate = static_cast<sig_atomic_t>(ConsoleFate::WRITE_FAILED);
    SayOnStandardError("cannot write standard output", err);
}

// Standard output once it failed takes nothing more: the text is lost either way, and a stream
// that failed is not tried for every line.
void WriteOut(const char* bytes, size_t length)
{
    if (outFate != static_cast<sig_atomic_t>(ConsoleFate::FINE)) return;
    int err = WriteAll(STDOUT_FILENO, bytes, length);
    if (err != 0) NoteOutputFailure(err);
}

// One byte of standard input: 1, 0 at end of input, -1 after a read error (said on standard
// error). A non-blocking input is waited for.
int ReadByte(char& c)
{
    for (;;) {
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got >= 0) return static_cast<int>(got);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p = {STDIN_FILENO, POLLIN, 0};
            while (poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
            continue;
        }
        int err = errno;
        ConsoleFlush();
        SayOnStandardError("cannot read standard input", err);
        return -1;
    }
}

}  // namespace

bool ConsoleIsTerminal(int stream) { return isatty(stream) == 1; }

void ConsoleNote(const char* const* parts, size_t count)
{
    ConsoleFlush();  // keep the order of the two streams on a shared terminal
    const char* head[] = {isatty(STDERR_FILENO) == 1 ? "\r\033[K" : "",
                          program_invocation_short_name, ": "};
    for (const char* part : head) WriteAll(STDERR_FILENO, part, std::strlen(part));
    for (size_t i = 0; i < count; i++) WriteAll(STDERR_FILENO, parts[i], std::strlen(parts[i]));
    WriteAll(STDERR_FILENO, "\n", 1);
}

void ConsoleFlush()
{
    size_t used = outUsed;
    outUsed = 0;
    if (used > 0) WriteOut(outBuffer, used);
}

ConsoleFate ConsoleOutputFate() { return static_cast<ConsoleFate>(outFate); }

void ConsoleWrite(int stream, const char* bytes, size_t length)
{
    if (stream != CONSOLE_OUT) {
        ConsoleFlush();  // keep the order of the two streams on a shared terminal
        WriteAll(STDERR_FILENO, bytes, length);  // nowhere to tell of a failed standard error
        return;
    }
    if (length >= OUT_BUFFER_SIZE) {
        ConsoleFlush();
        WriteOut(bytes, length);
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
        if (ReadByte(c) <= 0) break;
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
