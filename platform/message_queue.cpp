// The thread's message queue: posted messages and backend input in one FIFO, WM_QUIT once the
// queue has drained, WM_PAINT for every window with an update region (shown or hidden), thread
// timers on the monotonic clock (at most one WM_TIMER pending per timer). Waiting blocks on the
// backend's input or sleeps until the next timer; it never spins.
// With real input (x11) two things keep the windows alive and cheap while a run keeps the queue
// busy with posted messages: the backend is read (and what was drawn shown) at least every
// INPUT_POLL_INTERVAL, whatever is queued; and a window is painted from the queue at most once a
// PAINT_INTERVAL, so a run's many small invalidations are drawn together in one paint.
#include <chrono>
#include <deque>
#include <poll.h>

#include "platform/window_internal.h"
#include "platform/window_layer.h"

namespace layer {

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    HWND window;
    UINT_PTR id;
    std::chrono::milliseconds period;
    Clock::time_point due;
};

std::deque<MSG> queue;
std::vector<Timer> timers;
bool quitPosted = false;
int quitCode = 0;
int windowsWithUpdate = 0;
UINT_PTR nextTimerId = 1;
constexpr int MESSAGE_WAIT_LIMIT_MS = 100;
constexpr auto INPUT_POLL_INTERVAL = std::chrono::milliseconds(10);
constexpr auto PAINT_INTERVAL = std::chrono::milliseconds(16);
Clock::time_point nextInputPoll{};
bool polling = false;
// A window's paint was held back by PAINT_INTERVAL at the last look (it comes at paintDue).
bool paintHeld = false;
Clock::time_point paintDue{};
// A window got an update region since that look: the next take looks at the windows again.
bool updateSinceLook = false;

// When the last message was taken (GetMessageTime gives it in milliseconds).
Clock::time_point lastMessageTime{};

MSG Make(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG m{};
    m.hwnd = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    return m;
}

void PollInputWhenDue(Clock::time_point now)
{
    const Backend& b = ActiveBackend();
    if (!b.hasInputSource || polling || now < nextInputPoll) return;
    polling = true;  // the backend's handlers may send messages that take messages again
    nextInputPoll = now + INPUT_POLL_INTERVAL;
    b.waitInput(0);
    polling = false;
}

}  // namespace

bool shiftDown = false;
bool controlDown = false;

void NoteUpdateCleared()
{
    if (windowsWithUpdate > 0) windowsWithUpdate--;
}

void NoteUpdateSet()
{
    windowsWithUpdate++;
    updateSinceLook = true;
}

void PostInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    queue.push_back(Make(window, message, wParam, lParam));
}

void ResetQueue()
{
    queue.clear();
    timers.clear();
    quitPosted = false;
    quitCode = 0;
    windowsWithUpdate = 0;
    paintHeld = false;
    updateSinceLook = false;
    nextInputPoll = {};
}

namespace {

bool TakeNext(MSG& msg, Clock::time_point now)
{
    PollInputWhenDue(now);
    // 1. Posted messages and input, in order.
    if (!queue.empty()) {
        msg = queue.front();
        queue.pop_front();
        return true;
    }
    // 2. The end of the application.
    if (quitPosted) {
        quitPosted = false;
        msg = Make(nullptr, WM_QUIT, static_cast<WPARAM>(quitCode), 0);
        return true;
    }
    // 3. Paint for a window with an update region (under real input, one not painted lately).
    // A paint held back whose time has not come, with no window given an update region since,
    // needs no new look at the windows: none of them can be due (a run takes a message per
    // output line, and would otherwise walk every window for each).
    bool stillHeld = paintHeld && !updateSinceLook && now < paintDue && windowsWithUpdate > 0;
    if (!stillHeld) paintHeld = false;
    if (!stillHeld && windowsWithUpdate > 0) {
        updateSinceLook = false;
        bool coalesce = ActiveBackend().hasInputSource;
        Clock::time_point nextDue;
        if (HWND w = FindInvalidWindow(coalesce ? now - PAINT_INTERVAL : Clock::time_point::max(),
                                       nextDue)) {
            msg = Make(w, WM_PAINT, 0, 0);
            return true;
        }
        if (nextDue == Clock::time_point::max()) {
            windowsWithUpdate = 0;
        } else {
            paintHeld = true;
            paintDue = nextDue + PAINT_INTERVAL;
        }
    }
    // 4. A timer that is due.
    for (Timer& t : timers) {
        if (t.due <= now) {
            t.due = now + t.period;
            msg = Make(t.window, WM_TIMER, t.id, 0);
            return true;
        }
    }
    return false;
}

}  // namespace

bool TakeNextMessage(MSG& msg)
{
    // A message is stamped when it is taken, with the clock read the take needs anyway: posted
    // messages are taken soon after they are made, and input is posted by the poll just before.
    Clock::time_point now = Clock::now();
    if (!TakeNext(msg, now)) return false;
    lastMessageTime = now;
    return true;
}

