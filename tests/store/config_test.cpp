// config_test.cpp - the schedule record: encoding, decoding, the probe and shared opens.
#include "config.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

namespace {

const char* storage = "\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg";
const char* ipsm = "\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg";
const char* card = "\\Storage Card\\Program Files\\NoxaVelt\\NoxaVelt.cfg";

struct Store : ::testing::Test {
    host::testing::Device device;
    Store() {
        device.makeFolder("\\Storage\\Program Files\\NoxaVelt");
        device.makeFolder("\\IPSM\\Program Files\\NoxaVelt");
        device.makeFolder("\\Storage Card\\Program Files\\NoxaVelt");
    }
};

struct Encoding {
    int hour, minute, active, everyDay, skipWeekend, twelveHour, playSound;
    const char* bytes;
};

TEST_F(Store, WriteScheduleEncodesTheRecord) {
    const Encoding cases[] = {
        {23, 55, 1, 1, 1, 1, 1, "11111/23:55"}, // the longest record
        {7, 5, 1, 1, 0, 0, 1, "11010/7:5"},
        {0, 0, 0, 0, 0, 0, 0, "00000/0:0"}, // the shortest
        {0, 0, 0, 0, 0, 1, 0, "00001/0:0"}, // twelveHour comes before playSound in the call
        {22, 30, 1, 1, 0, 0, 0, "11000/22:30"},
        {-1, -5, 0, 0, 0, 0, 0, "00000/-1:-5"}, // lists without a selection
    };
    for (const auto& c : cases) {
        device.writeFile(storage, "11111/23:55 and more bytes");
        writeSchedule(0, c.hour, c.minute, c.active, c.everyDay, c.skipWeekend, c.twelveHour,
                      c.playSound);
        EXPECT_EQ(device.readFile(storage), c.bytes); // replaced whole: no line end, no NUL
    }
}

TEST_F(Store, WriteScheduleCreatesAMissingFileButNoFolder) {
    writeSchedule(1, 22, 30, 1, 1, 0, 0, 0);
    EXPECT_EQ(device.readFile(ipsm), "11000/22:30");
    device.removeFile(card);
    std::filesystem::remove_all(device.hostPath("\\Storage Card\\Program Files"));
    writeSchedule(2, 22, 30, 1, 1, 0, 0, 0);
    EXPECT_FALSE(device.exists("\\Storage Card\\Program Files"));
    writeSchedule(-1, 22, 30, 1, 1, 0, 0, 0); // no store: nothing to write
}

struct Decoding {
    const char* bytes;
    ScheduleRecord record; // hour, minute, active, everyDay, skipWeekend, playSound, twelveHour
};

TEST_F(Store, ReadScheduleDecodesTheRecord) {
    const Decoding cases[] = {
        {"00001/0:0", {0, 0, 0, 0, 0, 0, 1}},
        {"11111/23:55", {23, 55, 1, 1, 1, 1, 1}},
        {"11010/7:5", {7, 5, 1, 1, 0, 1, 0}},
        {"x0000/7:7", {7, 7, 1, 0, 0, 0, 0}},      // any byte but '0' sets its flag
        {"00000?07:05", {7, 5, 0, 0, 0, 0, 0}},    // separator never examined; leading zeros
        {"11000/22:30\r\n", {22, 30, 1, 1, 0, 0, 0}}, // only the first 11 bytes count
        {"11010/7:5\n", {7, 5, 1, 1, 0, 1, 0}},    // the line feed ends the minute's conversion
        {"11010/7:5\r\n", {7, 5, 1, 1, 0, 1, 0}},  // a part keeps its first two bytes
        {"11000/24:7", {24, 7, 1, 1, 0, 0, 0}},    // odd values pass through as they are
        {"11000/22", {0, 0, 0, 0, 0, 0, 0}},       // 8 bytes: too short to be a record
        {"", {0, 0, 0, 0, 0, 0, 0}},               // an empty file is no schedule
    };
    for (const auto& c : cases) {
        device.writeFile(storage, c.bytes);
        ScheduleRecord r = readSchedule(0);
        ScheduleRecord e = c.record;
        EXPECT_EQ(std::tie(r.hour, r.minute, r.active, r.everyDay, r.skipWeekend, r.playSound,
                           r.twelveHour),
                  std::tie(e.hour, e.minute, e.active, e.everyDay, e.skipWeekend, e.playSound,
                           e.twelveHour))
            << '"' << c.bytes << '"';
    }
}

TEST_F(Store, ReadScheduleCreatesAMissingFileEmpty) {
    ScheduleRecord r = readSchedule(2);
    EXPECT_EQ(r.active, 0);
    EXPECT_EQ(r.everyDay, 0);
    EXPECT_TRUE(device.exists(card));
    EXPECT_EQ(device.readFile(card), "");
    EXPECT_EQ(readSchedule(-1).active, 0);
}

TEST(ParseTimeField, SplitsAtTheFirstColon) {
    struct Case {
        const char* field;
        int hour, minute;
    } cases[] = {
        {"22:30", 22, 30}, {"0:0", 0, 0},   {"7", 7, 0},       {":5", 0, 5},
        {"7:5\n", 7, 5},   {"1:2:3", 1, 2}, {"123:456", 12, 45}, {"", 0, 0},
        {" 9:-5", 9, -5},  {"ab:12", 0, 12},
    };
    for (const auto& c : cases) {
        int32_t hour = -99, minute = -99;
        parseTimeField(c.field, &hour, &minute);
        EXPECT_EQ(hour, c.hour) << c.field;
        EXPECT_EQ(minute, c.minute) << c.field;
    }
}

TEST_F(Store, ProbeOrdersDifferBetweenThePrograms) {
    struct Case {
        bool onStorage, onIpsm, onCard;
        int interfaceIndex, managerIndex;
    } cases[] = {
        {false, false, true, 2, 1}, {true, true, false, 0, 0}, {true, false, false, 0, 2},
        {false, true, false, 1, 0}, {false, false, false, -1, -1}, {true, true, true, 0, 0},
    };
    for (const auto& c : cases) {
        for (auto [present, path] : {std::pair{c.onStorage, storage}, std::pair{c.onIpsm, ipsm},
                                     std::pair{c.onCard, card}}) {
            if (present) {
                device.writeFile(path, "00000/0:0");
            } else {
                device.removeFile(path);
            }
        }
        EXPECT_EQ(locateConfig(interfaceConfigPaths, INTERFACE_PROBE_SHARE), c.interfaceIndex);
        EXPECT_EQ(locateConfig(managerConfigPaths, MANAGER_PROBE_SHARE), c.managerIndex);
    }
    EXPECT_EQ(host::stats().fileWrites, 0u); // the probes only open
}

TEST_F(Store, ProbeSkipsAStoreHeldForWritingOnlyInTheInterface) {
    device.writeFile(storage, "00000/0:0");
    device.writeFile(card, "00000/0:0");
    HANDLE held = openRecord(TEXT("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg"), OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(locateConfig(interfaceConfigPaths, INTERFACE_PROBE_SHARE), 2);
    EXPECT_EQ(locateConfig(managerConfigPaths, MANAGER_PROBE_SHARE), 1);
    device.removeFile(card);
    EXPECT_EQ(locateConfig(managerConfigPaths, MANAGER_PROBE_SHARE), 2); // shares writing
    CloseHandle(held);
}

TEST_F(Store, AnOpenRefusedForAMomentIsTriedAgain) {
    device.writeFile(storage, "00000/0:0");
    HANDLE held = openRecord(TEXT("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg"), OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    device.after(250, [held] { CloseHandle(held); });
    writeSchedule(0, 22, 30, 1, 1, 0, 0, 0);
    EXPECT_EQ(device.readFile(storage), "11000/22:30");
}

TEST_F(Store, AFileHeldLongerLosesTheWriteAndKeepsItsBytes) {
    device.writeFile(storage, "00000/6:0");
    HANDLE held = openRecord(TEXT("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg"), OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    device.after(2000, [held] { CloseHandle(held); });
    int64_t start = device.nowMs();
    writeSchedule(0, 22, 30, 1, 1, 0, 0, 0);
    EXPECT_LE(device.nowMs() - start, 600); // gives up within about half a second
    EXPECT_EQ(device.readFile(storage), "00000/6:0");
    EXPECT_EQ(readSchedule(0).hour, 0); // the read is lost the same way: no schedule
}

} // namespace
