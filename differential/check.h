// check.h - what the parts of the differential check program share: the output and the window cases.
#pragma once

#include "platform.h"

#include <string>

// Prints "key: value" on a line of its own, at once.
void observe(const std::string& key, const std::string& value);
std::string number(long long value);
std::string hex(unsigned long value, int digits);
// UTF-8 of `count` wide characters (all up to the terminator when negative), \n and controls
// escaped.
std::string utf8(const WCHAR* text, int count);

// The run-time library's formatting and conversions (runtime.cpp).
void checkRunTime();

// Local time, sleeping, long-running timers, wave playback, key injection and file attributes
// (services.cpp).
void checkLocalTime();
void checkDay(LPCWSTR date); // "YYYY-MM-DD"
void checkSleep();
void checkLongTimers();
void checkSound();
void checkAttributes();
void checkAttributesInAnotherCase();
void checkCaseFoldEdges();

// Window, dialog and control cases (windows.cpp).
// The holder's top-level window and the modal dialog it owns, for the other process to find;
// calls `shown` once the dialog is up and returns once releaseHeld() ends the dialog.
void holdWindow(HINSTANCE instance, void (*shown)());
void releaseHeld();
void checkWindowsOtherProcess(HINSTANCE instance); // the holder's window from another process
void checkWindowsAfterHolder();      // and once the holder has ended
void checkWindows(HINSTANCE instance); // everything within one process
