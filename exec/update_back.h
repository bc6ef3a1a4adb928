// The update-back check: after the started program has ended, a changed file may be put back
// into its archive by the maker's compressor.
#pragma once

#include "platform/winuser.h"

// Compares the file with what start-up found; when it was changed and a compressor is found
// ("ovzip32.exe", then "ovzip.exe"), asks whether to replace the archive member and on Yes
// starts the compressor. Deletes the file unless it is kept (a compressor to update it, Cancel,
// a changed file without compressor, an unchanged file after a quick exit). Sets `updateMode`
// and `deleteAfter` to the decision. Returns the box's answer, or 0 when nothing was asked.
int CheckForUpdate(HWND window);
