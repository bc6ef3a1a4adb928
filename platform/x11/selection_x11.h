// The x11 selection owner: PRIMARY and CLIPBOARD as UTF-8 text, answered to other programs.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>

namespace layer::x11 {

// Once the display is open: the owner window and the atoms.
void OpenSelections(Display* display);
void CloseSelections();
// Becomes the owner of CLIPBOARD (clipboard true) or PRIMARY with this text.
void OwnSelection(bool clipboard, const char* text, size_t length, Time when);
// SelectionRequest and SelectionClear for the owner window.
void OnSelectionRequest(XEvent& e);
void OnSelectionClear(XEvent& e);

}  // namespace layer::x11
