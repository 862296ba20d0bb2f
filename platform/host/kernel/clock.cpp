// clock.cpp - the device clock (real or virtual), waits, outside events and Sleep/GetLocalTime.
#include "device.h"
#include "clocksettings.h"
#include "sharedclock.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

constexpr int64_t msPerDay = 86400000;

struct Event {
    int64_t when;
    uint64_t order;
    std::function<void()> action;
};

struct Source {
    int fd;
    std::function<void()> onReady;
};

// The last moment the device clock shows: 9999-12-31T23:59:59.999. It stops there.
constexpr int64_t lastDeviceMs = 253402300799999;

bool isVirtual = false; // the in-process virtual clock of tests
bool isShared = false;  // the device's virtual clock, shared with its other programs
int64_t virtualNowMs = 0;
int64_t realStartMs = 0;
int64_t realEpochNs = 0; // host Unix time at which the device clock read realStartMs
double speed = 1;
int64_t tickBase = 0;
uint64_t eventOrder = 0;
std::vector<Event> events; // kept sorted by (when, order)
std::vector<Source> sources;
std::function<int()> idleHook;

int64_t hostNowNs() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Device time at a host time on the real clock, rounded down to the millisecond.
int64_t deviceMsAt(int64_t hostNs) {
    long double elapsed = static_cast<long double>(hostNs - realEpochNs);
    long double at = realStartMs + std::floor(elapsed * speed / 1e6L);
    return at <= 0 ? 0 : at >= lastDeviceMs ? lastDeviceMs : static_cast<int64_t>(at);
}

// The first host time at which the real clock reads `deviceMs`; INT64_MAX when it never will
// (no deadline, past the clock's end, or beyond what host nanoseconds can count).
int64_t hostNsAt(int64_t deviceMs) {
    if (deviceMs > lastDeviceMs) {
        return INT64_MAX;
    }
    long double at = realEpochNs + std::ceil((deviceMs - realStartMs) * 1e6L / speed);
    return at >= 9e18L ? INT64_MAX : at <= 0 ? 0 : static_cast<int64_t>(at);
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

OnReset forgetEvents([] {
    events.clear();
    sources.clear();
});

// Runs the earliest outside event due by `limit`; false when there is none.
bool runDueEvent(int64_t limit) {
    if (events.empty() || events.front().when > limit) {
        return false;
    }
    Event event = std::move(events.front());
    events.erase(events.begin());
    if (isVirtual) {
        virtualNowMs = std::max(virtualNowMs, event.when);
    }
    event.action();
    return true;
}

// Polls the input sources until host time `untilNs` (INT64_MAX: no limit), and `wakeFd` too
// when given (drained, no callback). True when a source's callback ran.
bool pollSources(int64_t untilNs, int wakeFd = -1) {
    std::vector<pollfd> fds;
    for (const auto& source : sources) {
        fds.push_back({source.fd, POLLIN, 0});
    }
    if (wakeFd >= 0) {
        fds.push_back({wakeFd, POLLIN, 0});
    }
    struct timespec timeout {};
    if (untilNs != INT64_MAX) {
        int64_t left = std::max<int64_t>(untilNs - hostNowNs(), 0);
        timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
    }
    int ready = ::ppoll(fds.data(), fds.size(), untilNs == INT64_MAX ? nullptr : &timeout, nullptr);
    if (ready <= 0) {
        return false;
    }
    bool ran = false;
    for (const auto& fd : fds) {
        if (fd.fd == wakeFd && fd.revents) {
            uint64_t count = 0;
            ssize_t got = ::read(wakeFd, &count, sizeof count);
            (void)got;
            continue;
        }
        if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
            for (const auto& source : sources) {
                if (source.fd == fd.fd) {
                    auto onReady = source.onReady; // the callback may remove its source
                    onReady();
                    ran = true;
                    break;
                }
            }
        }
    }
    return ran;
}

} // namespace

int64_t deviceNow() {
    if (isShared) {
        return shared::now();
    }
    if (isVirtual) {
        return virtualNowMs;
    }
    return deviceMsAt(hostNowNs());
}

SYSTEMTIME toSystemTime(int64_t deviceMs) {
    using namespace std::chrono;
    int64_t days = floorDiv(deviceMs, msPerDay);
    int64_t inDay = deviceMs - days * msPerDay;
    year_month_day date{sys_days{std::chrono::days{days}}};
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(static_cast<int>(date.year()));
    st.wMonth = static_cast<WORD>(static_cast<unsigned>(date.month()));
    st.wDay = static_cast<WORD>(static_cast<unsigned>(date.day()));
    st.wDayOfWeek = static_cast<WORD>(((days + 4) % 7 + 7) % 7); // 1970-01-01 was a Thursday
    st.wHour = static_cast<WORD>(inDay / 3600000);
    st.wMinute = static_cast<WORD>(inDay / 60000 % 60);
    st.wSecond = static_cast<WORD>(inDay / 1000 % 60);
    st.wMilliseconds = static_cast<WORD>(inDay % 1000);
    return st;
}

