// record_file.cpp - fuzz target: the schedule record file as both programs read it on a device.
//
// Input: two bytes of the device's minute in the week (little-endian), then the file's bytes.
// The interface decodes the file (readSchedule) and the manager tests its bytes (checkDue) at
// that minute; each answer must stay inside what its reader promises.
#include "config.h"
#include "manager.h"
#include "fuzz_device.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool flag(int32_t value) { return value == 0 || value == 1; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::FuzzDevice device("2026-12-20T00:00:00"); // a Sunday
    static const int64_t weekStart = host::testing::Device::timeOf("2026-12-20T00:00:00");
    static const std::string file = [] {
        device->makeFolder("\\Storage\\Program Files\\NoxaVelt");
        return device->hostPath("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg");
    }();
    if (size < 2) {
        return 0;
    }
    int minute = (data[0] | data[1] << 8) % (7 * 24 * 60);
    host::useVirtualClock(weekStart + minute * int64_t{60000});
    device->writeFile("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg",
                     std::string(reinterpret_cast<const char*>(data) + 2, size - 2));

    ScheduleRecord record = readSchedule(0); // \Storage, first in the interface's table
    bool good = flag(record.active) && flag(record.everyDay) && flag(record.skipWeekend) &&
                flag(record.playSound) && flag(record.twelveHour) && record.hour >= -9 &&
                record.hour <= 99 && record.minute >= -9 && record.minute <= 99;
    ConfigIndex = 2; // \Storage, last in the manager's table
    int due = checkDue();
    if (!good || (due != 0 && due != 1)) {
        std::abort();
    }
    return 0;
}
