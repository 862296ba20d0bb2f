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

// What open() found: no terminal (stdin or stdout is not one: nothing is drawn), the terminal
// taken, or a terminal that cannot be drawn on (TERM unset or unknown; `why` says so).
enum class Terminal { None, Taken, Unusable };
Terminal open(std::string* why = nullptr);
// Gives the terminal back as it was (before a program that draws itself, or at the end).
void suspend();
void resume();
void close();
// Ctrl-Z: gives the terminal back, stops with the shell's job, and takes the terminal again when
// the job is continued.
void stopWithJob();
// After SIGWINCH: takes the terminal's new size; the next draw repaints it whole.
void resized();
// Whether the terminal holds the device's frame; below that size the screens say what they need.
bool fits();

// The device's home screen: the top bar with its title and the time, and a few lines of text.
void drawHome(const std::string& title, const std::string& time, const std::vector<std::string>& lines);
// The device switched off.
void drawOff();
// The next key typed on the terminal, without waiting; -1 when none is there. A tap of the
// mouse is KEY_MOUSE; a release, other buttons and resizes are read and dropped.
int readKey();

} // namespace screen

} // namespace host