bool parseLocalTime(const std::string& text, int64_t& deviceMs) {
    // Fixed columns, digits only: "YYYY-MM-DDTHH:MM", then ":SS", then ".mmm".
    static constexpr const char* form = "dddd-dd-ddTdd:dd:dd.ddd";
    size_t length = text.size();
    if (length != 16 && length != 19 && length != 23) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (form[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != form[i]) {
            return false;
        }
    }
    auto number = [&](size_t at, size_t count) {
        int value = 0;
        for (size_t i = 0; i < count; ++i) {
            value = value * 10 + (text[at + i] - '0');
        }
        return value;
    };
    int y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2),
        mi = number(14, 2);
    int s = length > 16 ? number(17, 2) : 0;
    int ms = length > 19 ? number(20, 3) : 0;
    using namespace std::chrono;
    year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok() || y < 1970 || h > 23 || mi > 59 || s > 59) {
        return false;
    }
    int64_t days = sys_days{date}.time_since_epoch().count();
    deviceMs = days * msPerDay + h * 3600000LL + mi * 60000LL + s * 1000LL + ms;
    return true;
}

std::string formatLocalTime(int64_t deviceMs) {
    SYSTEMTIME st = toSystemTime(deviceMs);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", st.wYear, st.wMonth,
                  st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    return text;
}

void useRealClock(int64_t startDeviceMs, int64_t hostEpochNs, double clockSpeed) {
    isVirtual = false;
    isShared = false;
    realStartMs = startDeviceMs;
    realEpochNs = hostEpochNs;
    speed = std::isfinite(clockSpeed) && clockSpeed >= kMinSpeed && clockSpeed <= kMaxSpeed
                ? clockSpeed
                : 1;
    // A fast clock needs its waits to end on time: the default timer slack (50 us) would be
    // seconds of device time.
    ::prctl(PR_SET_TIMERSLACK, speed > 1 ? 1 : 0);
    tickBase = deviceNow();
}

void useRealClock(int64_t startDeviceMs, double hostEpoch, double clockSpeed) {
    useRealClock(startDeviceMs, static_cast<int64_t>(std::llround(hostEpoch * 1e9)), clockSpeed);
}

double clockSpeed() { return isVirtual || isShared ? 0 : speed; }

void useSharedClock() {
    isVirtual = false;
    isShared = true;
    tickBase = shared::now();
}

void useVirtualClock(int64_t startDeviceMs) {
    isVirtual = true;
    isShared = false;
    virtualNowMs = startDeviceMs;
    tickBase = startDeviceMs;
}

bool virtualClock() { return isVirtual || isShared; }

void schedule(int64_t deviceMs, std::function<void()> action) {
    Event event{deviceMs, eventOrder++, std::move(action)};
    auto place = std::upper_bound(events.begin(), events.end(), event, [](auto& a, auto& b) {
        return a.when != b.when ? a.when < b.when : a.order < b.order;
    });
    events.insert(place, std::move(event));
}

void addInputSource(int fd, std::function<void()> onReady) {
    removeInputSource(fd);
    sources.push_back({fd, std::move(onReady)});
}

void removeInputSource(int fd) {
    std::erase_if(sources, [fd](const Source& s) { return s.fd == fd; });
}

void setIdleHook(std::function<int()> hook) { idleHook = std::move(hook); }

void waitUntil(int64_t deadline, const std::function<bool()>& wakeEarly) {
    ++stats().wakeups;
    if (isShared) {
        // Every program waits without a timeout: the last one to wait moves the clock. Only
        // the master (the launcher) watches its input sources meanwhile.
        if (shared::beginWait(deadline)) {
            return;
        }
        if (!shared::isMaster()) {
            shared::block();
            return;
        }
        while (!shared::due()) {
            if (pollSources(INT64_MAX, shared::masterWakeFd()) && wakeEarly && wakeEarly()) {
                shared::withdraw();
                return;
            }
        }
        return;
    }
    if (isVirtual) {
        while (runDueEvent(deadline)) {
            if (wakeEarly && wakeEarly()) {
                return;
            }
        }
        if (deadline == INT64_MAX) {
            // Nothing can ever happen again: the program would hang on a real device.
            std::fprintf(stderr, "virtual clock: the thread waits with nothing left to happen\n");
            std::abort();
        }
        virtualNowMs = std::max(virtualNowMs, deadline);
        return;
    }
    while (true) {
        int64_t now = deviceNow();
        while (runDueEvent(now)) {
            if (wakeEarly && wakeEarly()) {
                return;
            }
        }
        if (now >= deadline) {
            return;
        }
        int64_t until = deadline;
        if (!events.empty()) {
            until = std::min(until, events.front().when);
        }
        // The host time the deadline falls on, to the nanosecond; the loop reads the device
        // clock again on every wake, so a wake a little early only waits the rest.
        int64_t untilNs = hostNsAt(until);
        if (int limit = idleHook ? idleHook() : -1; limit >= 0) {
            untilNs = std::min(untilNs, hostNowNs() + limit * int64_t{1'000'000});
        }
        if (pollSources(untilNs) && wakeEarly && wakeEarly()) {
            return;
        }
    }
}

} // namespace host

void GetLocalTime(LPSYSTEMTIME time) {
    if (time) {
        *time = host::toSystemTime(host::deviceNow());
    }
}

DWORD GetTickCount() { return static_cast<DWORD>(host::deviceNow() - host::tickBase); }

void Sleep(DWORD milliseconds) { host::waitUntil(host::deviceNow() + milliseconds); }
