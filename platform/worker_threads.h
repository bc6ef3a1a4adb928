// What the member pipeline needs of the system beside the Win32 subset: the number of processors
// the process may run on, positioned reads of a shared file handle, the free space of a folder's
// file system, a set of worker threads, and the one helper thread of a member whose output is
// written beside its decode.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"

// Processors the process may run on (its affinity mask), at least 1.
unsigned UsableProcessors();

// Descriptors the process may hold open (its soft limit).
size_t OpenFileLimit();

// Reads count bytes at offset without moving the handle's position or touching its read-ahead:
// several threads may read one handle at once. TRUE with *done the bytes read (fewer at the end
// of the file), FALSE on a read error (last error set).
BOOL ReadFileAt(HANDLE file, uint64_t offset, void* buffer, DWORD count, DWORD* done);

// Bytes free to an unprivileged writer on the file system holding path; UINT64_MAX when unknown.
uint64_t FreeBytesAt(const char* path);

// The POSIX path a layer path names, into out (size bytes); false when it does not translate or
// fit. For RemoveNow, which a signal handler calls.
bool PosixPathOf(const char* path, char* out, size_t size);
// Removes a file (folder: an empty folder) by its POSIX path; async-signal-safe.
void RemoveNow(const char* posixPath, bool folder);

// Output names of the member pipeline: key, a hash of the canonical POSIX form of the path
// ("a/./b" and "a//b." have one key; 0 for a path without one); folderKnown, the folder holding
// it is one whose names the layer knows (see known_names.cpp: made by this process, or read once
// here when it existed before; names told apart byte by byte, no link on the way), so that two
// names there that differ are two files, and a name free there stays free until this process
// makes it.
struct OutputName {
    uint64_t key = 0;
    bool folderKnown = false;
    std::string posix;  // the path's POSIX form, as PosixPathOf gives it ("" when it has none)
};
OutputName LookAtOutputName(const char* path);

// A fixed set of threads, each running body(index) once; Join waits for all of them. The
// threads take no SIGINT or SIGTERM: the handler runs on the thread that started them.
class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads() { Join(); }
    // Starts count threads; false (and none running) when a thread cannot be started.
    bool Start(unsigned count, std::function<void(unsigned)> body);
    void Join();
    unsigned Count() const { return static_cast<unsigned>(threads.size()); }

private:
    std::vector<std::thread> threads;
};

// One thread beside its starter, running body once. The termination signals (SIGINT, SIGTERM)
// are blocked in it, so that their handler runs on a thread that would run it without this one
// (the decoding thread, as in a run without helper). Join waits for it.
class HelperThread {
public:
    HelperThread() = default;
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;
    ~HelperThread() { Join(); }
    // false (and no thread) when it cannot be started.
    bool Start(std::function<void()> body, const char* name);
    void Join();
    bool Running() const { return thread.joinable(); }

private:
    std::thread thread;
};
