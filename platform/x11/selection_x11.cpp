// The x11 selection owner: an unmapped window of its own owns PRIMARY and CLIPBOARD and answers
// requests for TARGETS, UTF8_STRING, STRING and TEXT with the text it was given; losing a
// selection to another program drops its text. The same window asks other programs for theirs:
// the answer comes as a property of it (PEELBOX_PASTE), in one piece or, for long texts, in the
// pieces of an INCR transfer, each announced by a PropertyNotify.
#include "platform/x11/selection_x11.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <chrono>
#include <string>

#include "platform/edit_text.h"

namespace layer::x11 {

namespace {

struct Selections {
    Display* display = nullptr;
    Window owner = 0;
    Atom clipboard = 0, targets = 0, utf8String = 0, text = 0, incr = 0, paste = 0;
    std::string primaryText, clipboardText;
    bool ownsPrimary = false, ownsClipboard = false;
    bool fetching = false;  // a fetch waits: one never starts inside another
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
    selections.incr = XInternAtom(display, "INCR", False);
    selections.paste = XInternAtom(display, "PEELBOX_PASTE", False);
    // The pieces of an INCR transfer are announced as changes of the window's property.
    XSelectInput(display, selections.owner, PropertyChangeMask);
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

namespace {

using Clock = std::chrono::steady_clock;

// Waits until an event that match accepts arrives (into e), or the deadline; requests for our
// own selections are answered meanwhile, other events set aside in order.
template <class Match>
bool WaitFor(XEvent& e, Clock::time_point deadline, Match match, void (*setAside)(XEvent&))
{
    Display* d = selections.display;
    for (;;) {
        while (XPending(d) > 0) {
            XNextEvent(d, &e);
            if (match(e)) return true;
            if (e.type == SelectionRequest)
                OnSelectionRequest(e);
            else if (e.type == SelectionClear)
                OnSelectionClear(e);
            else if (e.type != PropertyNotify || e.xproperty.window != selections.owner)
                setAside(e);  // (our own property's other changes matter to no one)
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left) + 1);
    }
}

Clock::time_point Deadline() { return Clock::now() + std::chrono::milliseconds(FETCH_WAIT_MS); }

// Takes the paste property (deleting it, which also asks an INCR owner for its next piece);
// false when it is missing or longer than FETCH_LIMIT.
bool TakeProperty(std::string& bytes, Atom& type, int& format)
{
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(selections.display, selections.owner, selections.paste, 0,
                           static_cast<long>(FETCH_LIMIT / 4), True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
        return false;
    bool whole = after == 0 && type != None;
    if (data != nullptr) {
        if (whole && format == 8) bytes.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    if (after != 0) XDeleteProperty(selections.display, selections.owner, selections.paste);
    return whole;
}

enum class Reply { ANSWERED, REFUSED, SILENT };

// The pieces of an INCR transfer, until the empty one that ends it.
Reply TakeIncrements(std::string& bytes, Atom& type, void (*setAside)(XEvent&))
{
    bytes.clear();
    auto newPiece = [](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == selections.owner &&
               e.xproperty.atom == selections.paste && e.xproperty.state == PropertyNewValue;
    };
    for (;;) {
        XEvent e;
        if (!WaitFor(e, Deadline(), newPiece, setAside)) return Reply::SILENT;
        std::string piece;
        int format = 0;
        if (!TakeProperty(piece, type, format) || format != 8) return Reply::REFUSED;
        if (piece.empty()) return Reply::ANSWERED;
        if (bytes.size() + piece.size() > FETCH_LIMIT) return Reply::REFUSED;
        bytes += piece;
    }
}

// One request: the owner's text as target, in bytes of type.
Reply Ask(Atom selection, Atom target, Time when, std::string& bytes, Atom& type,
          void (*setAside)(XEvent&))
{
    Display* d = selections.display;
    XDeleteProperty(d, selections.owner, selections.paste);
    XConvertSelection(d, selection, target, selections.paste, selections.owner, when);
    auto answer = [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == selections.owner &&
               e.xselection.selection == selection && e.xselection.target == target;
    };
    XEvent e;
    if (!WaitFor(e, Deadline(), answer, setAside)) return Reply::SILENT;
    if (e.xselection.property == None) return Reply::REFUSED;
    int format = 0;
    if (!TakeProperty(bytes, type, format)) return Reply::REFUSED;
    if (type == selections.incr) return TakeIncrements(bytes, type, setAside);
    return format == 8 ? Reply::ANSWERED : Reply::REFUSED;
}

}  // namespace

SelectionSource FetchSelection(bool clipboard, Time when, std::string* text,
                               void (*setAside)(XEvent&))
{
    Display* d = selections.display;
    if (d == nullptr) return SelectionSource::OURS;
    Atom selection = clipboard ? selections.clipboard : XA_PRIMARY;
    Window owner = XGetSelectionOwner(d, selection);
    if (owner == None) return SelectionSource::NONE;
    if (owner == selections.owner) return SelectionSource::OURS;
    if (text == nullptr) return SelectionSource::FOREIGN;
    if (selections.fetching) return SelectionSource::NONE;
    selections.fetching = true;
    SelectionSource found = SelectionSource::NONE;
    for (Atom target : {selections.utf8String, static_cast<Atom>(XA_STRING)}) {
        std::string bytes;
        Atom type = None;
        Reply reply = Ask(selection, target, when, bytes, type, setAside);
        if (reply == Reply::ANSWERED && (type == selections.utf8String || type == XA_STRING)) {
            *text = type == XA_STRING ? Latin1ToUtf8(bytes) : ValidUtf8(bytes);
            found = SelectionSource::FOREIGN;
            break;
        }
        // An owner that did not answer is not asked again: one wait is all a paste takes.
        if (reply == Reply::SILENT) break;
    }
    XDeleteProperty(d, selections.owner, selections.paste);
    selections.fetching = false;
    return found;
}

}  // namespace layer::x11
