// record.cpp - fuzz target: any file's first bytes through the interface's decoding and the
// manager's due test.
#include "config.h"
#include "manager.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

// The first 11 bytes are the file as a reader takes them; three more, when given, are the
// local time (day of the week, hour, minute).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char bytes[RECORD_BUFFER_BYTES];
    memset(bytes, 0, sizeof bytes);
    size_t count = size < RECORD_MAX_BYTES ? size : RECORD_MAX_BYTES;
    memcpy(bytes, data, count);

    ScheduleRecord record = decodeRecord(bytes, static_cast<int>(count));
    for (int32_t flag : {record.active, record.everyDay, record.skipWeekend, record.playSound,
                         record.twelveHour}) {
        if (flag != 0 && flag != 1) {
            __builtin_trap();
        }
    }
    // Each part of the time field keeps two characters at most.
    if (record.hour < -9 || record.hour > 99 || record.minute < -9 || record.minute > 99) {
        __builtin_trap();
    }

    SYSTEMTIME now;
    memset(&now, 0, sizeof now);
    if (size >= RECORD_MAX_BYTES + 3) {
        now.wDayOfWeek = data[RECORD_MAX_BYTES] % 7;
        now.wHour = data[RECORD_MAX_BYTES + 1] % 24;
        now.wMinute = data[RECORD_MAX_BYTES + 2] % 60;
    }
    int due = recordDue(bytes, static_cast<int>(count), &now);
    // Both programs split the time field the same way: a due record names this minute.
    if (due != 0 && (due != 1 || record.hour != now.wHour || record.minute != now.wMinute)) {
        __builtin_trap();
    }
    return 0;
}
