// clocksettings.h - the device clock's settings (POCKETPC_SPEED, POCKETPC_CLOCK, the launcher's --speed) and their limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The device clock runs between a thousandth of the host's pace and kMaxSpeed times faster. The
// upper limit is where a device minute still lasts several host milliseconds, so a busy host
// does not make a minute timer come a whole period late (late ticks merge, as on the device).
constexpr double kMinSpeed = 0.001;
constexpr double kMaxSpeed = 10000;
// The host time a clock setting may name (Unix seconds): up to 2223, so host nanoseconds fit.
constexpr int64_t kMaxEpochSeconds = 8'000'000'000;

struct ClockSpeed {
    bool isVirtual = false; // "virtual": device time moves only when every program waits
    double factor = 1;
};

// Room for what a refused setting is told with: the setting (its first 64 characters, others
// than printable ASCII as '?') and why.
constexpr size_t settingErrorSize = 192;

// "virtual", or a plain decimal number ("60", "0.5", "1e4") within [kMinSpeed, kMaxSpeed].
// On failure `error` says why, naming the text (cut to `errorSize`, NUL included).
bool parseClockSpeed(const char* text, size_t length, ClockSpeed& speed, char* error,
                     size_t errorSize);

struct ClockStart {
    int64_t deviceMs = 0;    // device local time at the epoch
    bool hasEpoch = false;   // without "@EPOCH": at the program's start
    int64_t epochNs = 0;     // host Unix time, nanoseconds
};

// "YYYY-MM-DDTHH:MM[:SS[.mmm]][@EPOCH]", EPOCH in Unix seconds with at most nine decimals,
// within [0, kMaxEpochSeconds].
bool parseClockStart(const char* text, size_t length, ClockStart& start, char* error,
                     size_t errorSize);

// A setting as a refusal shows it: its first 64 characters, others than printable ASCII as '?',
// "..." when it goes on. Cut to `size`, NUL included.
void showSetting(const char* text, size_t length, char* out, size_t size);

// The same over a string_view, and for callers that keep their texts in strings.
inline bool parseClockSpeed(std::string_view text, ClockSpeed& speed, char* error,
                            size_t errorSize) {
    return parseClockSpeed(text.data(), text.size(), speed, error, errorSize);
}
inline bool parseClockStart(std::string_view text, ClockStart& start, char* error,
                            size_t errorSize) {
    return parseClockStart(text.data(), text.size(), start, error, errorSize);
}
inline bool parseClockSpeed(std::string_view text, ClockSpeed& speed, std::string& error) {
    char why[settingErrorSize] = "";
    bool good = parseClockSpeed(text.data(), text.size(), speed, why, sizeof why);
    if (!good) {
        error = why;
    }
    return good;
}
inline bool parseClockStart(std::string_view text, ClockStart& start, std::string& error) {
    char why[settingErrorSize] = "";
    bool good = parseClockStart(text.data(), text.size(), start, why, sizeof why);
    if (!good) {
        error = why;
    }
    return good;
}

} // namespace host
