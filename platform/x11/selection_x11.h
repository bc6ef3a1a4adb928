// The x11 selection owner and requestor: PRIMARY and CLIPBOARD as UTF-8 text, answered to
// other programs, and fetched from them when they own it.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <string>

#include "platform/backend.h"

namespace layer::x11 {

// Once the display is open: the owner window and the atoms.
void OpenSelections(Display* display);
void CloseSelections();
// Becomes the owner of CLIPBOARD (clipboard true) or PRIMARY with this text.
void OwnSelection(bool clipboard, const char* text, size_t length, Time when);
// SelectionRequest and SelectionClear for the owner window.
void OnSelectionRequest(XEvent& e);
void OnSelectionClear(XEvent& e);
// Where the text of CLIPBOARD (clipboard true) or PRIMARY is: ours, another program's or none.
// For another program's with text given, asks it (UTF8_STRING, else STRING; INCR transfers
// taken in their pieces) and waits at most FETCH_WAIT_MS for each answer. Events that are no part
// of the exchange go to setAside in their order (requests for our own selections are answered
// meanwhile); gives NONE when the owner does not answer in time, refuses, or sends more than
// FETCH_LIMIT bytes.
constexpr int FETCH_WAIT_MS = 1000;
constexpr size_t FETCH_LIMIT = 16 << 20;
SelectionSource FetchSelection(bool clipboard, Time when, std::string* text,
                               void (*setAside)(XEvent&));

}  // namespace layer::x11