bool WaitForMessage(int limitMs)
{
    int timeout = -1;
    if (!timers.empty()) {
        Clock::time_point now = Clock::now();
        Clock::time_point next = timers.front().due;
        for (const Timer& t : timers)
            if (t.due < next) next = t.due;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        timeout = ms < 0 ? 0 : static_cast<int>(ms) + 1;
    }
    if (limitMs >= 0 && (timeout < 0 || timeout > limitMs)) timeout = limitMs;
    if (paintHeld) {
        // A held paint ends the wait when it is due.
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(paintDue - Clock::now()).count() +
            1;
        if (ms < 0) ms = 0;
        if (timeout < 0 || timeout > ms) timeout = static_cast<int>(ms);
    }
    const Backend& b = ActiveBackend();
    if (b.hasInputSource) {
        b.waitInput(timeout);
        return true;
    }
    if (timeout < 0) return false;
    poll(nullptr, 0, timeout);
    return true;
}

bool TakeWaitingMessage(MSG& msg) { return TakeNextMessage(msg); }

void DrainMessages()
{
    MSG m;
    while (TakeNextMessage(m)) {
        if (m.message == WM_QUIT) {
            quitPosted = true;
            quitCode = static_cast<int>(m.wParam);
            return;
        }
        if (m.message == WM_TIMER) continue;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

}  // namespace layer

using namespace layer;

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window != nullptr && FindWindowRecord(window) == nullptr) return FALSE;
    queue.push_back(Make(window, message, wParam, lParam));
    return TRUE;
}

LONG GetMessageTime()
{
    return static_cast<LONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(lastMessageTime.time_since_epoch())
            .count());
}

UINT GetDoubleClickTime() { return 500; }

void PostQuitMessage(int exitCode)
{
    quitPosted = true;
    quitCode = exitCode;
}

BOOL GetMessageA(MSG* msg, HWND, UINT, UINT)
{
    for (;;) {
        if (TakeNextMessage(*msg)) return msg->message != WM_QUIT;
        if (ActiveBackend().hasInputSource) {
            // Real input (x11): the shell pumps "one message" at many steps and the window system
            // sends none of the activation messages a desktop would; a wait with nothing to come
            // ends after a tenth of a second with an empty message instead of blocking for ever.
            // A paint held back for coalescing is not waited for: a run pumps between its
            // members, and the paint comes at a later pump.
            if (paintHeld) {
                *msg = Make(nullptr, WM_NULL, 0, 0);
                return TRUE;
            }
            WaitForMessage(MESSAGE_WAIT_LIMIT_MS);
            if (TakeNextMessage(*msg)) return msg->message != WM_QUIT;
            *msg = Make(nullptr, WM_NULL, 0, 0);
            return TRUE;
        }
        if (!WaitForMessage()) {
            // Nothing can ever arrive (no timer, no input source): an empty message, after a
            // short pause so that a loop waiting for one does not spin.
            poll(nullptr, 0, 1);
            *msg = Make(nullptr, WM_NULL, 0, 0);
            return TRUE;
        }
    }
}

BOOL PeekMessageA(MSG* msg, HWND, UINT, UINT, UINT remove)
{
    MSG m;
    if (!TakeNextMessage(m)) {
        // Nothing now: a short wait on input or the next timer instead of a busy loop.
        const Backend& b = ActiveBackend();
        if (b.hasInputSource)
            b.waitInput(5);
        else
            poll(nullptr, 0, 2);
        if (!TakeNextMessage(m)) return FALSE;
    }
    *msg = m;
    if (remove == PM_NOREMOVE) queue.push_front(m);
    return TRUE;
}

BOOL TranslateMessage(const MSG* msg)
{
    // Key-downs injected with a character carry it in bits 0-7 and bit 24 of lParam.
    if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F1) {
        queue.push_front(Make(msg->hwnd, WM_KEYF1, 0, 0));
        return TRUE;
    }
    if ((msg->lParam & (1 << 24)) == 0) return FALSE;
    UINT charMessage = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    queue.push_front(Make(msg->hwnd, charMessage, static_cast<WPARAM>(msg->lParam & 0xFF), 0));
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg)
{
    if (msg == nullptr || msg->hwnd == nullptr) return 0;
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, void*)
{
    if (milliseconds == 0) milliseconds = 1;
    // A thread timer (no window) gets an identifier of the layer's choosing.
    UINT_PTR assigned = window == nullptr ? nextTimerId++ : id;
    for (Timer& t : timers)
        if (t.window == window && t.id == assigned) {
            t.period = std::chrono::milliseconds(milliseconds);
            t.due = Clock::now() + t.period;
            return assigned;
        }
    timers.push_back({window, assigned, std::chrono::milliseconds(milliseconds),
                      Clock::now() + std::chrono::milliseconds(milliseconds)});
    return assigned;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    for (size_t i = 0; i < timers.size(); i++)
        if (timers[i].window == window && timers[i].id == id) {
            timers.erase(timers.begin() + static_cast<long>(i));
            return TRUE;
        }
    return FALSE;
}
