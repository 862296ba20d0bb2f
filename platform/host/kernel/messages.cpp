// messages.cpp - the thread's message queue, WM_QUIT and thread timers, as the message loop sees them.
#include "device.h"

#include <algorithm>
#include <climits>

namespace host {

namespace {

struct Timer {
    HWND window;
    UINT_PTR id;
    int64_t period;
    TIMERPROC proc;
    int64_t due; // next deadline, advanced by whole periods so the ticks never drift
};

// The posted messages in the order they came: a ring of postedLimit, which starts at the
// beginning again whenever it is empty (a queue that keeps up touches one page of it).
MSG posted[postedLimit];
size_t postedFirst = 0;
size_t postedCount = 0;
bool quitPosted = false;
int quitCode = 0;
Timer timers[timerLimit]; // in the order they were set: of two due at once, the first ticks
size_t timerCount = 0;
UINT_PTR nextTimerId = 1;

OnReset forgetQueue([] {
    postedFirst = 0;
    postedCount = 0;
    quitPosted = false;
    quitCode = 0;
    timerCount = 0;
    nextTimerId = 1;
});

MSG& postedAt(size_t i) { return posted[(postedFirst + i) % postedLimit]; }

// Takes the message at `i` out of the queue, keeping the others in order: those before it move
// up a place when they are fewer (none for the first message), else those after it move down.
void takePosted(size_t i) {
    if (i < postedCount / 2) {
        for (; i > 0; --i) {
            postedAt(i) = postedAt(i - 1);
        }
        postedFirst = (postedFirst + 1) % postedLimit;
    } else {
        for (; i + 1 < postedCount; ++i) {
            postedAt(i) = postedAt(i + 1);
        }
    }
    if (--postedCount == 0) {
        postedFirst = 0;
    }
}

bool matches(const MSG& msg, HWND window, UINT low, UINT high) {
    if (window && msg.hwnd != window) {
        return false;
    }
    return (low == 0 && high == 0) || (msg.message >= low && msg.message <= high);
}

// Takes the earliest due timer as a WM_TIMER message; late ticks coalesce into one.
bool takeDueTimer(MSG& msg, int64_t now) {
    Timer* earliest = nullptr;
    for (size_t i = 0; i < timerCount; ++i) {
        Timer& timer = timers[i];
        if (timer.due <= now && (!earliest || timer.due < earliest->due)) {
            earliest = &timer;
        }
    }
    if (!earliest) {
        return false;
    }
    while (earliest->due <= now) {
        earliest->due += earliest->period;
    }
    msg = MSG{};
    msg.hwnd = earliest->window;
    msg.message = WM_TIMER;
    msg.wParam = earliest->id;
    msg.lParam = reinterpret_cast<LPARAM>(earliest->proc);
    ++stats().timerTicks;
    return true;
}

int64_t nextTimerDue() {
    int64_t due = INT64_MAX;
    for (size_t i = 0; i < timerCount; ++i) {
        due = std::min(due, timers[i].due);
    }
    return due;
}

// Constant-initialised, so a window system that installs its hooks before main() finds it ready.
WindowHooks windowHooks;

} // namespace

void setWindowHooks(const WindowHooks& hooks) { windowHooks = hooks; }

void injectKey(BYTE vk, BYTE scan, DWORD flags) {
    if (windowHooks.injectKey) {
        windowHooks.injectKey(vk, scan, flags);
    }
}

namespace {

bool nextPaintMessage(MSG& msg) { return windowHooks.nextPaint && windowHooks.nextPaint(msg); }
LRESULT deliverToWindow(const MSG& msg) { return windowHooks.deliver ? windowHooks.deliver(msg) : 0; }
// Ends the message loop's wait: something was posted meanwhile.
bool queueStirred(void*) { return postedCount > 0 || quitPosted; }

} // namespace

} // namespace host

using namespace host;

BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    while (true) {
        for (size_t i = 0; i < postedCount; ++i) {
            if (matches(postedAt(i), window, filterMin, filterMax)) {
                *msg = postedAt(i);
                takePosted(i);
                msg->time = GetTickCount();
                return msg->message != WM_QUIT;
            }
        }
        if (quitPosted) {
            quitPosted = false;
            *msg = MSG{};
            msg->message = WM_QUIT;
            msg->wParam = static_cast<WPARAM>(quitCode);
            msg->time = GetTickCount();
            return FALSE;
        }
        if (nextPaintMessage(*msg) && matches(*msg, window, filterMin, filterMax)) {
            msg->time = GetTickCount();
            return TRUE;
        }
        if (takeDueTimer(*msg, deviceTicks()) && matches(*msg, window, filterMin, filterMax)) {
            msg->time = GetTickCount();
            return TRUE;
        }
        waitUntil(nextTimerDue(), queueStirred, nullptr);
    }
}

BOOL TranslateMessage(const MSG* msg) {
    // Key messages of the simulated device carry their characters already: nothing to translate.
    return msg && (msg->message == WM_KEYDOWN);
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) {
        return 0;
    }
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    return msg->hwnd ? deliverToWindow(*msg) : 0;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (postedCount == postedLimit) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    postedAt(postedCount++) = msg;
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    quitPosted = true;
    quitCode = exitCode;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    int64_t period = elapse < 10 ? 10 : elapse; // the platform's shortest timer period
    if (window) {
        for (size_t i = 0; i < timerCount; ++i) {
            Timer& timer = timers[i];
            if (timer.window == window && timer.id == id) {
                timer.period = period;
                timer.proc = proc;
                timer.due = deviceTicks() + period;
                return id;
            }
        }
    }
    if (timerCount == timerLimit) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (!window) {
        id = nextTimerId++;
    }
    timers[timerCount++] = Timer{window, id, period, proc, deviceTicks() + period};
    return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    size_t kept = 0;
    for (size_t i = 0; i < timerCount; ++i) {
        if (timers[i].window != window || timers[i].id != id) {
            timers[kept++] = timers[i];
        }
    }
    bool killed = kept != timerCount;
    timerCount = kept;
    return killed;
}
