// toplevel.cpp - the device's top-level windows and foreground, kept as records in the kernel's shared table.
#include "toplevel.h"

#include "records.h"

#include <algorithm>
#include <unistd.h>

namespace host::run {

namespace {

// Turns window handles into integer keys and keeps each top-level window as a record of one kind
// in the shared table, so adding, retitling, raising, removing and choosing the foreground are all
// record operations on the same key. Reading goes the other way, from records back to handles and
// entries.
constexpr char windowKind = 'W';

uint64_t handleValue(HWND window) { return reinterpret_cast<uintptr_t>(window); }

} // namespace

// The handle's upper half is compared with this process's id cut to the same width: on 32 bits an
// id of 70000 is held as 70000 & 0xFFFF = 4464.
bool madeHere(HWND window) {
    return (handleValue(window) >> processShift) == (static_cast<uintptr_t>(::getpid()) & processMask);
}

void addWindow(HWND window, const std::u16string& className, const std::u16string& title) {
    addRecord(windowKind, handleValue(window), className, title);
}

void setWindowTitle(HWND window, const std::u16string& title) {
    setRecordDetail(windowKind, handleValue(window), title);
}

void raiseWindow(HWND window) { raiseRecord(windowKind, handleValue(window)); }

void removeWindow(HWND window) { removeRecord(windowKind, handleValue(window)); }

std::vector<WindowEntry> windows() {
    std::vector<WindowEntry> out;
    for (const auto& r : records(windowKind)) {
        out.push_back({reinterpret_cast<HWND>(static_cast<uintptr_t>(r.handle)), r.pid, r.order,
                       std::string(r.programText()), std::u16string(r.nameText()),
                       std::u16string(r.detailText())});
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.z > b.z; });
    return out;
}

void setForeground(HWND window) { selectRecord(windowKind, handleValue(window)); }

HWND foreground() {
    uint64_t handle = 0;
    return selectedRecord(windowKind, handle) ? reinterpret_cast<HWND>(static_cast<uintptr_t>(handle))
                                              : nullptr;
}

} // namespace host::run
