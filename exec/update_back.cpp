// The update-back check of a file the started program may have changed: the times and size
// found at start-up against those now, the compressor search, the question, and the start of
// the compressor that puts the file back into its archive.
#include "exec/update_back.h"

#include <cstring>
#include <string>

#include "exec/exec_request.h"
#include "exec/launch.h"
#include "platform/win32.h"
#include "resources/exec_resources.h"

namespace {

bool SameTime(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// The compressor's full path: "ovzip32.exe", then "ovzip.exe", in the running program's folder
// and on PATH, never in the current folder (the extraction target, where an archive could have
// planted one). False when neither is there.
bool FindCompressor(std::string& path)
{
    static const char* const names[] = {"ovzip32.exe", "ovzip.exe"};
    for (const char* name : names) {
        OFSTRUCT found;
        if (OpenFile(name, &found, OF_EXIST) != HFILE_ERROR) {
            path = found.szPathName;
            return true;
        }
    }
    return false;
}

}  // namespace

int CheckForUpdate(HWND window)
{
    ExecRequest& r = execRequest;
    int answer = 0;
    bool update = false;
    bool remove = true;
    // 1. The file as it is now
    WIN32_FIND_DATAA now;
    HANDLE search = FindFirstFileA(r.filePath, &now);
    bool found = search != INVALID_HANDLE_VALUE;
    if (found) FindClose(search);
    if (!found) {
        // 2. Gone: nothing to ask, nothing to keep
    } else if (SameTime(now.ftLastWriteTime, r.fileFind.ftLastWriteTime) &&
               SameTime(now.ftCreationTime, r.fileFind.ftCreationTime) &&
               now.nFileSizeHigh == r.fileFind.nFileSizeHigh &&
               now.nFileSizeLow == r.fileFind.nFileSizeLow) {
        // 3. Unchanged; kept after a quick exit, when a running copy of the program may still
        // be loading it
        remove = !launchState.quickExit;
    } else {
        // 4. Changed: ask when a compressor is there; without one the changed file is kept
        std::string compressor;
        if (!FindCompressor(compressor)) {
            remove = false;
        } else {
            // 5. The question
            std::string text =
                std::string("Warning!  ") + r.filePath +
                " has been modified.\n\nDo you wish to replace the original ZIP file member with "
                "the modified file, before deleting this file?\n\nSelect [Cancel] if you do not "
                "want the file to be deleted at this time.\n";
            answer =
                MessageBoxA(window, text.c_str(), EXEC_CAPTION, MB_YESNOCANCEL | MB_ICONQUESTION);
            switch (answer) {
            case ID_YES:
                update = true;
                remove = true;
                break;
            case ID_NO:
                update = false;
                remove = true;
                break;
            case ID_CANCEL:
                update = false;
                remove = false;
                break;
            default:
                update = false;
                remove = r.deleteAfter != 0;
                break;
            }
            // 7. Yes: the compressor takes the file, which stays for it
            if (update) {
                std::string command(" ");
                command += Quoted(compressor);
                command += " -f ";
                command += Quoted(r.filePath);
                command += " ";
                command += Quoted(r.archivePath);
                command += " ";
                WinExec(command.c_str(), SW_SHOW);
            }
        }
    }
    // 6. The decision
    r.updateMode = update ? 1 : 0;
    r.deleteAfter = remove ? 1 : 0;
    // 7. The file goes unless something keeps it
    if (found && remove && !update) DeleteFileA(r.filePath);
    return answer;
}
