// clock_settings.cpp - fuzz target: the device clock's settings (POCKETPC_SPEED, POCKETPC_CLOCK text).
//
// Input: the text of a setting, read as both. What either accepts lies within the clock's limits,
// and a clock started from it reads a time that formats and parses back to itself.
#include "clocksettings.h"
#include "device.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;

    host::ClockSpeed speed;
    if (host::parseClockSpeed(text, speed, error)) {
        if (!speed.isVirtual && !(speed.factor >= host::kMinSpeed && speed.factor <= host::kMaxSpeed)) {
            std::abort();
        }
    } else if (error.empty()) {
        std::abort(); // a refusal says why
    }

    host::ClockStart start;
    error.clear();
    if (host::parseClockStart(text, start, error)) {
        if (start.deviceMs < 0 || start.epochNs < 0 ||
            start.epochNs >= (host::kMaxEpochSeconds + 1) * 1'000'000'000) {
            std::abort();
        }
        double factor = speed.isVirtual || speed.factor == 0 ? host::kMaxSpeed : speed.factor;
        host::useRealClock(start.deviceMs, start.epochNs, factor);
        int64_t now = host::deviceNow();
        int64_t back = -1;
        if (!host::parseLocalTime(host::formatLocalTime(now), back) || back != now) {
            std::abort();
        }
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
