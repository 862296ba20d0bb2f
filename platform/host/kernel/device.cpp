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
#include <string>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

std::string defaultRoot() {
    if (const char* root = std::getenv("POCKETPC_ROOT"); root && *root) {
        return root;
    }
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/pocketpc";
}

std::string& rootSlot() {
    static std::string root = defaultRoot();
    return root;
}

std::string& programSlot() {
    static std::string name = "program";
    return name;
}

std::vector<void (*)()>& resetHooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}

DWORD lastError = 0;
Stats counters;

OnReset forgetOwnState([] {
    lastError = 0;
    counters = Stats{};
});

} // namespace

const std::string& deviceRoot() { return rootSlot(); }
void setDeviceRoot(const std::string& root) {
    rootSlot() = root;
    forgetDeviceFolder();
}

const std::string& programName() { return programSlot(); }
void setProgramName(const std::string& name) { programSlot() = name; }

Stats& stats() { return counters; }

OnReset::OnReset(void (*forget)()) { resetHooks().push_back(forget); }

void resetDevice() {
    for (auto forget : resetHooks()) {
        forget();
    }
}

std::string narrow(LPCWSTR text) {
    std::string out;
    if (!text) {
        return out;
    }
    for (size_t i = 0; text[i]; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string widen(const std::string& text) {
    std::u16string out;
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
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

void journal(const std::string& event) {
    std::string line = formatLocalTime(deviceNow()) + ' ' + programName() + ' ' + event + '\n';
    // One write of a short line with O_APPEND lands whole, whoever else appends.
    int fd = openJournal();
    ssize_t written = fd < 0 ? -1 : ::write(fd, line.data(), line.size());
    int error = fd < 0 || written < 0 ? errno : ENOSPC;
    if (fd >= 0) {
        ::close(fd);
    }
    if (written != static_cast<ssize_t>(line.size())) {
        // The journal is the device's record of what happened: a line it lost is told.
        std::fprintf(stderr, "%s: journal.log not written (%s): %s", programName().c_str(),
                     std::strerror(error), line.c_str());
    }
}

// A setting the device cannot run with ends the program before it does anything.
[[noreturn]] void refuseSetting(const std::string& name, const std::string& why) {
    std::fprintf(stderr, "%s: %s=%s\n", programName().c_str(), name.c_str(), why.c_str());
    std::exit(2);
}

void startProcess(const char* argv0) {
    std::string name = argv0 ? argv0 : "program";
    if (auto slash = name.rfind('/'); slash != name.npos) {
        name = name.substr(slash + 1);
    }
    setProgramName(name);

    std::string error;
    ClockSpeed speed;
    if (const char* text = std::getenv("POCKETPC_SPEED"); text && *text) {
        if (!parseClockSpeed(text, speed, error)) {
            refuseSetting("POCKETPC_SPEED", error);
        }
    }
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t hostNow = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;

    ClockStart start;
    if (const char* text = std::getenv("POCKETPC_CLOCK"); text && *text) {
        if (!parseClockStart(text, start, error)) {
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
        if (!shared::join(join, error)) {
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
