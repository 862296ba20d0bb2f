// mutex.cpp - named mutexes: kernel objects whose names every process of the device sees.
#include "records.h"

#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// A mutex name, as long as a path may be.
struct MutexName {
    char16_t units[maxPathUnits] = {};
    size_t length = 0;
    std::u16string_view view() const { return {units, length}; }
};

// How many open handles of this process name each mutex; the device-wide record of the name
// lives while the count is above zero. Kept as a table of fixed size: a process holds few names.
constexpr size_t maxNames = 64;
struct Hold {
    MutexName name;
    int count = 0; // 0: a free entry
};
Hold holds[maxNames];

Hold* findHold(std::u16string_view name) {
    for (Hold& h : holds) {
        if (h.count > 0 && h.name.view() == name) {
            return &h;
        }
    }
    return nullptr;
}

Hold* freeHold() {
    for (Hold& h : holds) {
        if (h.count == 0) {
            return &h;
        }
    }
    return nullptr;
}

// At exit the process's records simply become stale (the process is gone); nothing is written.
bool exiting = false;
struct ExitWatch {
    ExitWatch() { std::atexit([] { exiting = true; }); }
} exitWatch;

struct Mutex : KernelObject {
    static constexpr ObjectKind objectKind = ObjectKind::mutex;
    MutexName name; // empty: an unnamed mutex
    bool owned = false;
    ~Mutex() {
        if (name.length == 0 || exiting) {
            return;
        }
        Hold* h = findHold(name.view());
        if (h && --h->count == 0) {
            run::releaseMutexName(name.view());
        }
    }
};

} // namespace

} // namespace host

using namespace host;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    size_t length = 0;
    if (name) {
        while (length < maxPathUnits && name[length]) {
            ++length;
        }
        if (length == maxPathUnits) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE); // a name is at most MAX_PATH - 1 long
            return nullptr;
        }
    }
    Mutex* mutex = makeObject<Mutex>();
    if (!mutex) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    bool existed = false;
    if (length > 0) {
        std::memcpy(mutex->name.units, name, length * sizeof(char16_t));
        mutex->name.length = length;
        Hold* h = findHold(mutex->name.view());
        if (!h && !(h = freeHold())) {
            destroyObject(mutex);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (h->count > 0) {
            existed = true;
        } else {
            run::NameHold hold = run::holdMutexName(mutex->name.view());
            if (hold == run::NameHold::refused) {
                destroyObject(mutex); // holds no name yet
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            h->name = mutex->name;
            existed = hold == run::NameHold::held;
        }
        ++h->count;
    }
    // Opening an existing mutex never takes ownership of it.
    mutex->owned = initialOwner && !existed;
    HANDLE handle = addHandle(mutex);
    if (!handle) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}
