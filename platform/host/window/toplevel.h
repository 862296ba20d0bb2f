// toplevel.h - the device's top-level windows and its foreground, seen by every process (host window system only).
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host::run {

struct WindowEntry {
    HWND handle = nullptr;
    int pid = 0;
    uint64_t z = 0; // larger: nearer the front
    std::string program;
    std::u16string className;
    std::u16string title;
};

void addWindow(HWND window, const std::u16string& className, const std::u16string& title);
void setWindowTitle(HWND window, const std::u16string& title);
void raiseWindow(HWND window);
void removeWindow(HWND window);
// Live top-level windows of every process of the device, foremost first.
std::vector<WindowEntry> windows();

// The device's foreground window; null when none was set or its process has ended.
void setForeground(HWND window);
HWND foreground();

// The process id a window handle belongs to (handles carry it).
int processOf(HWND window);

} // namespace host::run
