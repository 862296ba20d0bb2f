// clock_settings.cpp - fuzz target: the device clock's settings (POCKETPC_SPEED, POCKETPC_CLOCK text).
//
// Input: the text of a setting, read as both. What either accepts lies within the clock's limits,
// a clock started from it reads a time that formats and parses back to itself, and a refusal
// fits whatever room it is given.
#include "clocksettings.h"
#include "device.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

    // The same refusals into a buffer of any size (here exactly that size on the heap): cut,
    // terminated when there is room, never written past.
    size_t room = size % 17;
    char* small = static_cast<char*>(std::malloc(room ? room : 1));
    bool speedGood = host::parseClockSpeed(text.data(), text.size(), speed, small, room);
    bool startGood = host::parseClockStart(text.data(), text.size(), start, small, room);
    if (room > 0 && !(speedGood && startGood) && std::strlen(small) >= room) {
        std::abort();
    }
    std::free(small);
    return 0;
}
