// Selecting text in a text window with the mouse and copying it: a drag selects (and offers the
// text as the primary selection), Ctrl+C puts it on the clipboard. The window's own keys and
// commands stay as they are.
#pragma once

#include <string>

#include "shell/text_window.h"

// Installs the mouse handlers and Ctrl+C on a new text window (keeps its other key handling).
void EnableTextSelection(HWND window);
// The selected text, lines joined by '\n' (empty when nothing is selected).
std::string SelectedText(HWND window);
// Puts the selection on the clipboard; false when nothing is selected or the clipboard is busy.
bool CopySelectionToClipboard(HWND window);
// Paints the selected part of one row over what the window drew: line is the row's absolute line
// number (lines dropped from the block count), text its first byte, y its top.
void PaintTextSelection(HWND window, const TextWindowState& state, HDC dc, int64_t line,
                        const char* text, int y);
// Forgets a window's selection (it is being destroyed).
void ForgetTextSelection(HWND window);
