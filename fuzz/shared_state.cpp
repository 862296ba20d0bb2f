// shared_state.cpp - fuzz target: bytes found under run/ (the mapped table of open files and records, with its selection, and the power record) through the readers every process runs on them.
#include "registry.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The table: header check, repair, every open, record and the selection, a share check and
    // a sweep, as a process that maps a garbled file would run them.
    host::run::inspectTable(data, size);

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
