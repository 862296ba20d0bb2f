// config_test.cpp - the schedule record: encoding, decoding, the probe and shared opens.
#include "config.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

const char* storage = "\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg";
const char* ipsm = "\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg";
const char* card = "\\Storage Card\\Program Files\\NoxaVelt\\NoxaVelt.cfg";
const WCHAR* storageW = TEXT("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg");

// An open as the other program's write-back makes it: read and write, sharing only reading.
HANDLE holdForWriting(LPCWSTR path) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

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
        EXPECT_TRUE(writeSchedule(0, c.hour, c.minute, c.active, c.everyDay, c.skipWeekend,
                                  c.twelveHour, c.playSound));
        EXPECT_EQ(device.readFile(storage), c.bytes); // replaced whole: no line end, no NUL
    }
}

TEST_F(Store, WriteScheduleCreatesAMissingFileButNoFolder) {
    EXPECT_TRUE(writeSchedule(1, 22, 30, 1, 1, 0, 0, 0));
    EXPECT_EQ(device.readFile(ipsm), "11000/22:30");
    device.removeFile(card);
    std::filesystem::remove_all(device.hostPath("\\Storage Card\\Program Files"));
    EXPECT_FALSE(writeSchedule(2, 22, 30, 1, 1, 0, 0, 0));
    EXPECT_FALSE(device.exists("\\Storage Card\\Program Files"));
    EXPECT_FALSE(writeSchedule(-1, 22, 30, 1, 1, 0, 0, 0)); // no store: nothing to write
}

struct Decoding {
    Decoding(const char* b, ScheduleRecord r) : bytes(b), length(strlen(b)), record(r) {}
    template <size_t n>
    Decoding(const char (&b)[n], ScheduleRecord r) : bytes(b), length(n - 1), record(r) {}
    const char* bytes;
    size_t length; // NULs inside included
    ScheduleRecord record; // hour, minute, active, everyDay, skipWeekend, playSound, twelveHour
};

