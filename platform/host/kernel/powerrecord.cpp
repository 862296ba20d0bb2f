// powerrecord.cpp - the device's power state in run/power: read, changed under the shared table's lock, rewritten in place.
#include "powerrecord.h"

#include "tablelayout.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace host::run {

namespace {
constexpr char powerName[] = "power";
}

void ensurePowerRecord(int run) {
    int fd = ::openat(run, powerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno == ENOENT || errno == ELOOP) {
        fd = publish(run, powerName, "on  0000000000\n", powerRecordBytes, errno == ELOOP, nullptr);
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool parsePower(const char* bytes, size_t size, PowerState& state) {
    if (size != powerRecordBytes || bytes[powerRecordBytes - 1] != '\n') {
        return false;
    }
    bool on = std::memcmp(bytes, "on  ", 4) == 0;
    if (!on && std::memcmp(bytes, "off ", 4) != 0) {
        return false;
    }
    uint64_t wakes = 0;
    for (size_t i = 4; i < powerRecordBytes - 1; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') {
            return false;
        }
        wakes = wakes * 10 + static_cast<uint64_t>(bytes[i] - '0');
    }
    if (wakes > UINT32_MAX) {
        return false;
    }
    state.on = on;
    state.wakes = static_cast<unsigned>(wakes);
    return true;
}

PowerState readPower() {
    PowerState state;
    int run = runFolder(false);
    int fd = run < 0 ? -1 : ::openat(run, powerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return state; // a device never switched off is on
    }
    char bytes[32];
    ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
    ::close(fd);
    PowerState read;
    if (got > 0 && parsePower(bytes, static_cast<size_t>(got), read)) {
        state = read; // a garbled record is no record
    }
    return state;
}

PowerChange changePower(bool (*change)(PowerState&)) {
    Locked lock; // unlocked when run/ cannot serve: the record is still written
    PowerState state = readPower();
    if (!change(state)) {
        return PowerChange::none;
    }
    char text[powerRecordBytes + 1];
    std::snprintf(text, sizeof text, "%-4s%010u\n", state.on ? "on" : "off", state.wakes);
    int run = runFolder(true);
    if (run >= 0) {
        ensurePowerRecord(run);
    }
    int fd = run < 0 ? -1 : ::openat(run, powerName, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    // In place: an existing record of this size takes the new bytes without a new block.
    bool written = fd >= 0 && ::pwrite(fd, text, powerRecordBytes, 0) ==
                                  static_cast<ssize_t>(powerRecordBytes);
    int error = errno;
    if (written) {
        ::ftruncate(fd, powerRecordBytes); // a longer garbled record ends here
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written) {
        char path[PATH_MAX];
        std::fprintf(stderr, "%s: %s not written (%s): the device stays %s\n",
                     programName().c_str(), powerRecordPath(path, sizeof path),
                     std::strerror(error), state.on ? "off" : "on");
    }
    return written ? PowerChange::written : PowerChange::failed;
}

const char* powerRecordPath(char* out, size_t capacity) {
    // A path that does not fit is told as far as it goes.
    if (capacity > 0 &&
        std::snprintf(out, capacity, "%s/run/%s", deviceRoot().c_str(), powerName) < 0) {
        out[0] = '\0';
    }
    return out;
}

} // namespace host::run
