// The execution module's command line: option letter groups and the three positional
// arguments, into `execRequest`.
#include "exec/exec_request.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "exec/launch.h"
#include "platform/winuser.h"
#include "resources/exec_resources.h"

ExecRequest execRequest;

namespace {

// Copies the verb of a string number.
void SetVerb(UINT id)
{
    LoadStringA(nullptr, id, execRequest.verb, static_cast<int>(sizeof execRequest.verb));
}

// Copies a positional argument into its field; false when it does not fit.
bool CopyField(char* field, const char* argument)
{
    size_t length = std::strlen(argument);
    if (length >= EXEC_FIELD_SIZE) return false;
    std::memcpy(field, argument, length + 1);
    return true;
}

void CannotLocate(const char* name)
{
    std::string text = std::string("Cannot locate ") + name + "\n";
    MessageBoxA(nullptr, text.c_str(), EXEC_CAPTION, MB_OK | MB_ICONSTOP);
}

int ShowAbout(HWND window)
{
    SendMessageA(window, WM_COMMAND, EXEC_CMD_ABOUT, 0);
    return 0;
}

}  // namespace

void ResetExecRequest()
{
    std::memset(&execRequest, 0, sizeof execRequest);
    execRequest.openMode = 1;
}

int ParseExecCommandLine(int argc, char** argv, HWND window)
{
    if (argc < 2) return ShowAbout(window);
    bool lettersDone = false;  // after "r" no option letter is looked at
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // 1. A group of option letters
        if (arg[0] == '-') {
            if (lettersDone) continue;
            for (const char* p = arg + 1; *p != '\0' && !lettersDone; ++p) {
                switch (*p) {
                case '?':
                case 'h': return ShowAbout(window);
                case 'd': execRequest.deleteAfter = 1; break;
                case 'k': execRequest.deleteAfter = 0; break;
                case 'f': execRequest.updateMode = 1; break;
                case 'o':
                    SetVerb(IDS_VERB_OPEN);
                    execRequest.openMode = 1;
                    break;
                case 'p':
                    SetVerb(IDS_VERB_PRINT);
                    execRequest.openMode = 0;
                    execRequest.printMode = 1;
                    break;
                case 'v':
                    SetVerb(IDS_VERB_VIEW);
                    execRequest.openMode = 1;
                    execRequest.viewMode = 1;
                    break;
                case 'x':
                    SetVerb(IDS_VERB_EXEC);
                    execRequest.openMode = 1;
                    execRequest.execMode = 1;
                    break;
                case 'r':
                    SetVerb(IDS_VERB_OPEN);
                    if (p[1] != '\0') {
                        if (!CopyField(execRequest.program, p + 1)) {
                            CannotLocate(p + 1);
                            return 0;
                        }
                        execRequest.runWith = 1;
                        execRequest.openMode = 0;
                    } else {
                        execRequest.openMode = 1;
                    }
                    lettersDone = true;
                    break;
                case 'q':
                case 's': break;
                default: return ShowAbout(window);
                }
            }
            continue;
        }
        // 2. Positional arguments: the file (which must exist), the archive, the directory
        ++positional;
        char* field = positional == 1   ? execRequest.filePath
                      : positional == 2 ? execRequest.archivePath
                      : positional == 3 ? execRequest.workDir
                                        : nullptr;
        if (field == nullptr) continue;  // the fourth and later ones change nothing
        if (!CopyField(field, arg)) {
            CannotLocate(arg);
            return 0;
        }
        if (positional == 1) {
            HANDLE search = FindFirstFileA(execRequest.filePath, &execRequest.fileFind);
            if (search == INVALID_HANDLE_VALUE) {
                CannotLocate(execRequest.filePath);
                return 0;
            }
            FindClose(search);
            // A folder is no file to open (and its clean-up would remove folders above it)
            if ((execRequest.fileFind.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                CannotLocate(execRequest.filePath);
                return 0;
            }
        }
    }
    if (positional == 0) return ShowAbout(window);
    return 1;
}
