// handles.cpp - the kernel handle table: HANDLE values for files, mutexes and other objects.
#include "device.h"

namespace host {

namespace {

// Handle values count up in steps of 4 from a base well above small integers, so a value is
// never 0 or INVALID_HANDLE_VALUE, its two low bits are clear, and a closed handle's value is
// not handed out again for the life of the process. A value's slot is its serial number modulo
// the table's size, so a lookup is one comparison.
constexpr uintptr_t firstHandle = 0x1000;
constexpr uintptr_t handleStep = 4;

struct Slot {
    uintptr_t value = 0; // 0: free
    KernelObject* object = nullptr;
};

// A program of the device has one thread (docs/device.md): the table needs no lock.
Slot table[maxHandles];
size_t used = 0;
uintptr_t nextSerial = 0;

Slot& slotOf(uintptr_t value) { return table[((value - firstHandle) / handleStep) % maxHandles]; }

// Closing every handle destroys the objects, which releases what they hold (share entries,
// mutex names); the numbering goes on, so a stale handle of a test stays unknown.
OnReset closeEverything([] {
    for (Slot& slot : table) {
        if (slot.value) {
            KernelObject* doomed = slot.object;
            slot = Slot{};
            --used;
            destroyObject(doomed);
        }
    }
});

} // namespace

HANDLE addHandle(KernelObject* object) {
    if (!object) {
        return nullptr;
    }
    if (used == maxHandles) {
        destroyObject(object);
        return nullptr;
    }
    // The next serial whose slot is free: at most maxHandles steps, as one is.
    uintptr_t value;
    do {
        value = firstHandle + handleStep * nextSerial++;
    } while (slotOf(value).value != 0);
    slotOf(value) = Slot{value, object};
    ++used;
    return reinterpret_cast<HANDLE>(value);
}

KernelObject* lookupHandle(HANDLE handle) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value < firstHandle || value % handleStep != 0) {
        return nullptr;
    }
    const Slot& slot = slotOf(value);
    return slot.value == value ? slot.object : nullptr;
}

bool closeHandle(HANDLE handle) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value < firstHandle || value % handleStep != 0) {
        return false;
    }
    Slot& slot = slotOf(value);
    if (slot.value != value) {
        return false;
    }
    KernelObject* doomed = slot.object;
    slot = Slot{};
    --used;
    // Out of the table before it is destroyed: releasing may reach the table again.
    destroyObject(doomed);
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
