// Processors, positioned reads, free space and worker threads for the member pipeline.
#define _FILE_OFFSET_BITS 64

#include "platform/worker_threads.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/layer_internal.h"

// Asks the system through POSIX calls and turns most failures into values a caller can use, such
// as 1 processor or UINT64_MAX free bytes. FreeBytesAt and PosixPathOf translate a layer path
// first; RemoveNow takes one already translated. Both thread classes join what they still hold,
// block SIGINT and SIGTERM while creating threads, then restore the caller's mask.
unsigned UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

size_t OpenFileLimit()
{
    struct rlimit limit;
    // RLIM_INFINITY would turn into a huge count, so no limit also gives 1024.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return static_cast<size_t>(limit.rlim_cur);
}

BOOL ReadFileAt(HANDLE file, uint64_t offset, void* buffer, DWORD count, DWORD* done)
{
    if (done != nullptr) *done = 0;
    int fd = layer::FileDescriptorOf(file);
    if (fd < 0) return FALSE;
    auto* bytes = static_cast<char*>(buffer);
    DWORD total = 0;
    while (total < count) {
        // A short read resumes where it stopped: with count 100 and 60 bytes got, the next call
        // asks for 40 at offset + 60.
        ssize_t got = pread(fd, bytes + total, count - total, static_cast<off_t>(offset + total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (done != nullptr) *done = total;
            return layer::Fail(layer::ErrorFromErrno(errno));
        }
        if (got == 0) break;  // end of file
        total += static_cast<DWORD>(got);
    }
    if (done != nullptr) *done = total;
    return TRUE;
}

uint64_t FreeBytesAt(const char* path)
{
    std::string posix;
    if (layer::TranslatePath(path != nullptr && path[0] != '\0' ? path : ".", posix) != 0)
        return UINT64_MAX;
    struct statvfs st;
    if (statvfs(posix.c_str(), &st) != 0) return UINT64_MAX;
    // f_bavail counts units of f_frsize bytes: 1000 units of 4096 give 4096000.
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

bool PosixPathOf(const char* path, char* out, size_t size)
{
    std::string posix;
    // A length equal to size is refused too, since the terminator needs a byte: 10 characters need
    // size 11.
    if (layer::TranslatePath(path, posix) != 0 || posix.size() >= size) return false;
    posix.copy(out, posix.size());
    out[posix.size()] = '\0';
    return true;
}

void RemoveNow(const char* posixPath, bool folder)
{
    if (folder)
        rmdir(posixPath);
    else
        unlink(posixPath);
}

bool WorkerThreads::Start(unsigned count, std::function<void(unsigned)> body)
{
    // Clears the previous set, so that Count covers the new threads alone.
    Join();
    // A new thread inherits the signal mask of the thread that starts it.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    bool started = true;
    try {
        for (unsigned i = 0; i < count; ++i) {
            // Each thread gets its own copy of body, but what body refers to must live until Join.
            threads.emplace_back(body, i);
            pthread_setname_np(threads.back().native_handle(), "peelbox-worker");
        }
    } catch (const std::system_error&) {
        started = false;  // the threads started so far end with the body's own stop
    }
    // Reached after a failed start too, so the caller never keeps the two signals blocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

void WorkerThreads::Join()
{
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    threads.clear();
}

bool HelperThread::Start(std::function<void()> body, const char* name)
{
    Join();
    // The new thread inherits the mask in force while it is created.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    bool started = true;
    try {
        // Assigning over a joinable std::thread would terminate the process, hence the Join above.
        thread = std::thread(std::move(body));
        pthread_setname_np(thread.native_handle(), name);
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

void HelperThread::Join()
{
    // Once joined, the thread is no longer joinable, so a repeated call does nothing.
    if (thread.joinable()) thread.join();
}
