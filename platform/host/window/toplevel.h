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

// Window handles carry their process's id in their upper half: the whole id on 64 bits, its low 16
// bits on 32 (beyond any two live processes' distance with the usual pid_max of 32768).
constexpr int processShift = sizeof(uintptr_t) * 4;
constexpr uintptr_t processMask = sizeof(uintptr_t) == 8 ? 0xFFFFFFFFu : 0xFFFFu;

// Whether a window handle was made by this process.
bool madeHere(HWND window);

} // namespace host::run
