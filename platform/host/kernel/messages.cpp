// messages.cpp - the thread's message queue, WM_QUIT and thread timers, as the message loop sees them.
#include "device.h"

#include <climits>
#include <deque>
#include <vector>

namespace host {

namespace {

struct Timer {
    HWND window;
    UINT_PTR id;
    int64_t period;
    TIMERPROC proc;
    int64_t due; // next deadline, advanced by whole periods so the ticks never drift
};

std::deque<MSG> posted;
bool quitPosted = false;
int quitCode = 0;
std::vector<Timer> timers;
UINT_PTR nextTimerId = 1;

OnReset forgetQueue([] {
    posted.clear();
    quitPosted = false;
    quitCode = 0;
    timers.clear();
    nextTimerId = 1;
});

bool matches(const MSG& msg, HWND window, UINT low, UINT high) {
    if (window && msg.hwnd != window) {
        return false;
    }
    return (low == 0 && high == 0) || (msg.message >= low && msg.message <= high);
}

// Takes the earliest due timer as a WM_TIMER message; late ticks coalesce into one.
bool takeDueTimer(MSG& msg, int64_t now) {
    Timer* earliest = nullptr;
    for (auto& timer : timers) {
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
    for (const auto& timer : timers) {
        due = std::min(due, timer.due);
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

} // namespace

} // namespace host

using namespace host;

BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    while (true) {
        for (auto it = posted.begin(); it != posted.end(); ++it) {
            if (matches(*it, window, filterMin, filterMax)) {
                *msg = *it;
                posted.erase(it);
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
        if (takeDueTimer(*msg, deviceNow()) && matches(*msg, window, filterMin, filterMax)) {
            msg->time = GetTickCount();
            return TRUE;
        }
        waitUntil(nextTimerDue(), [] { return !posted.empty() || quitPosted; });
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
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    posted.push_back(msg);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    quitPosted = true;
    quitCode = exitCode;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    int64_t period = elapse < 10 ? 10 : elapse; // the platform's shortest timer period
    if (window) {
        for (auto& timer : timers) {
            if (timer.window == window && timer.id == id) {
                timer.period = period;
                timer.proc = proc;
                timer.due = deviceNow() + period;
                return id;
            }
        }
    } else {
        id = nextTimerId++;
    }
    timers.push_back({window, id, period, proc, deviceNow() + period});
    return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    auto before = timers.size();
    std::erase_if(timers, [&](const Timer& t) { return t.window == window && t.id == id; });
    return timers.size() != before;
}
