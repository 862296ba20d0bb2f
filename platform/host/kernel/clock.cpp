// clock.cpp - the device clock (real or virtual), waits, outside events and Sleep/GetLocalTime.
#include "device.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <poll.h>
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

bool isVirtual = false;
int64_t virtualNowMs = 0;
int64_t realStartMs = 0;
double realEpoch = 0;
double speed = 1;
int64_t tickBase = 0;
uint64_t eventOrder = 0;
std::vector<Event> events; // kept sorted by (when, order)
std::vector<Source> sources;
std::function<int()> idleHook;

double hostSeconds() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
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

// Polls the input sources for at most `timeoutMs` host milliseconds (-1: no limit).
bool pollSources(int timeoutMs) {
    std::vector<pollfd> fds;
    for (const auto& source : sources) {
        fds.push_back({source.fd, POLLIN, 0});
    }
    int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready <= 0) {
        return false;
    }
    bool ran = false;
    for (const auto& fd : fds) {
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
    if (isVirtual) {
        return virtualNowMs;
    }
    return realStartMs + static_cast<int64_t>(std::floor((hostSeconds() - realEpoch) * 1000 * speed));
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
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &y, &mo, &d, &h, &mi, &used) != 5 ||
        used != 16) {
        return false;
    }
    std::string rest = text.substr(used);
    if (!rest.empty()) {
        int more = 0;
        if (std::sscanf(rest.c_str(), ":%2d%n", &s, &more) != 1 || more != 3) {
            return false;
        }
        rest = rest.substr(more);
        if (!rest.empty()) {
            if (std::sscanf(rest.c_str(), ".%3d%n", &ms, &more) != 1 || more != 4 ||
                rest.size() != 4) {
                return false;
            }
        }
    }
    using namespace std::chrono;
    year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok() || y < 1970 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0 ||
        ms < 0) {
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

void useRealClock(int64_t startDeviceMs, double hostEpoch, double clockSpeed) {
    isVirtual = false;
    realStartMs = startDeviceMs;
    realEpoch = hostEpoch;
    speed = clockSpeed > 0 ? clockSpeed : 1;
    tickBase = deviceNow();
}

double clockSpeed() { return isVirtual ? 0 : speed; }

void useVirtualClock(int64_t startDeviceMs) {
    isVirtual = true;
    virtualNowMs = startDeviceMs;
    tickBase = startDeviceMs;
}

bool virtualClock() { return isVirtual; }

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
        int timeout = -1;
        if (until != INT64_MAX) {
            double hostMs = std::ceil((until - now) / speed);
            timeout = static_cast<int>(std::min(hostMs, 1000.0 * 60 * 60));
        }
        if (int limit = idleHook ? idleHook() : -1; limit >= 0 && (timeout < 0 || limit < timeout)) {
            timeout = limit;
        }
        if (pollSources(timeout) && wakeEarly && wakeEarly()) {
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
