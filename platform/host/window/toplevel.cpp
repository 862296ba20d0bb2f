// toplevel.cpp - the device's top-level windows and foreground, kept in the kernel's shared table.
#include "toplevel.h"

#include "registry.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace host::run {

namespace {

constexpr char kWindow = 'W';

uint64_t handleValue(HWND window) { return reinterpret_cast<uintptr_t>(window); }

// Changes the record of `window`, when there is one.
template <class Change> void changeWindow(HWND window, Change change) {
    update(false, [&](Table& table) {
        for (auto& r : table.records) {
            if (r.kind == kWindow && r.handle == handleValue(window)) {
                change(table, r);
                return true;
            }
        }
        return false;
    });
}

} // namespace

int processOf(HWND window) { return static_cast<int>(handleValue(window) >> 32); }

void addWindow(HWND window, const std::u16string& className, const std::u16string& title) {
    update(true, [&](Table& table) {
        Record r;
        r.kind = kWindow;
        r.pid = ::getpid();
        r.start = ownProcessStart();
        r.handle = handleValue(window);
        r.order = ++table.counter;
        r.program = programName();
        r.name = narrow(className.c_str());
        r.detail = narrow(title.c_str());
        table.records.push_back(std::move(r));
        return true;
    });
}

void setWindowTitle(HWND window, const std::u16string& title) {
    changeWindow(window, [&](Table&, Record& r) { r.detail = narrow(title.c_str()); });
}

void raiseWindow(HWND window) {
    changeWindow(window, [](Table& table, Record& r) { r.order = ++table.counter; });
}

void removeWindow(HWND window) {
    update(false, [&](Table& table) {
        auto before = table.records.size();
        std::erase_if(table.records, [&](const Record& r) {
            return r.kind == kWindow && r.handle == handleValue(window);
        });
        return table.records.size() != before;
    });
}

std::vector<WindowEntry> windows() {
    std::vector<WindowEntry> out;
    for (const auto& r : snapshot().records) {
        if (r.kind == kWindow) {
            out.push_back({reinterpret_cast<HWND>(static_cast<uintptr_t>(r.handle)), r.pid, r.order,
                           r.program, widen(r.name), widen(r.detail)});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.z > b.z; });
    return out;
}

void setForeground(HWND window) {
    int pid = processOf(window);
    uint64_t start = pid == ::getpid() ? ownProcessStart() : processStart(pid);
    char text[96];
    std::snprintf(text, sizeof text, "%llx %d %llu",
                  static_cast<unsigned long long>(handleValue(window)), pid,
                  static_cast<unsigned long long>(start));
    writeValue("foreground", text);
}

HWND foreground() {
    unsigned long long handle = 0, start = 0;
    int pid = 0;
    std::string text = readValue("foreground");
    if (std::sscanf(text.c_str(), "%llx %d %llu", &handle, &pid, &start) != 3 ||
        !processRuns(pid, start)) {
        return nullptr;
    }
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
}

} // namespace host::run
