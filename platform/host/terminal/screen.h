// screen.h - the device's screen on a terminal: the display of a program's windows and the launcher's own screens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// ---- The screen ------------------------------------------------------------------------------

// The terminal display driver, linked into a program that shows windows, attaches itself when
// the program starts: when stdin and stdout are both terminals, the program draws the device
// screen there as soon as it shows a window, and the terminal's keys and mouse become the
// device's buttons and taps. Otherwise nothing is drawn.
void attachScreen();

// The device screen as the launcher draws it when no program shows a window.
namespace screen {

// Takes the terminal; false when stdin or stdout is not a terminal.
bool open();
// Gives the terminal back as it was (before a program that draws itself, or at the end).
void suspend();
void resume();
void close();

// The device's home screen: the top bar with its title and the time, and a few lines of text.
void drawHome(const std::string& title, const std::string& time, const std::vector<std::string>& lines);
// The device switched off.
void drawOff();
// One key from the terminal within `timeoutMs` host milliseconds; -1 when none came.
int readKey(int timeoutMs);

} // namespace screen

} // namespace host
