// drivers.h - the display drivers behind the window system: null, framebuffer (with its screenshot) and the window's hook.
//
// A program that shows windows links a driver choice (terminal/display.cpp): when it makes its first
// top-level window, POCKETPC_DISPLAY picks the driver:
//   none      the null driver: nothing is drawn (headless)
//   terminal  the terminal driver (the default): the screen on the terminal, when stdin and stdout
//             are both terminals
//   window    the framebuffer shown in a desktop window by the window driver, POCKETPC_SCALE
//             screen pixels a device pixel (default 2)
// and POCKETPC_SCREENSHOT=FILE.png, whatever the display, the framebuffer's screenshot: at the
// device time POCKETPC_SCREENSHOT_AT ("YYYY-MM-DDTHH:MM:SS[.mmm]") the frame is written to FILE.png
// and the windows' rectangles (framebuffer::windowRectangles) to screenshotRectangles(FILE.png);
// then one line, "ok" or "error: <why>", is written to the descriptor POCKETPC_SCREENSHOT_FD.
#pragma once

#include <cstdint>
#include <string>

namespace host::display {

// The null driver: draws nothing.
void attachNull();

// The framebuffer driver: the frame is composed each time the program's thread is about to wait,
// and the present hook (framebuffer::setPresentHook) called when it changed.
void attachFramebuffer();

// The screenshot: the framebuffer driver, writing the frame once the device clock reads
// `deviceMs`, then reporting to `reportFd` (-1: none).
void attachScreenshot(const std::string& file, int64_t deviceMs, int reportFd);

// The file that holds a screenshot's window rectangles: FILE.png -> FILE.rects.
std::string screenshotRectangles(const std::string& png);

// The window driver, linked in by a program that has one, installs itself before main() and is
// attached with the framebuffer when POCKETPC_DISPLAY is "window".
void setWindowDriver(void (*attach)(int scale));
bool attachWindow(int scale); // false when no window driver is linked

} // namespace host::display
