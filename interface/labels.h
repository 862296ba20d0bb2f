// labels.h - the hour and minute list labels and the running clock's text, in 24- or 12-hour form.
#pragma once

#include "platform.h"

#define LABEL_CHARS 6  // a list label: at most 5 characters ("12 AM", "11 PM") and a NUL
#define CLOCK_CHARS 20 // the clock text: at most 15 characters ("11 : 59 : 59 PM") and a NUL

// Each function zeroes its buffer, then writes the text; `twelveHour` is tested against zero only.

// Entry `index` (the hour of day, 0-23) of the hour list: "13", or "1 PM" in 12-hour form.
void hourLabel(int index, int twelveHour, WCHAR label[LABEL_CHARS]);
// Entry `index` of the minute list: 5 x index ("0" ... "55").
void minuteLabel(int index, WCHAR label[LABEL_CHARS]);
// "9 : 5 : 3", or in 12-hour form "9 : 5 : 3 AM", with no leading zeros.
void formatClock(WORD hour, WORD minute, WORD second, int twelveHour, WCHAR text[CLOCK_CHARS]);
