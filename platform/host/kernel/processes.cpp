// processes.cpp - which processes of the device still run: a pid and its start time name one.
#include "device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace host {

namespace {

// The start time of a running process (clock ticks after boot, field 22 of /proc/<pid>/stat);
// false when the process is gone or is a zombie. With the pid it names one process for good.
bool readStart(pid_t pid, uint64_t& start) {
    char file[64];
    std::snprintf(file, sizeof file, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[1024];
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) {
        return false;
    }
    text[got] = '\0';
    // The command name in parentheses may hold spaces and parentheses: fields follow the last ')'.
    const char* p = std::strrchr(text, ')');
    if (!p) {
        return false;
    }
    // Field 3 is the state; field 22 the start time. Fields hold no spaces after the name.
    char state = 0;
    int field = 2;
    for (++p; *p && field < 22;) {
        while (*p == ' ') {
            ++p;
        }
        if (!*p) {
            break;
        }
        ++field;
        if (field == 3) {
            state = *p;
        }
        if (field == 22) {
            break;
        }
        while (*p && *p != ' ') {
            ++p;
        }
    }
    char* end = nullptr;
    unsigned long long value = field == 22 ? std::strtoull(p, &end, 10) : 0;
    if (field != 22 || end == p || state == 'Z' || state == 'X' || state == 'x') {
        return false;
    }
    start = value;
    return true;
}

} // namespace

uint64_t processStart(int pid) {
    uint64_t start = 0;
    return readStart(pid, start) ? start : 0;
}

uint64_t ownProcessStart() {
    static pid_t pid = 0;
    static uint64_t start = 0;
    if (pid != ::getpid()) { // after a fork the child is another process
        pid = ::getpid();
        start = processStart(pid);
    }
    return start;
}

bool processRuns(int pid, uint64_t start) {
    if (pid == ::getpid()) {
        return start == ownProcessStart();
    }
    return start != 0 && processStart(pid) == start;
}

} // namespace host
