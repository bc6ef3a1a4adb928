// What tests of the engine use of the shell without windows: the text the text window receives,
// collected into a string, and a progress dialog that exists only as its texts.
#pragma once

#include <string>

// With a sink set, Info and InfoChar append their text to it as well, and keep going without an
// output window (which otherwise ends the process); nullptr ends the capture.
void SetOutputCapture(std::string* sink);
// Without a real progress dialog: whether one counts as existing and as visible. Its item texts
// are then kept by SetProgressItemText and read back by ProgressItemText.
void SetWindowStates(bool mainVisible, bool dialogExists, bool dialogVisible);
bool ProgressDialogVisible();
// The text of a progress dialog item (the real dialog's when it exists).
const std::string& ProgressItemText(int controlId);
