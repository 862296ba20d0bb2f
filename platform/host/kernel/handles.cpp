// handles.cpp - the kernel handle table: HANDLE values for files, mutexes and other objects.
#include "device.h"

#include <map>
#include <mutex>

namespace host {

namespace {

// Handle values count up in steps of 4 from a base well above small integers, so a value is
// never 0 or INVALID_HANDLE_VALUE, its two low bits are clear, and a closed handle's value is
// not handed out again for the life of the process.
constexpr uintptr_t firstHandle = 0x1000;
constexpr uintptr_t handleStep = 4;

std::mutex tableLock;
std::map<uintptr_t, std::unique_ptr<KernelObject>> table;
uintptr_t nextHandle = firstHandle;

// Closing every handle destroys the objects, which releases what they hold (share entries,
// mutex names); the numbering goes on, so a stale handle of a test stays unknown.
OnReset closeEverything([] {
    std::map<uintptr_t, std::unique_ptr<KernelObject>> doomed;
    {
        std::lock_guard<std::mutex> hold(tableLock);
        doomed.swap(table);
    }
    doomed.clear();
});

} // namespace

HANDLE addHandle(std::unique_ptr<KernelObject> object) {
    std::lock_guard<std::mutex> hold(tableLock);
    uintptr_t value = nextHandle;
    nextHandle += handleStep;
    table[value] = std::move(object);
    return reinterpret_cast<HANDLE>(value);
}

KernelObject* lookupHandle(HANDLE handle) {
    std::lock_guard<std::mutex> hold(tableLock);
    auto found = table.find(reinterpret_cast<uintptr_t>(handle));
    return found == table.end() ? nullptr : found->second.get();
}

bool closeHandle(HANDLE handle) {
    std::unique_ptr<KernelObject> doomed;
    {
        std::lock_guard<std::mutex> hold(tableLock);
        auto found = table.find(reinterpret_cast<uintptr_t>(handle));
        if (found == table.end()) {
            return false;
        }
        doomed = std::move(found->second);
        table.erase(found);
    }
    // Destroyed outside the lock: a destructor may reach the table or take other locks.
    return true;
}

} // namespace host

BOOL CloseHandle(HANDLE object) {
    if (!host::closeHandle(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
