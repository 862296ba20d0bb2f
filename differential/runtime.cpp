// runtime.cpp - the differential checks of the run-time library's formatting and conversions.
#include "check.h"

#include <string>

namespace {

// What a buffer of `size` characters, filled with '#' before the call, holds afterwards: the
// text up to the first terminator or the end, then "terminated", "unterminated" or "untouched".
template <typename Char> std::string kept(const Char* buffer, int size) {
    if (size == 0 || buffer[0] == (Char)'#') {
        return "untouched";
    }
    std::string text;
    for (int i = 0; i < size; ++i) {
        if (buffer[i] == 0) {
            return "\"" + text + "\" terminated";
        }
        text += (char)buffer[i];
    }
    return "\"" + text + "\" unterminated";
}

} // namespace

void checkRunTime() {
    // The bounded formatting of both widths, at a count that leaves room for the terminator, at
    // one that the text fills exactly, and at one the text overflows.
    struct Case {
        int value;
        int count;
    } cases[] = {{12, 6}, {12, 5}, {123, 5}, {12, 0}, {1234567, 3}};
    for (const Case& c : cases) {
        WCHAR wide[8];
        char narrow[8];
        for (int i = 0; i < 8; ++i) {
            wide[i] = (WCHAR)'#';
            narrow[i] = '#';
        }
        int wideResult = _snwprintf(wide, (size_t)c.count, TEXT("%i AM"), c.value);
        int narrowResult = _snprintf(narrow, (size_t)c.count, "%i AM", c.value);
        std::string name = " \"%i AM\" " + number(c.value) + " count=" + number(c.count);
        observe("crt._snwprintf" + name, number(wideResult) + " " + kept(wide, c.count) +
                                             (wide[c.count] == '#' ? "" : " overrun"));
        observe("crt._snprintf" + name, number(narrowResult) + " " + kept(narrow, c.count) +
                                            (narrow[c.count] == '#' ? "" : " overrun"));
    }

    WCHAR text[32];
    memset(text, 0, sizeof text);
    int length = wsprintfW(text, TEXT("%i : %i : %i PM"), 11, 5, 0);
    observe("crt.wsprintfW", number(length) + " \"" + utf8(text, -1) + "\"");
    memset(text, 0, sizeof text);
    length = wsprintfW(text, TEXT("%s/%d%%"), TEXT("D\u00e9sactiv\u00e9"), -7);
    observe("crt.wsprintfW text", number(length) + " \"" + utf8(text, -1) + "\"");
    memset(text, 0, sizeof text);
    length = wsprintfW(text, TEXT("%ld|%lu|%lX|%5ld|%d"), -70000L, 4000000000UL, 0xBEEFUL, 42L, 7);
    observe("crt.wsprintfW long", number(length) + " \"" + utf8(text, -1) + "\"");

    const int values[] = {0, 9, 23, -42, 65535};
    for (int value : values) {
        memset(text, 0, sizeof text);
        observe("crt._itow " + number(value), "\"" + utf8(_itow(value, text, 10), -1) + "\"");
    }
    memset(text, 0, sizeof text);
    observe("crt._itow 255 base 16", "\"" + utf8(_itow(255, text, 16), -1) + "\"");

    const char* numbers[] = {"22", "09", " 7", "5:30", "", "x1", "-3"};
    for (const char* digits : numbers) {
        observe(std::string("crt.atoi \"") + digits + "\"", number(atoi(digits)));
    }

    char record[12];
    memset(record, 0, sizeof record);
    length = sprintf(record, "%i%i%i%i%i/%i:%i", 1, 1, 0, 1, 0, 22, 5);
    observe("crt.sprintf record",
            number(length) + " \"" + record + "\" strlen=" + number((long long)strlen(record)));
    memset(text, 0, sizeof text);
    WCHAR* copied = wcscpy(text, TEXT("12 PM"));
    observe("crt.wcscpy", std::string(copied == text ? "returns the buffer" : "returns another") +
                              " \"" + utf8(text, -1) +
                              "\" wcslen=" + number((long long)wcslen(text)));
}
