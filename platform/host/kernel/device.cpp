// device.cpp - the simulated device's folder, the running program, its journal and last error.
#include "device.h"
#include "clocksettings.h"
#include "sharedclock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <algorithm>
#include <unistd.h>

namespace host {

namespace {

HostPath root;
bool rootRead = false;
ProgramName program("program");

// The root a process starts with: $POCKETPC_ROOT, or the folder in the user's home. One too long
// for a host path is no root, rather than a shorter path that names another folder.
void setRoot(std::string_view first, std::string_view second) {
    root.clear();
    root += first;
    root += second;
    if (root.cut) {
        root.clear();
    }
    rootRead = true;
}

constexpr size_t maxResetHooks = 64;
void (*resetHooks[maxResetHooks])() = {};
size_t resetHookCount = 0;

DWORD lastError = 0;
Stats counters;

OnReset forgetOwnState([] {
    lastError = 0;
    counters = Stats{};
});

} // namespace

const HostPath& deviceRoot() {
    if (!rootRead) {
        if (const char* given = std::getenv("POCKETPC_ROOT"); given && *given) {
            setRoot(given, "");
        } else {
            const char* home = std::getenv("HOME");
            setRoot(home && *home ? home : ".", "/.local/share/pocketpc");
        }
    }
    return root;
}

void setDeviceRoot(std::string_view path) {
    setRoot(path, "");
    forgetDeviceFolder();
}

const ProgramName& programName() { return program; }

bool processStopped(int32_t pid, int32_t* parent) {
    if (pid <= 0) {
        return false;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[512];
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) {
        return false;
    }
    text[got] = 0;
    // "pid (name) S ppid ...": the name may hold anything, the state follows its last ')'.
    const char* close = std::strrchr(text, ')');
    if (!close || close[1] != ' ' || close[2] == 0 || close[3] != ' ') {
        return false;
    }
    if (parent) {
        *parent = static_cast<int32_t>(std::strtol(close + 4, nullptr, 10));
    }
    return close[2] == 'T' || close[2] == 't';
}
void setProgramName(std::string_view name) {
    program.clear();
    program += name;
}

Stats& stats() { return counters; }

// Every hook is a module's static object, made before main: a fixed table holds them all.
OnReset::OnReset(void (*forget)()) {
    if (resetHookCount < maxResetHooks) {
        resetHooks[resetHookCount++] = forget;
    } else {
        std::abort(); // a module was added without room for its hook: a build fault
    }
}

void resetDevice() {
    for (size_t i = 0; i < resetHookCount; ++i) {
        resetHooks[i]();
    }
}

namespace {

// The UTF-8 bytes of one code point into `into` (room for 4); how many.
size_t utf8Of(uint32_t c, char* into) {
    if (c < 0x80) {
        into[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        into[0] = static_cast<char>(0xC0 | (c >> 6));
        into[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        into[0] = static_cast<char>(0xE0 | (c >> 12));
        into[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        into[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    into[0] = static_cast<char>(0xF0 | (c >> 18));
    into[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    into[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    into[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

} // namespace

size_t narrowInto(LPCWSTR text, char* out, size_t capacity) {
    size_t needed = 0;
    size_t written = 0;
    bool full = false; // a character did not fit: nothing after it is written
    for (size_t i = 0; text && text[i]; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        char bytes[4];
        size_t n = utf8Of(c, bytes);
        if (!full && written + n < capacity) {
            std::memcpy(out + written, bytes, n);
            written += n;
        } else {
            full = true;
        }
        needed += n;
    }
    if (capacity > 0) {
        out[written] = '\0';
    }
    return needed;
}

size_t widenInto(std::string_view text, char16_t* out, size_t capacity) {
    size_t needed = 0;
    size_t written = 0;
    bool full = false;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c = b;
        size_t extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (b >= 0x80 && extra == 0) {
            c = 0xFFFD; // stray continuation byte
        } else if (extra) {
            c = b & (0x3F >> extra);
        }
        ++i;
        for (size_t k = 0; k < extra; ++k, ++i) {
            if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        char16_t units[2];
        size_t n = 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            units[0] = static_cast<char16_t>(0xD800 + (c >> 10));
            units[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            n = 2;
        } else {
            units[0] = static_cast<char16_t>(c);
        }
        if (!full && written + n < capacity) {
            std::memcpy(out + written, units, n * sizeof(char16_t));
            written += n;
        } else {
            full = true;
        }
        needed += n;
    }
    if (capacity > 0) {
        out[written] = u'\0';
    }
    return needed;
}

void journal(std::string_view event) {
    char line[1024];
    char when[localTimeSize];
    formatLocalTime(deviceNow(), when);
    int length = std::snprintf(line, sizeof line - 1, "%s %s %.*s", when, programName().c_str(),
                               static_cast<int>(event.size()), event.data());
    size_t size = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof line - 2);
    line[size++] = '\n';
    // One write of a short line with O_APPEND lands whole, whoever else appends.
    int fd = openJournal();
    ssize_t written = fd < 0 ? -1 : ::write(fd, line, size);
    int error = fd < 0 || written < 0 ? errno : ENOSPC;
    if (fd >= 0) {
        ::close(fd);
    }
    if (written != static_cast<ssize_t>(size)) {
        // The journal is the device's record of what happened: a line it lost is told.
        std::fprintf(stderr, "%s: journal.log not written (%s): %.*s", programName().c_str(),
                     std::strerror(error), static_cast<int>(size), line);
    }
}

// A setting the device cannot run with ends the program before it does anything.
[[noreturn]] void refuseSetting(const char* name, std::string_view why) {
    std::fprintf(stderr, "%s: %s=%.*s\n", programName().c_str(), name, static_cast<int>(why.size()),
                 why.data());
    std::exit(2);
}

void startProcess(const char* argv0) {
    const char* name = argv0 ? argv0 : "program";
    if (const char* slash = std::strrchr(name, '/')) {
        name = slash + 1;
    }
    setProgramName(name);

    char error[settingErrorSize];
    ClockSpeed speed;
    if (const char* text = std::getenv("POCKETPC_SPEED"); text && *text) {
        if (!parseClockSpeed(text, speed, error, sizeof error)) {
            refuseSetting("POCKETPC_SPEED", error);
        }
    }
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t hostNow = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;

    ClockStart start;
    if (const char* text = std::getenv("POCKETPC_CLOCK"); text && *text) {
        if (!parseClockStart(text, start, error, sizeof error)) {
            refuseSetting("POCKETPC_CLOCK", error);
        }
    } else {
        time_t now = ts.tv_sec;
        struct tm local {};
        localtime_r(&now, &local);
        start.deviceMs = (static_cast<int64_t>(now) + local.tm_gmtoff) * 1000 + ts.tv_nsec / 1000000;
    }
    if (speed.isVirtual) {
        // The device's clock master started this program and keeps its time.
        const char* join = std::getenv("POCKETPC_VCLOCK");
        if (!join || !*join) {
            refuseSetting("POCKETPC_SPEED", "virtual: not started by a device that keeps a virtual clock");
        }
        if (!shared::join(join, error, sizeof error)) {
            refuseSetting("POCKETPC_VCLOCK", error);
        }
        useSharedClock();
        return;
    }
    useRealClock(start.deviceMs, start.hasEpoch ? start.epochNs : hostNow, speed.factor);
}

} // namespace host

DWORD GetLastError() { return host::lastError; }
void SetLastError(DWORD error) { host::lastError = error; }

// The program's own image; the window system finds the resources linked into it by this handle.
HINSTANCE host::programInstance() {
    static char image;
    return reinterpret_cast<HINSTANCE>(&image);
}
