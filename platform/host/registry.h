// registry.h - what the device's processes share under <root>/run/: named mutexes, top-level windows, the foreground.
#pragma once

#include "device.h"

#include <string>
#include <vector>

namespace host::run {

// Every record names its process by pid and start time (from /proc), so the records of a process
// that has ended, or of an older process whose pid was reused, are ignored and dropped.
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

// Adds this process as a holder of `name`; true when a live process (this one included) already
// held it.
bool holdMutexName(const std::string& name);
void releaseMutexName(const std::string& name);

// The device's foreground window; null when none was set or its process has ended.
void setForeground(HWND window);
HWND foreground();

// The process id a window handle belongs to (handles carry it).
int processOf(HWND window);
bool processAlive(int pid);

} // namespace host::run
