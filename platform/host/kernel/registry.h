// registry.h - the table of records the device's processes share under <root>/run/ (host kernel only).
#pragma once

#include "device.h"

#include <functional>
#include <string>
#include <vector>

namespace host::run {

// Every record names its process by pid and start time (from /proc), so the records of a process
// that has ended, or of an older process whose pid was reused, are ignored and dropped. The kind
// says whose record it is: the kernel's named mutexes ('M'), a higher layer's objects otherwise.
struct Record {
    char kind = 0;
    int pid = 0;
    uint64_t start = 0;
    uint64_t handle = 0;
    uint64_t order = 0; // larger: more recent
    std::string program;
    std::string name;
    std::string detail;
};

struct Table {
    uint64_t counter = 0; // the last order handed out
    std::vector<Record> records;
};

// Runs `change` on the live records under the table's lock and writes the table back when it
// returns true. With `create` the run folder is made when missing.
void update(bool create, const std::function<bool(Table&)>& change);
// The live records as they are now.
Table snapshot();

// A small shared value under run/ ("<name>": one line of text), replaced whole under the lock.
void writeValue(const std::string& name, const std::string& text);
std::string readValue(const std::string& name);

// Adds this process as a holder of `name`; true when a live process (this one included) already
// held it.
bool holdMutexName(const std::string& name);
void releaseMutexName(const std::string& name);

} // namespace host::run
