// System error texts: FormatMessageA from the layer's own table of short texts, one for every
// error code the layer's calls set, and LocalFree for the block it allocates.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/layer_internal.h"
#include "platform/winshell.h"

namespace {

// Looks an error code up in a fixed table and hands its text out in one of two ways: copied into
// the caller's buffer, or in a new block whose address is stored where buffer points. Such a block
// belongs to the caller until LocalFree takes it back. Both ways return the length without the
// terminating null.
struct ErrorText {
    DWORD code;
    const char* text;
};

// Entries are found by code, so their order does not matter.
const ErrorText errorTexts[] = {
    {ERROR_SUCCESS, "The operation completed."},
    {ERROR_FILE_NOT_FOUND, "The file was not found."},
    {ERROR_PATH_NOT_FOUND, "The path was not found."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory for this operation."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_GEN_FAILURE, "The operation failed."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the data."},
    {ERROR_INVALID_NAME, "The file name or folder name is not valid."},
    {ERROR_NEGATIVE_SEEK, "The file position would be before the start of the file."},
    {ERROR_DIR_NOT_EMPTY, "The folder is not empty."},
    {ERROR_ALREADY_EXISTS, "The file already exists."},
    {ERROR_BAD_EXE_FORMAT, "The file is not a program this system can start."},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or command is too long."},
    {ERROR_MORE_DATA, "More data is available than the buffer holds."},
    {ERROR_DIRECTORY, "The folder name is not valid."},
    {ERROR_NO_ASSOCIATION, "No program is set up for this operation on the file."},
};

}  // namespace

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     va_list*)
{
    // Buffer is needed in both modes, since the allocating one stores the block's address through
    // it.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
        return layer::Fail(ERROR_INVALID_PARAMETER);
    }
    const char* text = nullptr;
    for (const ErrorText& entry : errorTexts) {
        if (entry.code == messageId) text = entry.text;
    }
    if (text == nullptr) return layer::Fail(ERROR_INVALID_PARAMETER);  // no text for the code
    size_t length = std::strlen(text);
    // Here buffer is really the address of a char pointer, and size is not looked at. If malloc
    // fails, that pointer is left untouched.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        auto* block = static_cast<char*>(std::malloc(length + 1));
        if (block == nullptr) return layer::Fail(ERROR_NOT_ENOUGH_MEMORY);
        std::memcpy(block, text, length + 1);
        *reinterpret_cast<char**>(buffer) = block;
        return static_cast<DWORD>(length);
    }
    // The text is never cut: "Access is denied." has 17 characters, so size 18 is enough and 17
    // fails.
    if (length + 1 > size) return layer::Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, text, length + 1);
    return static_cast<DWORD>(length);
}

HLOCAL LocalFree(HLOCAL block)
{
    // Pairs with the malloc in FormatMessageA; free accepts null, and a null result means success.
    std::free(block);
    return nullptr;
}
