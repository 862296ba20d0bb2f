// clocksettings.cpp - reads the device clock's settings strictly and keeps them within their limits.
#include "clocksettings.h"

#include "device.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at`; returns how many.
size_t digits(std::string_view text, size_t at) {
    size_t n = 0;
    while (at + n < text.size() && isDigit(text[at + n])) {
        ++n;
    }
    return n;
}

// A plain decimal number: digits, an optional fraction, an optional exponent. No sign, no
// spaces, no "inf", "nan" or hexadecimal, which strtod alone would take.
bool plainNumber(std::string_view text) {
    size_t at = digits(text, 0);
    if (at == 0) {
        return false;
    }
    if (at < text.size() && text[at] == '.') {
        size_t fraction = digits(text, at + 1);
        if (fraction == 0) {
            return false;
        }
        at += 1 + fraction;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        size_t exponent = digits(text, at);
        if (exponent == 0 || exponent > 4) {
            return false;
        }
        at += exponent;
    }
    return at == text.size();
}

std::string shown(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 64)) {
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text.size() > 64 ? out + "..." : out;
}

} // namespace

bool parseClockSpeed(std::string_view text, ClockSpeed& speed, std::string& error) {
    if (text == "virtual") {
        speed = ClockSpeed{true, 0};
        return true;
    }
    double value = 0;
    if (plainNumber(text)) {
        std::string copy(text);
        errno = 0;
        value = std::strtod(copy.c_str(), nullptr);
        if (errno == ERANGE) {
            value = 0;
        }
    }
    if (!std::isfinite(value) || value < kMinSpeed || value > kMaxSpeed) {
        char limits[96];
        std::snprintf(limits, sizeof limits, "not \"virtual\" or a number from %g to %g", kMinSpeed,
                      kMaxSpeed);
        error = shown(text) + ": " + limits;
        return false;
    }
    speed = ClockSpeed{false, value};
    return true;
}

bool parseClockStart(std::string_view text, ClockStart& start, std::string& error) {
    std::string_view when = text, epoch;
    bool hasEpoch = false;
    if (auto at = text.find('@'); at != text.npos) {
        when = text.substr(0, at);
        epoch = text.substr(at + 1);
        hasEpoch = true;
    }
    ClockStart out;
    if (!parseLocalTime(std::string(when), out.deviceMs)) {
        error = shown(text) + ": not a time of the form YYYY-MM-DDTHH:MM[:SS[.mmm]][@EPOCH]";
        return false;
    }
    if (hasEpoch) {
        // Unix seconds, read exactly: integer digits, then at most nine decimals.
        size_t whole = digits(epoch, 0);
        size_t fraction = 0;
        bool good = whole > 0 && whole <= 10;
        if (good && whole < epoch.size()) {
            fraction = digits(epoch, whole + 1);
            good = epoch[whole] == '.' && fraction > 0 && fraction <= 9 &&
                   whole + 1 + fraction == epoch.size();
        }
        int64_t seconds = 0, nanos = 0;
        for (size_t i = 0; good && i < whole; ++i) {
            seconds = seconds * 10 + (epoch[i] - '0');
        }
        for (size_t i = 0; i < 9; ++i) {
            nanos = nanos * 10 + (i < fraction ? epoch[whole + 1 + i] - '0' : 0);
        }
        if (!good || seconds > kMaxEpochSeconds) {
            error = shown(text) + ": the host time after '@' is not Unix seconds from 0 to " +
                    std::to_string(kMaxEpochSeconds) + " (at most nine decimals)";
            return false;
        }
        out.hasEpoch = true;
        out.epochNs = seconds * 1'000'000'000 + nanos;
    }
    start = out;
    return true;
}

} // namespace host
