// shared_state.cpp - fuzz target: bytes found under run/ (the mapped table of open files and records, with its lock, and the power record) through what every program does with them.
#include "fuzz_device.h"
#include "powerrecord.h"
#include "records.h"
#include "sharedtable.h"
#include "tablelayout.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const WCHAR* const record = u"\\Storage\\file.cfg";

// run/state made from the input as readTableImage reads it: the header and the slots, then the
// front of the opens and of the records in halves.
void writeState(const std::string& root, const uint8_t* data, size_t size) {
    static std::vector<unsigned char> image(host::run::tableBytes());
    std::fill(image.begin(), image.end(), 0);
    using host::run::Table;
    size_t front = std::min(size, offsetof(Table, opens));
    std::memcpy(image.data(), data, front);
    size_t rest = size - front, half = rest / 2;
    std::memcpy(image.data() + offsetof(Table, opens), data + front,
                std::min(half, sizeof(Table::opens)));
    std::memcpy(image.data() + offsetof(Table, records), data + front + half,
                std::min(rest - half, sizeof(Table::records)));
    std::string path = root + "/run/state";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t written = ::write(fd, image.data(), image.size());
        (void)written;
        ::close(fd);
    }
}

HANDLE openRecord(DWORD share) {
    return CreateFileW(record, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::FuzzDevice device;
    static const std::string root = host::deviceRoot().c_str(); // the fuzz device's own folder
    static bool made = ::mkdir((root + "/fs/Storage").c_str(), 0755) == 0 &&
                       ::mkdir((root + "/run").c_str(), 0755) == 0;
    (void)made;

    // The table's readers on the image alone: header check, repair, every open, record and the
    // selection, a sweep.
    host::run::readTableImage(data, size);

    // A program that starts on a device whose run/state holds these bytes: it attaches, takes the
    // lock (whatever its word says), opens and closes, records, and leaves the table whole with
    // the share rules kept.
    writeState(root, data, size);
    host::forgetDeviceFolder();
    HANDLE held = openRecord(0);
    if (held == INVALID_HANDLE_VALUE || openRecord(FILE_SHARE_READ) != INVALID_HANDLE_VALUE ||
        GetLastError() != ERROR_SHARING_VIOLATION) {
        __builtin_trap();
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"fuzz mutex");
    host::run::addRecord('W', 0x1234, u"class", u"title");
    host::run::setRecordDetail('W', 0x1234, u"another title");
    host::run::raiseRecord('W', 0x1234);
    host::run::selectRecord('W', 0x1234);
    uint64_t selected = 0;
    if (!host::run::selectedRecord('W', selected) || selected != 0x1234 ||
        host::run::records('W').size() != 1) {
        __builtin_trap();
    }
    if (const char* fault = host::run::tableFault()) {
        std::fprintf(stderr, "the table is not whole: %s\n", fault);
        __builtin_trap();
    }
    host::run::removeRecord('W', 0x1234);
    CloseHandle(mutex);
    CloseHandle(held);

    // The power record: what parses writes back the same bytes.
    host::run::PowerState power;
    if (host::run::parsePower(reinterpret_cast<const char*>(data), size, power)) {
        char text[host::run::powerRecordBytes + 1];
        std::snprintf(text, sizeof text, "%-4s%010u\n", power.on ? "on" : "off", power.wakes);
        if (std::memcmp(text, data, host::run::powerRecordBytes) != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
