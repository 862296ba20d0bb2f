// clock.cpp - the device clock (real or virtual), waits, outside events and Sleep/GetLocalTime.
#include "device.h"
#include "clocksettings.h"
#include "sharedclock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace host {

namespace {

constexpr int64_t msPerDay = 86400000;

struct Event {
    int64_t when;
    Callback action;
    void* context;
    Release release;
};

struct Source {
    int fd;
    Callback onReady;
    void* context;
    Release release;
};

// The last moment the device clock shows: 9999-12-31T23:59:59.999. It stops there.
constexpr int64_t lastDeviceMs = 253402300799999;

bool isVirtual = false; // the in-process virtual clock of tests
bool isShared = false;  // the device's virtual clock, shared with its other programs
int64_t virtualNowMs = 0;
int64_t realStartMs = 0;
int64_t realEpochNs = 0; // host Unix time at which the device clock read realStartMs
int64_t monoEpochNs = 0; // the host's monotonic time of that moment: the deadlines' base
double speed = 1;
int64_t tickBase = 0;
Event events[maxScheduled]; // sorted by time; events of one time in the order they came
size_t eventCount = 0;
Source sources[maxInputSources];
size_t sourceCount = 0;
int64_t wallStepNs = 0; // a step of the host's wall clock that tests make
int (*idleHook)(void*) = nullptr;
void* idleContext = nullptr;
Release idleRelease = nullptr;

// The source callbacks running now, innermost first (a callback may wait, and so run others).
// A source removed while its callback runs is released once the outermost of its calls returns.
struct Call {
    int fd;
    void* context;
    Release release;
    bool removed;
    Call* outer;
};
Call* calls = nullptr;

void release(Release release, void* context) {
    if (release) {
        release(context);
    }
}

// Takes the source at `index` out of the table; its context is released now, or after its
// callback when it is running.
void dropSource(size_t index) {
    Source source = sources[index];
    for (size_t i = index + 1; i < sourceCount; ++i) {
        sources[i - 1] = sources[i];
    }
    --sourceCount;
    bool running = false;
    for (Call* call = calls; call; call = call->outer) {
        if (call->fd == source.fd && call->context == source.context) {
            call->removed = true;
            call->release = source.release;
            running = true;
        }
    }
    if (!running) {
        release(source.release, source.context);
    }
}

void runSource(const Source& source) {
    Call call{source.fd, source.context, source.release, false, calls};
    calls = &call;
    source.onReady(source.context);
    calls = call.outer;
    if (!call.removed) {
        return;
    }
    for (Call* outer = calls; outer; outer = outer->outer) {
        if (outer->fd == call.fd && outer->context == call.context) {
            return; // an outer call of the same source releases it
        }
    }
    release(call.release, call.context);
}

int64_t hostNs(clockid_t clock) {
    struct timespec ts {};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The host's wall clock, which the device's local time follows (a host clock step moves it); its
// monotonic clock (hostMonoNs, below) is the one every wait is measured on.
int64_t hostWallNs() { return hostNs(CLOCK_REALTIME); }

// Device time on the real clock at a host time counted from `epochNs`, the host time at which the
// device clock read realStartMs; rounded down to the millisecond.
int64_t deviceMsAt(int64_t hostNs, int64_t epochNs) {
    long double elapsed = static_cast<long double>(hostNs - epochNs);
    long double at = realStartMs + std::floor(elapsed * speed / 1e6L);
    return at <= 0 ? 0 : at >= lastDeviceMs ? lastDeviceMs : static_cast<int64_t>(at);
}

// The first host monotonic time at which the real clock's count of deadlines reads `deviceMs`;
// INT64_MAX when it never will (no deadline, past the clock's end, or beyond what host
// nanoseconds can count).
int64_t hostNsAt(int64_t deviceMs) {
    if (deviceMs > lastDeviceMs) {
        return INT64_MAX;
    }
    long double at = monoEpochNs + std::ceil((deviceMs - realStartMs) * 1e6L / speed);
    return at >= 9e18L ? INT64_MAX : at <= 0 ? 0 : static_cast<int64_t>(at);
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back: eras of 400
// years (146097 days) that begin on a 1 March, so the leap day ends each year of an era.
int64_t daysFromDate(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    int64_t era = floorDiv(year, 400);
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void dateFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    int64_t era = floorDiv(days, 146097);
    int64_t dayOfEra = days - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t shifted = (5 * dayOfYear + 2) / 153; // months from March
    day = static_cast<unsigned>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    month = static_cast<unsigned>(shifted < 10 ? shifted + 3 : shifted - 9);
    year = yearOfEra + era * 400 + (month <= 2);
}

unsigned daysInMonth(int64_t year, unsigned month) {
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : days[month - 1];
}

OnReset forgetEvents([] {
    wallStepNs = 0;
    // One at a time: releasing a callable may run code that schedules or removes others.
    while (eventCount > 0) {
        Event event = events[--eventCount];
        release(event.release, event.context);
    }
    while (sourceCount > 0) {
        dropSource(sourceCount - 1);
    }
});

// Runs the earliest outside event due by `limit`; false when there is none.
bool runDueEvent(int64_t limit) {
    if (eventCount == 0 || events[0].when > limit) {
        return false;
    }
    Event event = events[0];
    for (size_t i = 1; i < eventCount; ++i) {
        events[i - 1] = events[i];
    }
    --eventCount;
    if (isVirtual) {
        virtualNowMs = std::max(virtualNowMs, event.when);
    }
    event.action(event.context);
    release(event.release, event.context);
    return true;
}

// Polls the input sources until host time `untilNs` (INT64_MAX: no limit), and `wakeFd` too
// when given (drained, no callback). True when a source's callback ran.
bool pollSources(int64_t untilNs, int wakeFd = -1) {
    pollfd fds[maxInputSources + 1];
    nfds_t count = 0;
    for (size_t i = 0; i < sourceCount; ++i) {
        fds[count++] = {sources[i].fd, POLLIN, 0};
    }
    if (wakeFd >= 0) {
        fds[count++] = {wakeFd, POLLIN, 0};
    }
    struct timespec timeout {};
    if (untilNs != INT64_MAX) {
        int64_t left = std::max<int64_t>(untilNs - hostMonoNs(), 0);
        timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
    }
    int ready = ::ppoll(fds, count, untilNs == INT64_MAX ? nullptr : &timeout, nullptr);
    if (ready <= 0) {
        return false;
    }
    bool ran = false;
    for (nfds_t f = 0; f < count; ++f) {
        const pollfd& fd = fds[f];
        if (fd.fd == wakeFd && fd.revents) {
            uint64_t wakes = 0;
            ssize_t got = ::read(wakeFd, &wakes, sizeof wakes);
            (void)got;
            continue;
        }
        if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
            // Looked up again: an earlier callback may have removed or replaced the source.
            for (size_t i = 0; i < sourceCount; ++i) {
                if (sources[i].fd == fd.fd) {
                    Source source = sources[i]; // the callback may remove its source
                    runSource(source);
                    ran = true;
                    break;
                }
            }
        }
    }
    return ran;
}

} // namespace

int64_t hostMonoNs() { return hostNs(CLOCK_MONOTONIC); }

int64_t deviceNow() {
    if (isShared) {
        return shared::now();
    }
    if (isVirtual) {
        return virtualNowMs;
    }
    return deviceMsAt(hostWallNs() + wallStepNs, realEpochNs);
}

int64_t deviceTicks() {
    if (isShared) {
        return shared::now();
    }
    if (isVirtual) {
        return virtualNowMs;
    }
    return deviceMsAt(hostMonoNs(), monoEpochNs);
}

void stepHostWallClock(int64_t ns) { wallStepNs += ns; }

SYSTEMTIME toSystemTime(int64_t deviceMs) {
    int64_t days = floorDiv(deviceMs, msPerDay);
    int64_t inDay = deviceMs - days * msPerDay;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    dateFromDays(days, year, month, day);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wDayOfWeek = static_cast<WORD>(((days + 4) % 7 + 7) % 7); // 1970-01-01 was a Thursday
    st.wHour = static_cast<WORD>(inDay / 3600000);
    st.wMinute = static_cast<WORD>(inDay / 60000 % 60);
    st.wSecond = static_cast<WORD>(inDay / 1000 % 60);
    st.wMilliseconds = static_cast<WORD>(inDay % 1000);
    return st;
}

bool parseLocalTime(const char* text, size_t length, int64_t& deviceMs) {
    // Fixed columns, digits only: "YYYY-MM-DDTHH:MM", then ":SS", then ".mmm".
    constexpr const char* form = "dddd-dd-ddTdd:dd:dd.ddd";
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
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > static_cast<int>(daysInMonth(y, mo)) ||
        h > 23 || mi > 59 || s > 59) {
        return false;
    }
    int64_t days = daysFromDate(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    deviceMs = days * msPerDay + h * 3600000LL + mi * 60000LL + s * 1000LL + ms;
    return true;
}

void formatLocalTime(int64_t deviceMs, char (&text)[localTimeSize]) {
    // Every field within its width for the clock's years (1970 to 9999); a later year is cut.
    SYSTEMTIME st = toSystemTime(deviceMs);
    char full[64];
    std::snprintf(full, sizeof full, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", st.wYear, st.wMonth,
                  st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    std::memcpy(text, full, localTimeSize - 1);
    text[localTimeSize - 1] = 0;
}

void useRealClock(int64_t startDeviceMs, int64_t hostEpochNs, double clockSpeed) {
    isVirtual = false;
    isShared = false;
    realStartMs = startDeviceMs;
    realEpochNs = hostEpochNs;
    monoEpochNs = hostEpochNs - (hostWallNs() + wallStepNs - hostMonoNs());
    speed = std::isfinite(clockSpeed) && clockSpeed >= kMinSpeed && clockSpeed <= kMaxSpeed
                ? clockSpeed
                : 1;
    // A fast clock needs its waits to end on time: the default timer slack (50 us) would be
    // seconds of device time.
    ::prctl(PR_SET_TIMERSLACK, speed > 1 ? 1 : 0);
    tickBase = deviceTicks();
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

bool schedule(int64_t deviceMs, Callback action, void* context, Release releaseContext) {
    if (eventCount == maxScheduled) {
        release(releaseContext, context);
        return false;
    }
    // After every event of the same time: they run in the order they were scheduled.
    Event* place = std::upper_bound(events, events + eventCount, deviceMs,
                                    [](int64_t when, const Event& e) { return when < e.when; });
    for (Event* e = events + eventCount; e > place; --e) {
        *e = *(e - 1);
    }
    *place = Event{deviceMs, action, context, releaseContext};
    ++eventCount;
    return true;
}

bool addInputSource(int fd, Callback onReady, void* context, Release releaseContext) {
    removeInputSource(fd);
    if (sourceCount == maxInputSources) {
        release(releaseContext, context);
        return false;
    }
    sources[sourceCount++] = Source{fd, onReady, context, releaseContext};
    return true;
}

void removeInputSource(int fd) {
    for (size_t i = sourceCount; i-- > 0;) {
        if (sources[i].fd == fd) {
            dropSource(i);
        }
    }
}

void setIdleHook(int (*hook)(void*), void* context, Release releaseContext) {
    Release previous = idleRelease;
    void* previousContext = idleContext;
    idleHook = hook;
    idleContext = context;
    idleRelease = releaseContext;
    release(previous, previousContext);
}

void waitUntil(int64_t deadline, bool (*wakeEarly)(void*), void* context) {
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
            if (pollSources(INT64_MAX, shared::masterWakeFd()) && wakeEarly && wakeEarly(context)) {
                shared::withdraw();
                return;
            }
        }
        return;
    }
    if (isVirtual) {
        while (runDueEvent(deadline)) {
            if (wakeEarly && wakeEarly(context)) {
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
        int64_t now = deviceTicks();
        while (runDueEvent(now)) {
            if (wakeEarly && wakeEarly(context)) {
                return;
            }
        }
        if (now >= deadline) {
            return;
        }
        int64_t until = deadline;
        if (eventCount > 0) {
            until = std::min(until, events[0].when);
        }
        // The host time the deadline falls on, to the nanosecond; the loop reads the device
        // clock again on every wake, so a wake a little early only waits the rest.
        int64_t untilNs = hostNsAt(until);
        if (int limit = idleHook ? idleHook(idleContext) : -1; limit >= 0) {
            untilNs = std::min(untilNs, hostMonoNs() + limit * int64_t{1'000'000});
        }
        if (pollSources(untilNs) && wakeEarly && wakeEarly(context)) {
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

DWORD GetTickCount() { return static_cast<DWORD>(host::deviceTicks() - host::tickBase); }

void Sleep(DWORD milliseconds) { host::waitUntil(host::deviceTicks() + milliseconds); }
