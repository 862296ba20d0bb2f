// clocksettings.cpp - reads the device clock's settings strictly and keeps them within their limits.
#include "clocksettings.h"

#include "device.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// A plain range test on ASCII, so neither the locale nor a negative char value can change the
// answer.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at`; returns how many.
size_t digits(std::string_view text, size_t at) {
    size_t n = 0;
    // The bound is tested before the character is read, so `at` may equal the text's length; the
    // result is then 0.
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
    // A point needs digits after it: "5." is refused, while "0.5" moves `at` from 1 to 3.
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
        // The limit counts digits, leading zeros included: "1e00004" is refused here, while
        // "1e9999" passes and is left to the range check in parseClockSpeed.
        if (exponent == 0 || exponent > 4) {
            return false;
        }
        at += exponent;
    }
    // Anything left over refuses the text: "60x" stops at 2 of 3.
    return at == text.size();
}

} // namespace

void showSetting(const char* chars, size_t length, char* out, size_t size) {
    std::string_view text(chars, length);
    // Without this, the closing NUL would be written into a buffer with no room at all.
    if (size == 0) {
        return;
    }
    size_t shown = std::min<size_t>(text.size(), 64);
    size_t at = 0;
    for (size_t i = 0; i < shown && at + 1 < size; ++i) {
        char c = text[i];
        out[at++] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    for (size_t i = 0; text.size() > 64 && i < 3 && at + 1 < size; ++i) {
        out[at++] = '.';
    }
    out[at] = 0;
}

bool parseClockSpeed(const char* chars, size_t length, ClockSpeed& speed, char* error,
                     size_t errorSize) {
    std::string_view text(chars, length);
    if (text == "virtual") {
        speed = ClockSpeed{true, 0};
        return true;
    }
    // Zero lies below kMinSpeed, so a text that is no plain number, or a failed allocation, ends
    // in the same refusal as a value out of range.
    double value = 0;
    if (plainNumber(text)) {
        // strtod wants the number NUL-terminated: a copy, on the heap when it is long (a plain
        // number may have any count of digits, and every one of them counts).
        char local[128];
        // The local array takes up to 127 characters, which leaves one for the NUL.
        char* copy = text.size() < sizeof local ? local
                                                : static_cast<char*>(std::malloc(text.size() + 1));
        if (copy) {
            std::memcpy(copy, text.data(), text.size());
            copy[text.size()] = 0;
            errno = 0;
            value = std::strtod(copy, nullptr);
            // strtod reports both overflow and underflow this way; zero makes the range check
            // refuse either.
            if (errno == ERANGE) {
                value = 0;
            }
            if (copy != local) {
                std::free(copy);
            }
        }
    }
    if (!std::isfinite(value) || value < kMinSpeed || value > kMaxSpeed) {
        char shown[80];
        showSetting(text.data(), text.size(), shown, sizeof shown);
        std::snprintf(error, errorSize, "%s: not \"virtual\" or a number from %g to %g", shown,
                      kMinSpeed, kMaxSpeed);
        return false;
    }
    speed = ClockSpeed{false, value};
    return true;
}

bool parseClockStart(const char* chars, size_t length, ClockStart& start, char* error,
                     size_t errorSize) {
    std::string_view text(chars, length);
    std::string_view when = text, epoch;
    bool hasEpoch = false;
    // The first '@' splits the text, so a second one falls into the epoch and fails its digit
    // checks. A bare '@' at the end still sets `hasEpoch`, and the empty epoch is refused rather
    // than ignored.
    if (auto at = text.find('@'); at != text.npos) {
        when = std::string_view(text.data(), at);
        epoch = std::string_view(text.data() + at + 1, text.size() - at - 1);
        hasEpoch = true;
    }
    char shown[80];
    showSetting(text.data(), text.size(), shown, sizeof shown);
    // Filled apart from `start`, which a refusal therefore leaves untouched.
    ClockStart out;
    if (!parseLocalTime(when.data(), when.size(), out.deviceMs)) {
        std::snprintf(error, errorSize,
                      "%s: not a time of the form YYYY-MM-DDTHH:MM[:SS[.mmm]][@EPOCH]", shown);
        return false;
    }
    if (hasEpoch) {
        // Unix seconds, read exactly: integer digits, then at most nine decimals.
        size_t whole = digits(epoch, 0);
        size_t fraction = 0;
        // Ten digits are as many as kMaxEpochSeconds has, and they keep the sum below far from
        // overflowing.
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
        // Always nine rounds, with zeros for missing decimals, so the result is in nanoseconds:
        // ".25" gives 250000000.
        for (size_t i = 0; i < 9; ++i) {
            nanos = nanos * 10 + (i < fraction ? epoch[whole + 1 + i] - '0' : 0);
        }
        if (!good || seconds > kMaxEpochSeconds) {
            std::snprintf(error, errorSize,
                          "%s: the host time after '@' is not Unix seconds from 0 to %lld (at most "
                          "nine decimals)",
                          shown, static_cast<long long>(kMaxEpochSeconds));
            return false;
        }
        out.hasEpoch = true;
        // At the limit this is 8e18 plus less than 1e9, under the int64_t maximum of about
        // 9.22e18.
        out.epochNs = seconds * 1'000'000'000 + nanos;
    }
    start = out;
    return true;
}

} // namespace host
