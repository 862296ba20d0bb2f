// screen.h - the device's power state and its screen on a terminal (host layer only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// ---- Device power, shared by every process of the device through <root>/run/power ----------

// The device is on unless the power file says it is off; each wake from off is counted, so a
// watcher that looks now and then still sees every wake.
bool devicePoweredOn();
unsigned deviceWakeCount();
void switchDeviceOff(); // the key event VK_F18
void wakeDevice();      // the power button

// ---- The speaker (sound.cpp) ----------------------------------------------------------------

// Sample frames PlaySoundW has sent to the host's audio output since the start (or the last
// resetDevice): 0 when the host has none or the device clock is not at the host's pace.
uint64_t framesHeard();

// ---- The screen ------------------------------------------------------------------------------

// Called once by the run-time start-up. When stdin and stdout are both terminals, the program
// draws the device screen there as soon as it shows a window, and the terminal's keys and mouse
// become the device's buttons and taps. Otherwise nothing is drawn.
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
