// clocksettings.h - the device clock's settings (POCKETPC_SPEED, POCKETPC_CLOCK, the launcher's --speed) and their limits.
#pragma once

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

// "virtual", or a plain decimal number ("60", "0.5", "1e4") within [kMinSpeed, kMaxSpeed].
// On failure `error` says why, naming the text.
bool parseClockSpeed(std::string_view text, ClockSpeed& speed, std::string& error);

struct ClockStart {
    int64_t deviceMs = 0;    // device local time at the epoch
    bool hasEpoch = false;   // without "@EPOCH": at the program's start
    int64_t epochNs = 0;     // host Unix time, nanoseconds
};

// "YYYY-MM-DDTHH:MM[:SS[.mmm]][@EPOCH]", EPOCH in Unix seconds with at most nine decimals,
// within [0, kMaxEpochSeconds].
bool parseClockStart(std::string_view text, ClockStart& start, std::string& error);

} // namespace host
