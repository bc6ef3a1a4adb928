// The x11 selection owner: an unmapped window of its own owns PRIMARY and CLIPBOARD and answers
// requests for TARGETS, UTF8_STRING, STRING and TEXT with the text it was given; losing a
// selection to another program drops its text.
#include "platform/x11/selection_x11.h"

#include <X11/Xatom.h>

#include <string>

namespace layer::x11 {

namespace {

struct Selections {
    Display* display = nullptr;
    Window owner = 0;
    Atom clipboard = 0, targets = 0, utf8String = 0, text = 0;
    std::string primaryText, clipboardText;
    bool ownsPrimary = false, ownsClipboard = false;
};
Selections selections;

std::string* TextOf(Atom selection)
{
    if (selection == XA_PRIMARY && selections.ownsPrimary) return &selections.primaryText;
    if (selection == selections.clipboard && selections.ownsClipboard)
        return &selections.clipboardText;
    return nullptr;
}

// Stores the answer to one request on the requestor's property; false when it cannot be given.
bool Answer(const XSelectionRequestEvent& r, Atom property)
{
    const std::string* text = TextOf(r.selection);
    if (text == nullptr) return false;
    if (r.target == selections.targets) {
        Atom offered[] = {selections.targets, selections.utf8String, XA_STRING, selections.text};
        XChangeProperty(selections.display, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 4);
        return true;
    }
    if (r.target == selections.utf8String || r.target == selections.text) {
        XChangeProperty(selections.display, r.requestor, property, selections.utf8String, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(text->data()),
                        static_cast<int>(text->size()));
        return true;
    }
    if (r.target == XA_STRING) {
        // Latin-1: characters beyond it become '?'.
        std::string latin;
        for (size_t i = 0; i < text->size();) {
            unsigned char c = static_cast<unsigned char>((*text)[i]);
            if (c < 0x80) {
                latin += static_cast<char>(c), i++;
                continue;
            }
            size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
            if (n == 2 && i + 1 < text->size() && c <= 0xC3)
                latin += static_cast<char>(((c & 0x03) << 6) |
                                           (static_cast<unsigned char>((*text)[i + 1]) & 0x3F));
            else
                latin += '?';
            i += n;
        }
        XChangeProperty(selections.display, r.requestor, property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin.data()),
                        static_cast<int>(latin.size()));
        return true;
    }
    return false;
}

}  // namespace

void OpenSelections(Display* display)
{
    selections = Selections{};
    selections.display = display;
    selections.owner = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0,
                                     CopyFromParent, InputOnly, CopyFromParent, 0, nullptr);
    selections.clipboard = XInternAtom(display, "CLIPBOARD", False);
    selections.targets = XInternAtom(display, "TARGETS", False);
    selections.utf8String = XInternAtom(display, "UTF8_STRING", False);
    selections.text = XInternAtom(display, "TEXT", False);
}

void CloseSelections()
{
    if (selections.display != nullptr && selections.owner != 0)
        XDestroyWindow(selections.display, selections.owner);
    selections = Selections{};
}

void OwnSelection(bool clipboard, const char* text, size_t length, Time when)
{
    if (selections.display == nullptr) return;
    Atom selection = clipboard ? selections.clipboard : XA_PRIMARY;
    (clipboard ? selections.clipboardText : selections.primaryText).assign(text, length);
    XSetSelectionOwner(selections.display, selection, selections.owner, when);
    bool owns = XGetSelectionOwner(selections.display, selection) == selections.owner;
    (clipboard ? selections.ownsClipboard : selections.ownsPrimary) = owns;
    XFlush(selections.display);
}

void OnSelectionRequest(XEvent& e)
{
    const XSelectionRequestEvent& r = e.xselectionrequest;
    if (r.owner != selections.owner) return;
    // An old requestor names no property: the target is the property.
    Atom property = r.property != None ? r.property : r.target;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = r.display;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = Answer(r, property) ? property : None;
    XSendEvent(selections.display, r.requestor, False, NoEventMask, &reply);
    XFlush(selections.display);
}

void OnSelectionClear(XEvent& e)
{
    if (e.xselectionclear.window != selections.owner) return;
    if (e.xselectionclear.selection == XA_PRIMARY) {
        selections.ownsPrimary = false;
        selections.primaryText.clear();
    } else if (e.xselectionclear.selection == selections.clipboard) {
        selections.ownsClipboard = false;
        selections.clipboardText.clear();
    }
}

}  // namespace layer::x11
