// Symbolic links: CreateSymbolicLinkA over symlink(2). The target text is stored as given.
#include <cerrno>
#include <string>

#include <unistd.h>

#include "platform/layer_internal.h"
#include "platform/posix_metadata.h"

BOOL CreateSymbolicLinkA(LPCSTR link, LPCSTR target, DWORD)
{
    if (target == nullptr) return layer::Fail(ERROR_INVALID_PARAMETER);
    std::string posix;
    if (!layer::TranslatePathOrFail(link, posix)) return FALSE;
    if (symlink(target, posix.c_str()) == 0) {
        layer::ForgetKnownNames();  // a link may lead into a known folder under another name
        return TRUE;
    }
    int err = errno;
    // File systems without links (FAT, some network shares) say so in one of these ways.
    if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS)
        return layer::Fail(ERROR_NOT_SUPPORTED);
    return layer::FailPath(err, posix);
}
