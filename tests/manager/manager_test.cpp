// manager_test.cpp - the manager's due check and its run under the virtual clock.
#include "config.h"
#include "manager.h"
#include "testing.h"
#include "../wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char* folder = "\\IPSM\\Program Files\\NoxaVelt";
const char* config = "\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg";
const WCHAR* configW = TEXT("\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg");
const char* keyEvent = "keybd_event vk=0x81 scan=0x00 flags=0x4 extra=0";
const char* notDisarmed =
    "OutputDebugStringW NoxaVeltMgr: the one-shot schedule could not be disarmed";

// An open as the interface's write makes it: read and write, sharing only reading.
HANDLE holdForWriting() {
    return CreateFileW(configW, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

// A manager process: fresh state and a device whose configuration file lives on \IPSM.
struct Manager : ::testing::Test {
    host::testing::Device device{"2026-12-22T22:30:00", "NoxaVeltMgr"};
    Manager() {
        device.makeFolder(folder);
        ConfigIndex = 0;
        soundWanted = 0;
        fired = 0;
    }
    // The journal's events that are key events or sounds, as "<local time> <event>".
    std::vector<std::string> stops() const {
        std::vector<std::string> out;
        for (const auto& line : device.journal()) {
            auto program = line.find(" NoxaVeltMgr ");
            if (program != std::string::npos) {
                out.push_back(line.substr(0, program) + ' ' + line.substr(program + 13));
            }
        }
        return out;
    }
};

using namespace std::string_literals; // "..."s keeps the NULs inside

struct DueCase {
    std::string record;
    const char* now; // 2026-12-19 is a Saturday, 2026-12-20 a Sunday, 2026-12-21 a Monday
    int due;
    std::string after; // the file once checked
    int sound;         // soundWanted after the call; 7 = left as it was
};

TEST_F(Manager, CheckDueDecidesFromTheRecordAndTheLocalTime) {
    const DueCase cases[] = {
        {"10000/22:30", "2026-12-21T22:30:40", 1, "00000/22:30", 0}, // one-shot disarms itself
        {"00000/22:30", "2026-12-21T22:30:00", 0, "00000/22:30", 7},
        {"11000/22:30", "2026-12-21T22:30:00", 1, "11000/22:30", 0}, // daily: not written
        {"11000/22:30", "2026-12-21T22:31:00", 0, "11000/22:30", 0},
        {"11000/22:30", "2026-12-22T21:30:00", 0, "11000/22:30", 0},
        {"11100/22:30", "2026-12-19T22:30:00", 0, "11100/22:30", 7}, // weekend skipped
        {"11100/22:30", "2026-12-20T22:30:00", 0, "11100/22:30", 7},
        {"11100/22:30", "2026-12-21T22:30:00", 1, "11100/22:30", 0},
        {"10100/22:30", "2026-12-20T22:30:00", 1, "00100/22:30", 0}, // skip needs the daily flag
        {"11010/7:5", "2026-12-21T07:05:00", 1, "11010/7:5", 1},
        {"11010/7:5", "2026-12-21T07:06:00", 0, "11010/7:5", 1}, // sound flag read all the same
        {"01111/7:5", "2026-12-21T07:05:00", 0, "01111/7:5", 7},
        {"10000/22:30\r\n", "2026-12-21T22:30:00", 1, "00000/22:30\r\n", 0}, // trailing kept
        {"1x000/22:30", "2026-12-21T22:30:00", 1, "1x000/22:30", 0}, // neither daily nor one-shot
        {"1x100/22:30", "2026-12-20T22:30:00", 1, "1x100/22:30", 0},
        {"x0000/0:0", "2026-12-21T00:00:00", 1, "00000/0:0", 0}, // only '0' disarms
        // Only '1' sets the weekend skip and the sound, whatever else the bytes hold.
        {"11x00/22:30", "2026-12-20T22:30:00", 1, "11x00/22:30", 0},
        {"11\x01" "00/22:30", "2026-12-19T22:30:00", 1, "11\x01" "00/22:30", 0},
        {"110x0/22:30", "2026-12-21T22:30:00", 1, "110x0/22:30", 0},
        {"11020/22:30", "2026-12-21T22:30:00", 1, "11020/22:30", 0},
        {"1101x/22:30", "2026-12-21T22:30:00", 1, "1101x/22:30", 1}, // byte 4 is not the manager's
        {"10000?22:30", "2026-12-21T22:30:00", 1, "00000?22:30", 0}, // separator never examined
        {"", "2026-12-21T00:00:00", 0, "", 7},         // an empty file is no schedule
        {"10000/0:", "2026-12-21T00:00:00", 0, "10000/0:", 7}, // nor a short one
        {"10010/7:5\0\0"s, "2026-12-21T07:05:00", 1, "00010/7:5\0\0"s, 1}, // writer's padding
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string('"' + std::string(c.record) + "\" at ") + c.now);
        device.writeFile(config, c.record);
        host::useVirtualClock(device.timeOf(c.now));
        soundWanted = 7;
        EXPECT_EQ(checkDue(), c.due);
        EXPECT_EQ(device.readFile(config), c.after);
        EXPECT_EQ(soundWanted, c.sound);
    }
}

TEST_F(Manager, OneShotFiresOnceThenStaysDisarmed) {
    device.writeFile(config, "10000/22:30");
    EXPECT_EQ(checkDue(), 1);
    host::useVirtualClock(device.timeOf("2026-12-23T22:30:00"));
    EXPECT_EQ(checkDue(), 0);
    EXPECT_EQ(device.readFile(config), "00000/22:30");
}

TEST_F(Manager, AVanishedFileIsNotDueAndNotReadThroughNoHandle) {
    device.removeFile(config);
    host::useVirtualClock(device.timeOf("2026-12-22T00:00:00"));
    uint64_t reads = host::stats().fileReads;
    EXPECT_EQ(checkDue(), 0);
    EXPECT_EQ(host::stats().fileReads, reads); // the open failed: nothing to read from
    EXPECT_FALSE(device.exists(config));       // and the check created nothing
}

TEST_F(Manager, CheckDueWaitsBrieflyForTheInterfaceToLetGo) {
    device.writeFile(config, "10000/22:30");
    HANDLE held = holdForWriting();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    device.after(150, [held] { CloseHandle(held); });
    EXPECT_EQ(checkDue(), 1);
    EXPECT_EQ(device.readFile(config), "00000/22:30");
}

// A record the manager can read but not write still stops the device; the one-shot that cannot
// be disarmed is told to a debugger and left as it is.
TEST_F(Manager, ARecordItCannotWriteStillFires) {
    struct Case {
        const char* name;
        const char* record;
        bool readOnly; // else held for writing by another program for a whole second
        bool told;
    } cases[] = {
        {"read-only one-shot", "10000/22:30", true, true},
        {"read-only daily", "11000/22:30", true, false},
        {"held one-shot", "10010/22:30", false, true},
        {"held daily", "11010/22:30", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(device.root() + "/journal.log");
        ::chmod(device.hostPath(config).c_str(), 0644);
        device.writeFile(config, c.record);
        host::useVirtualClock(device.timeOf("2026-12-21T22:30:00"));
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.readOnly) {
            ASSERT_EQ(::chmod(device.hostPath(config).c_str(), 0444), 0);
        } else {
            held = holdForWriting();
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
            device.after(1000, [held] { CloseHandle(held); });
        }
        fired = 0;
        soundWanted = 0;
        EXPECT_EQ(checkDue(), 1);
        EXPECT_EQ(soundWanted, c.record[3] == '1' ? 1 : 0);
        EXPECT_EQ(device.readFile(config), c.record);
        std::vector<std::string> told;
        for (const auto& line : stops()) {
            told.push_back(line.substr(24));
        }
        EXPECT_EQ(told, c.told ? std::vector<std::string>{notDisarmed} : std::vector<std::string>{});
        if (!c.readOnly) {
            Sleep(1000); // the holder lets go
        }
    }
    ::chmod(device.hostPath(config).c_str(), 0644);
}

// The interface replaces the record between the check's read and the disarm: its new record
// stands.
TEST_F(Manager, TheDisarmLeavesARecordReplacedMeanwhile) {
    device.writeFile(config, "10000/22:30");
    HANDLE held = holdForWriting();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The check's tries are spent at 400 ms and it reads what the holder has; the disarm's
    // first try is refused, and the holder writes its new record and lets go before the next.
    device.after(450, [held] {
        DWORD written = 0;
        SetFilePointer(held, 0, NULL, FILE_BEGIN);
        WriteFile(held, "10000/23:55", 11, &written, NULL);
        CloseHandle(held);
    });
    EXPECT_EQ(checkDue(), 1);
    EXPECT_EQ(device.readFile(config), "10000/23:55");
    EXPECT_TRUE(stops().empty());
}

// Runs WinMain from `start` until `end` and returns its exit code.
int run(const host::testing::Device& device, const char* start, const char* end) {
    host::useVirtualClock(host::testing::Device::timeOf(start));
    device.quitAt(end, 3);
    return WinMain(nullptr, nullptr, nullptr, SW_SHOW);
}

TEST_F(Manager, FirstCheckComesOnePeriodAfterTheAlignment) {
    struct Case {
        const char* start;
        const char* scheduled;
        const char* stop; // when the key event is sent; nullptr when never that day
    } cases[] = {
        {"2026-12-21T10:15:30", "10:16", nullptr}, // timer starts 10:16:00, first check 10:17
        {"2026-12-21T10:15:30.700", "10:17", "2026-12-21T10:17:00.700"}, // ms not aligned
        {"2026-12-21T10:15:59", "10:17", "2026-12-21T10:17:00.000"},
        {"2026-12-21T10:16:00", "10:17", nullptr}, // full 60 s sleep, first check 10:18
        {"2026-12-21T10:16:00", "10:18", "2026-12-21T10:18:00.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " for " + c.scheduled);
        std::filesystem::remove(device.root() + "/journal.log");
        device.writeFile(config, std::string("11000/") + c.scheduled);
        fired = 0;
        EXPECT_EQ(run(device, c.start, "2026-12-21T10:30:00"), 3);
        std::vector<std::string> expected;
        if (c.stop) {
            expected.push_back(std::string(c.stop) + ' ' + keyEvent);
        }
        EXPECT_EQ(stops(), expected);
    }
}

TEST_F(Manager, TheSoundEndsBeforeTheKeyEvent) {
    device.writeFile(config, "11010/7:5");
    device.writeFile("\\IPSM\\Program Files\\NoxaVelt\\stop.wav", silentWave(2500));
    run(device, "2026-12-21T07:03:20", "2026-12-21T07:10:00");
    EXPECT_EQ(stops(), (std::vector<std::string>{
                           "2026-12-21T07:05:00.000 PlaySoundW begin \\IPSM\\Program "
                           "Files\\NoxaVelt\\stop.wav",
                           "2026-12-21T07:05:02.500 PlaySoundW end \\IPSM\\Program "
                           "Files\\NoxaVelt\\stop.wav",
                           std::string("2026-12-21T07:05:02.500 ") + keyEvent,
                       }));
}

TEST_F(Manager, WithoutTheSoundFlagOnlyTheKeyEventIsSent) {
    device.writeFile(config, "11000/7:5");
    device.writeFile("\\IPSM\\Program Files\\NoxaVelt\\stop.wav", silentWave(2500));
    run(device, "2026-12-21T07:03:20", "2026-12-21T07:10:00");
    EXPECT_EQ(stops(), std::vector<std::string>{std::string("2026-12-21T07:05:00.000 ") + keyEvent});
}

TEST_F(Manager, AMissingSoundStillSwitchesTheDeviceOff) {
    device.writeFile(config, "11010/7:5");
    run(device, "2026-12-21T07:03:20", "2026-12-21T07:10:00");
    auto events = stops();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], std::string("2026-12-21T07:05:00.000 ") + keyEvent);
}

