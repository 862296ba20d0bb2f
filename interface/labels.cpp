// labels.cpp - the hour and minute list labels and the running clock's text.
#include "labels.h"

static const WCHAR midnightLabel[] = TEXT("12 AM");
static const WCHAR noonLabel[] = TEXT("12 PM");
static_assert(sizeof midnightLabel / sizeof(WCHAR) <= LABEL_CHARS, "label buffer too small");
static_assert(sizeof noonLabel / sizeof(WCHAR) <= LABEL_CHARS, "label buffer too small");

// Each text is formatted into one character less than its zeroed buffer: the run-time leaves a
// text that fills the count unterminated, so the last character stays the terminator.

void hourLabel(int index, int twelveHour, WCHAR label[LABEL_CHARS]) {
    memset(label, 0, LABEL_CHARS * sizeof(WCHAR));
    if (!twelveHour) {
        _snwprintf(label, LABEL_CHARS - 1, TEXT("%i"), index);
    } else if (index == 0) {
        wcscpy(label, midnightLabel);
    } else if (index < 12) {
        _snwprintf(label, LABEL_CHARS - 1, TEXT("%i AM"), index);
    } else if (index == 12) {
        wcscpy(label, noonLabel);
    } else {
        _snwprintf(label, LABEL_CHARS - 1, TEXT("%i PM"), index - 12);
    }
}

void minuteLabel(int index, WCHAR label[LABEL_CHARS]) {
    memset(label, 0, LABEL_CHARS * sizeof(WCHAR));
    _snwprintf(label, LABEL_CHARS - 1, TEXT("%i"), 5 * index);
}

void formatClock(WORD hour, WORD minute, WORD second, int twelveHour, WCHAR text[CLOCK_CHARS]) {
    memset(text, 0, CLOCK_CHARS * sizeof(WCHAR));
    if (!twelveHour) {
        _snwprintf(text, CLOCK_CHARS - 1, TEXT("%i : %i : %i"), (int)hour, (int)minute,
                   (int)second);
    } else if (hour > 12) {
        _snwprintf(text, CLOCK_CHARS - 1, TEXT("%i : %i : %i PM"), (int)(hour - 12), (int)minute,
                   (int)second);
    } else if (hour == 0) {
        _snwprintf(text, CLOCK_CHARS - 1, TEXT("12 : %i : %i AM"), (int)minute, (int)second);
    } else if (hour == 12) {
        _snwprintf(text, CLOCK_CHARS - 1, TEXT("12 : %i : %i PM"), (int)minute, (int)second);
    } else {
        _snwprintf(text, CLOCK_CHARS - 1, TEXT("%i : %i : %i AM"), (int)hour, (int)minute,
                   (int)second);
    }
}
