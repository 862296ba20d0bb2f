// sharedclock.h - the virtual device clock shared by every program of a device (host layer only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace host::shared {

// The device's clock master (the launcher) makes the clock: a page of shared memory that holds
// the device time and one slot per program. Device time stands still while any program of the
// device works; when every one of them waits, the last to wait moves the time to the earliest
// deadline among them and wakes exactly those whose deadline it is. The master is woken first
// when it is among them, alone.
void create(int64_t startDeviceMs);

// A program the master starts joins through POCKETPC_VCLOCK, which names the page and its slot;
// false (and why) when the setting is not one or the master is not its parent. It then ends
// with its master (SIGTERM), which alone can move its clock. `error` is cut to `errorSize`,
// NUL included.
bool join(const char* setting, char* error, size_t errorSize);

bool active();
bool isMaster();
int64_t now();

// The master, before starting a program: a slot counted as working from now on, so the clock
// waits for the program's first wait; -1 when the device is full. `setting` is what the
// program finds in POCKETPC_VCLOCK. Once the program has ended (and been reaped), `leave`
// frees its slot, and the clock moves on without it.
constexpr size_t settingSize = 40; // "<page fd>:<wake fd>:<slot>" and its NUL
int reserve(char (&setting)[settingSize]);
void leave(int slot);
// Once started, the program's process: a program held stopped (a signal, a debugger) no longer
// holds the clock, which the master looks for now and then while it waits.
void assign(int slot, pid_t pid);

// The same for callers that keep their texts in strings.
inline bool join(const char* setting, std::string& error) {
    char why[192] = "";
    bool good = join(setting, why, sizeof why);
    if (!good) {
        error = why;
    }
    return good;
}
inline int reserve(std::string& setting) {
    char text[settingSize];
    int slot = reserve(text);
    setting = text;
    return slot;
}

// The master's wake-up: readable when it is due (drained by the wait).
int masterWakeFd();

// Waits of a program: `beginWait` registers the deadline (INT64_MAX: none) and returns true
// when the program is due at once; `due` tells whether it is working again; `block` waits for
// that (not the master, which polls masterWakeFd); `withdraw` ends the master's wait early.
bool beginWait(int64_t deadline);
bool due();
void block();
void withdraw();

} // namespace host::shared
