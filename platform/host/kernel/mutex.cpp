// mutex.cpp - named mutexes: kernel objects whose names every process of the device sees.
#include "registry.h"

#include <cstdlib>
#include <map>

namespace host {

namespace {

// How many open handles of this process name each mutex; the device-wide record of the name
// lives while the count is above zero. Never destroyed: handles may be closed during exit.
std::map<std::u16string, int>& holds() {
    static auto* counts = new std::map<std::u16string, int>;
    return *counts;
}

// At exit the process's records simply become stale (the process is gone); nothing is written.
bool exiting = false;

struct Mutex : KernelObject {
    std::u16string name; // empty: an unnamed mutex
    bool owned = false;
    ~Mutex() override {
        if (name.empty() || exiting) {
            return;
        }
        auto found = holds().find(name);
        if (found != holds().end() && --found->second == 0) {
            holds().erase(found);
            run::releaseMutexName(name);
        }
    }
};

} // namespace

} // namespace host

using namespace host;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    static bool hooked = [] { return std::atexit([] { exiting = true; }) == 0; }();
    (void)hooked;
    auto mutex = std::make_unique<Mutex>();
    bool existed = false;
    if (name && *name) {
        mutex->name = name;
        int& count = holds()[mutex->name];
        existed = count > 0 ? true : run::holdMutexName(mutex->name);
        ++count;
    }
    // Opening an existing mutex never takes ownership of it.
    mutex->owned = initialOwner && !existed;
    HANDLE handle = addHandle(std::move(mutex));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}