TEST_F(Manager, OneStopPerProcessAndNoFileAccessOnceSpent) {
    device.writeFile(config, "11000/22:30");
    uint64_t opensAtStop = 0;
    device.at("2026-12-21T22:30:30", [&] { opensAtStop = host::stats().fileOpens; });
    run(device, "2026-12-21T22:00:00", "2026-12-28T22:31:00"); // a week of minute ticks
    EXPECT_EQ(stops(), std::vector<std::string>{std::string("2026-12-21T22:30:00.000 ") + keyEvent});
    EXPECT_EQ(fired, 1);
    EXPECT_GT(opensAtStop, 0u);
    EXPECT_EQ(host::stats().fileOpens, opensAtStop);
    EXPECT_EQ(device.readFile(config), "11000/22:30");
}

TEST_F(Manager, SkipsTheWeekendOnlyWithTheDailyFlag) {
    device.writeFile(config, "11100/22:30");
    run(device, "2026-12-19T12:00:00", "2026-12-21T23:00:00"); // Saturday to Monday
    EXPECT_EQ(stops(), std::vector<std::string>{std::string("2026-12-21T22:30:00.000 ") + keyEvent});
}

TEST_F(Manager, TheSoundComesFromTheStoreOfTheFile) {
    std::filesystem::remove_all(device.hostPath("\\IPSM"));
    device.makeFolder("\\Storage Card\\Program Files\\NoxaVelt");
    device.makeFolder("\\Storage\\Program Files\\NoxaVelt");
    device.writeFile("\\Storage Card\\Program Files\\NoxaVelt\\NoxaVelt.cfg", "10010/22:30");
    device.writeFile("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", "11010/22:30");
    device.writeFile("\\Storage Card\\Program Files\\NoxaVelt\\stop.wav", silentWave(100));
    device.writeFile("\\Storage\\Program Files\\NoxaVelt\\stop.wav", silentWave(100));
    run(device, "2026-12-21T22:28:10", "2026-12-21T22:35:00");
    EXPECT_EQ(ConfigIndex, 1);
    auto events = stops();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "2026-12-21T22:30:00.000 PlaySoundW begin \\Storage Card\\Program "
                         "Files\\NoxaVelt\\stop.wav");
    EXPECT_EQ(device.readFile("\\Storage Card\\Program Files\\NoxaVelt\\NoxaVelt.cfg"),
              "00010/22:30");
}

TEST_F(Manager, WithNoFileAtStartItLooksAgainAtEveryTick) {
    device.removeFile(config);
    device.at("2026-12-21T22:29:30", [&] {
        device.makeFolder("\\Storage\\Program Files\\NoxaVelt");
        device.writeFile("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", "10000/22:30");
    });
    run(device, "2026-12-21T22:20:10", "2026-12-21T22:40:00");
    EXPECT_EQ(ConfigIndex, 2);
    EXPECT_EQ(stops(), std::vector<std::string>{std::string("2026-12-21T22:30:00.000 ") + keyEvent});
    EXPECT_FALSE(device.exists(config)); // nothing was created while no store was known
}

} // namespace
