// The registry of the handles the layer gives out, and file handles over descriptors.
// State: the set of live handle records; a handle is valid exactly while it is in the set.
#include <cerrno>
#include <mutex>
#include <new>
#include <unordered_set>

#include <unistd.h>

#include "platform/layer_internal.h"

namespace {
std::mutex registryLock;
std::unordered_set<layer::HandleRecord*>& Registry()
{
    static std::unordered_set<layer::HandleRecord*> live;
    return live;
}

DWORD ReleaseFile(layer::HandleRecord* record)
{
    auto* file = static_cast<layer::FileRecord*>(record);
    layer::DropReadAhead(file);
    DWORD result = ERROR_SUCCESS;
    // No retry on EINTR: the descriptor is gone either way. Other errors are where network and
    // FUSE file systems report a write-back that failed: the caller must hear of them.
    if (file->owned && close(file->fd) != 0 && errno != EINTR)
        result = layer::ErrorFromErrno(errno);
    delete file;
    return result;
}
}  // namespace

namespace layer {

HANDLE RegisterHandle(HandleRecord* record)
{
    std::lock_guard<std::mutex> hold(registryLock);
    Registry().insert(record);
    return record;
}

HandleRecord* FindHandle(HANDLE handle, HandleKind kind)
{
    auto* record = static_cast<HandleRecord*>(handle);
    {
        std::lock_guard<std::mutex> hold(registryLock);
        if (Registry().count(record) && record->kind == kind) return record;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

bool ReleaseHandle(HANDLE handle, HandleKind kind, DWORD* releaseError)
{
    auto* record = static_cast<HandleRecord*>(handle);
    {
        std::lock_guard<std::mutex> hold(registryLock);
        auto found = Registry().find(record);
        if (found == Registry().end() || record->kind != kind) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        Registry().erase(found);
    }
    DWORD result = record->release(record);
    if (releaseError != nullptr) *releaseError = result;
    return true;
}

HANDLE WrapFileDescriptor(int fd, bool owned)
{
    auto* file = new (std::nothrow) FileRecord;
    if (file == nullptr) return nullptr;
    file->kind = HandleKind::FILE;
    file->release = ReleaseFile;
    file->fd = fd;
    file->owned = owned;
    return RegisterHandle(file);
}

int FileDescriptorOf(HANDLE file)
{
    auto* record = static_cast<FileRecord*>(FindHandle(file, HandleKind::FILE));
    return record == nullptr ? -1 : record->fd;
}

FileRecord* FileRecordOf(HANDLE file)
{
    return static_cast<FileRecord*>(FindHandle(file, HandleKind::FILE));
}

}  // namespace layer