TEST_F(Store, ReadScheduleDecodesTheRecord) {
    const Decoding cases[] = {
        {"00001/0:0", {0, 0, 0, 0, 0, 0, 1}},
        {"11111/23:55", {23, 55, 1, 1, 1, 1, 1}},
        {"11010/7:5", {7, 5, 1, 1, 0, 1, 0}},
        {"x0000/7:7", {7, 7, 1, 0, 0, 0, 0}},      // any byte but '0' sets its flag
        {"0x2 \x01/7:7", {7, 7, 0, 1, 1, 1, 1}},
        {"0000x/7:7", {7, 7, 0, 0, 0, 0, 1}},
        {"00000?07:05", {7, 5, 0, 0, 0, 0, 0}},    // separator never examined; leading zeros
        {"11000/22:30\r\n", {22, 30, 1, 1, 0, 0, 0}}, // only the first 11 bytes count
        {"11010/7:5\n", {7, 5, 1, 1, 0, 1, 0}},    // the line feed ends the minute's conversion
        {"11010/7:5\r\n", {7, 5, 1, 1, 0, 1, 0}},  // a part keeps its first two bytes
        {"11000/24:7", {24, 7, 1, 1, 0, 0, 0}},    // odd values pass through as they are
        {"11000/22", {0, 0, 0, 0, 0, 0, 0}},       // 8 bytes: too short to be a record
        {"", {0, 0, 0, 0, 0, 0, 0}},               // an empty file is no schedule
        // A writer ended before it cut the file: the NULs after the record end it.
        {"00001/0:0\0\0:59", {0, 0, 0, 0, 0, 0, 1}},
        {"11000/7:5\0\0\0\0", {7, 5, 1, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        device.writeFile(storage, std::string(c.bytes, c.length));
        ScheduleRecord r = readSchedule(0);
        ScheduleRecord e = c.record;
        EXPECT_EQ(std::tie(r.hour, r.minute, r.active, r.everyDay, r.skipWeekend, r.playSound,
                           r.twelveHour),
                  std::tie(e.hour, e.minute, e.active, e.everyDay, e.skipWeekend, e.playSound,
                           e.twelveHour))
            << '"' << c.bytes << '"';
    }
}

TEST_F(Store, ReadScheduleCreatesNothing) {
    ScheduleRecord r = readSchedule(2);
    EXPECT_EQ(r.active, 0);
    EXPECT_EQ(r.everyDay, 0);
    EXPECT_FALSE(device.exists(card)); // a missing file is no schedule, and stays missing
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

// A first write with no file at start: a store with a file wins, else the first with the folder
// (a file of the folder's name is no folder); nothing is created on the way.
TEST(WriteStore, AFileFirstThenTheFirstFolderInTheProgramsOrder) {
    struct Case {
        std::vector<const char*> folders;
        const char* file; // put on its store after the start; nullptr: none
        const char* fileNamedAsFolder;
        int interfaceIndex, managerIndex;
    } cases[] = {
        {{"\\IPSM", "\\Storage Card"}, nullptr, nullptr, 1, 0},
        {{"\\Storage Card"}, nullptr, nullptr, 2, 1},
        {{"\\Storage", "\\Storage Card"}, nullptr, nullptr, 0, 1},
        {{"\\Storage", "\\Storage Card"}, card, nullptr, 2, 1}, // no second record
        {{"\\Storage", "\\IPSM"}, ipsm, nullptr, 1, 0},
        {{"\\Storage Card"}, nullptr, "\\Storage\\Program Files\\NoxaVelt", 2, 1},
        {{"\\Storage"}, nullptr, nullptr, 0, 2},
        {{}, nullptr, "\\IPSM\\Program Files\\NoxaVelt", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(&c - cases));
        host::testing::Device device;
        for (const char* store : c.folders) {
            device.makeFolder((std::string(store) + "\\Program Files\\NoxaVelt").c_str());
        }
        if (c.file) {
            device.writeFile(c.file, "00000/0:0");
        }
        if (c.fileNamedAsFolder) {
            std::string name = c.fileNamedAsFolder;
            device.makeFolder(name.substr(0, name.rfind('\\')).c_str());
            device.writeFile(c.fileNamedAsFolder, "");
        }
        EXPECT_EQ(locateWriteStore(interfaceConfigPaths, INTERFACE_PROBE_SHARE), c.interfaceIndex);
        EXPECT_EQ(locateWriteStore(managerConfigPaths, MANAGER_PROBE_SHARE), c.managerIndex);
        EXPECT_EQ(host::stats().fileWrites, 0u);
        for (const char* path : {storage, ipsm, card}) {
            EXPECT_EQ(device.exists(path), c.file && std::string(c.file) == path) << path;
        }
    }
}

TEST_F(Store, AStoreHeldByTheOtherProgramHasTheFile) {
    device.writeFile(storage, "00000/0:0");
    device.writeFile(card, "00000/0:0");
    HANDLE held = holdForWriting(storageW);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The interface's probe, sharing only reading, is refused on \Storage: the file is there.
    EXPECT_EQ(locateConfig(interfaceConfigPaths, INTERFACE_PROBE_SHARE), 0);
    EXPECT_EQ(locateConfig(managerConfigPaths, MANAGER_PROBE_SHARE), 1);
    device.removeFile(card);
    EXPECT_EQ(locateConfig(managerConfigPaths, MANAGER_PROBE_SHARE), 2); // shares writing
    CloseHandle(held);
    EXPECT_EQ(host::stats().fileWrites, 0u);
}

TEST_F(Store, AnOpenRefusedForAMomentIsTriedAgain) {
    device.writeFile(storage, "00000/0:0");
    HANDLE held = holdForWriting(storageW);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    device.after(250, [held] { CloseHandle(held); });
    EXPECT_TRUE(writeSchedule(0, 22, 30, 1, 1, 0, 0, 0));
    EXPECT_EQ(device.readFile(storage), "11000/22:30");
    // A reader is kept out the same way while the file is open for writing.
    HANDLE again = holdForWriting(storageW);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    device.after(150, [again] { CloseHandle(again); });
    uint64_t opens = host::stats().fileOpens;
    EXPECT_EQ(readSchedule(0).hour, 22);
    EXPECT_EQ(host::stats().fileOpens - opens, 3u); // refused twice, then read
}

TEST_F(Store, AFileHeldLongerLosesTheWriteButStillReads) {
    device.writeFile(storage, "10010/6:0");
    HANDLE held = holdForWriting(storageW);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    device.after(2000, [held] { CloseHandle(held); });
    int64_t start = device.nowMs();
    EXPECT_FALSE(writeSchedule(0, 22, 30, 1, 1, 0, 0, 0));
    EXPECT_LE(device.nowMs() - start, 600); // gives up within about half a second
    EXPECT_EQ(device.readFile(storage), "10010/6:0");
    // The read shares the holder's writing once the tries are spent: the stored record.
    ScheduleRecord r = readSchedule(0);
    EXPECT_EQ(std::tie(r.hour, r.minute, r.active, r.everyDay, r.playSound),
              std::make_tuple(6, 0, 1, 0, 1));
}

TEST_F(Store, AReadOnlyRecordReadsAndRefusesTheWrite) {
    device.writeFile(storage, "11011/21:35");
    ASSERT_EQ(::chmod(device.hostPath(storage).c_str(), 0444), 0);
    ScheduleRecord r = readSchedule(0);
    EXPECT_EQ(std::tie(r.hour, r.minute, r.active, r.everyDay, r.skipWeekend, r.playSound,
                       r.twelveHour),
              std::make_tuple(21, 35, 1, 1, 0, 1, 1));
    EXPECT_FALSE(writeSchedule(0, 6, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(device.readFile(storage), "11011/21:35");
}

// A writer killed at any moment leaves the old record or the new one, never an empty or mixed
// file. The writer is a child process replacing the record again and again, each time with the
// other of two records of different lengths, until it is killed at a random moment.
TEST_F(Store, AWriterKilledAtAnyMomentLeavesOneWholeRecord) {
    const std::string longRecord = "11111/23:55";
    const std::string shortRecord = "00000/0:0";
    // Written, not yet cut: the short record with the NULs of its write.
    const std::string padded = shortRecord + std::string(2, '\0');
    device.writeFile(storage, longRecord);
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> delayUs(0, 3000);
    for (int round = 0; round < 150; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(ready[0]);
            bool isLong = device.readFile(storage).size() == longRecord.size();
            for (long i = 0;; ++i) {
                isLong = !isLong;
                writeSchedule(0, isLong ? 23 : 0, isLong ? 55 : 0, isLong, isLong, isLong,
                              isLong, isLong);
                if (i == 0) {
                    (void)!::write(ready[1], "w", 1); // the first record is in
                }
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::usleep(delayUs(random));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status));
        std::string bytes = device.readFile(storage);
        ASSERT_TRUE(bytes == longRecord || bytes == shortRecord || bytes == padded)
            << "round " << round << ": \"" << bytes << "\" (" << bytes.size() << " bytes)";
        ScheduleRecord r = readSchedule(0);
        ASSERT_EQ(r.hour, bytes == longRecord ? 23 : 0);
    }
}

} // namespace
