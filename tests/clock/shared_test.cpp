// shared_test.cpp - the virtual device clock across processes: this test is the clock master of real device programs.
#include "device.h"
#include "sharedclock.h"
#include "../spawn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs probe programs as real processes on one shared virtual clock and compares the journal they
// write with the device times expected. VirtualDevice makes a temporary device root and creates
// the clock; start() reserves a slot, passes it to the spawned program in its environment and
// watches the process; runUntil() lets device time pass, and during that wait reap() takes ended
// programs off the clock. A slot is given back on each way out: in reap(), in the destructor and
// after a failed spawn.
extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string probe = NOXAVELT_BINARY_DIR "/tests/clockprobe";

int64_t timeOf(const char* text) {
    int64_t ms = 0;
    EXPECT_TRUE(host::parseLocalTime(text, ms)) << text;
    return ms;
}

// A device whose clock this process keeps: it starts programs on it and waits as its launcher.
class VirtualDevice {
public:
    explicit VirtualDevice(const char* boot) {
        // mkdtemp writes the folder's name over the six X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/pocketpc-vclock-XXXXXX";
        root_ = ::mkdtemp(pattern) ? pattern : "/tmp";
        fs::create_directories(root_ + "/fs");
        host::setDeviceRoot(root_);
        host::setProgramName("master");
        host::shared::create(timeOf(boot));
    }
    // Ends the programs still running. Those already reaped have left children_, so no old process
    // id is signalled here. The wait after the kill makes sure a process is gone before its slot
    // is given back.
    ~VirtualDevice() {
        for (auto& [pid, child] : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            // Unwatched before it is closed, because a closed descriptor's number can be handed
            // out again.
            host::removeInputSource(child.pidfd);
            ::close(child.pidfd);
            host::shared::leave(child.slot);
        }
        fs::remove_all(root_);
    }

    pid_t start(const std::vector<std::string>& args) {
        std::string setting;
        int slot = host::shared::reserve(setting);
        EXPECT_GT(slot, 0);
        std::vector<std::string> env = {"POCKETPC_ROOT=" + root_, "POCKETPC_SPEED=virtual",
                                        "POCKETPC_VCLOCK=" + setting};
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (spawnBuilt(&pid, probe, nullptr, args, envp.data()) != 0) {
            ADD_FAILURE() << "cannot start " << probe;
            host::shared::leave(slot);
            return 0;
        }
        host::shared::assign(slot, pid);
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        children_[pid] = {pidfd, slot};
        // A program that ends leaves the clock as soon as it is reaped.
        host::addInputSource(pidfd, [this, pid] { reap(pid); });
        return pid;
    }

    // The launcher's wait: the device runs until its clock reaches `when`.
    void runUntil(const char* when) {
        host::waitUntil(timeOf(when));
        // The comparison covers as many characters as `when` has: "10:00:05" ignores the
        // milliseconds, "10:00:01.500" checks them.
        EXPECT_EQ(host::formatLocalTime(host::deviceNow()).substr(0, std::string(when).size()), when);
    }

    // The journal's lines after the time, "HH:MM:SS.mmm <program> <event>".
    std::vector<std::string> journal() const {
        std::vector<std::string> lines;
        std::ifstream in(root_ + "/journal.log");
        for (std::string line; std::getline(in, line);) {
            // Drops the 11 characters of the date and its T, as in "2026-12-22T".
            lines.push_back(line.substr(11));
        }
        return lines;
    }

    // Device times of day at which programs were reaped, in that order. Those the destructor kills
    // are not entered.
    std::vector<std::string> ended;

private:
    struct Child {
        int pidfd;
        int slot;
    };

    // Runs once the pidfd reports the end, so waitpid does not block. The entry is erased last, as
    // its descriptor and slot are needed until then.
    void reap(pid_t pid) {
        auto it = children_.find(pid);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ended.push_back(host::formatLocalTime(host::deviceNow()).substr(11));
        host::removeInputSource(it->second.pidfd);
        ::close(it->second.pidfd);
        host::shared::leave(it->second.slot);
        children_.erase(it);
    }

    std::string root_;
    std::map<pid_t, Child> children_;
};

TEST(SharedVirtualClock, ProgramsWaitingOnDifferentPeriodsWakeInDeadlineOrder) {
    VirtualDevice device("2026-12-22T10:00:00");
    // These ticks fall at multiples of 700 ms up to 4.9 s. The second program sleeps 250 ms first,
    // so it ticks from 1.25 to 4.25 s. The next ticks, at 5.25 and 5.6 s, lie beyond the end.
    device.start({"700"});
    device.start({"1000", "sleep=250"});
    device.runUntil("2026-12-22T10:00:05");
    EXPECT_EQ(device.journal(),
              (std::vector<std::string>{
                  "10:00:00.250 clockprobe OutputDebugStringW slept",
                  "10:00:00.700 clockprobe OutputDebugStringW tick 700",
                  "10:00:01.250 clockprobe OutputDebugStringW tick 1000",
                  "10:00:01.400 clockprobe OutputDebugStringW tick 700",
                  "10:00:02.100 clockprobe OutputDebugStringW tick 700",
                  "10:00:02.250 clockprobe OutputDebugStringW tick 1000",
                  "10:00:02.800 clockprobe OutputDebugStringW tick 700",
                  "10:00:03.250 clockprobe OutputDebugStringW tick 1000",
                  "10:00:03.500 clockprobe OutputDebugStringW tick 700",
                  "10:00:04.200 clockprobe OutputDebugStringW tick 700",
                  "10:00:04.250 clockprobe OutputDebugStringW tick 1000",
                  "10:00:04.900 clockprobe OutputDebugStringW tick 700",
              }));
}

// Every minute timer fires once per device minute, a day long: no tick merges or drifts.
TEST(SharedVirtualClock, AMinuteTimerFiresEveryDeviceMinuteOfADay) {
    VirtualDevice device("2026-12-22T00:00:00");
    device.start({"60000"});
    // Stopping 30 s after midnight takes in the 1440th tick, at 00:00, and leaves out the next, at
    // 00:01.
    device.runUntil("2026-12-23T00:00:30");
    auto lines = device.journal();
    ASSERT_EQ(lines.size(), 1440u);
    for (int i = 0; i < 1440; ++i) {
        char expected[64];
        // Index 0 is 00:01 and index 59 is 01:00; for index 1439 the hour 24 wraps to 00.
        std::snprintf(expected, sizeof expected, "%02d:%02d:00.000 clockprobe OutputDebugStringW tick 60000",
                      (i + 1) / 60 % 24, (i + 1) % 60);
        ASSERT_EQ(lines[static_cast<size_t>(i)], expected) << i;
    }
}

// The page keeps the time as 32-bit words: a time whose low word carries reads whole.
TEST(SharedVirtualClock, TimeMovesAcrossACarryOfItsLowWord) {
    int64_t carry = ((timeOf("2026-12-22T10:00:00") >> 32) + 1) << 32;
    std::string boot = host::formatLocalTime(carry - 300);
    VirtualDevice device(boot.c_str());
    device.start({"700"});
    std::string end = host::formatLocalTime(carry + 1500);
    device.runUntil(end.c_str());
    EXPECT_EQ(device.journal(),
              (std::vector<std::string>{
                  host::formatLocalTime(carry + 400).substr(11) + " clockprobe OutputDebugStringW tick 700",
                  host::formatLocalTime(carry + 1100).substr(11) + " clockprobe OutputDebugStringW tick 700",
              }));
}

// Device time passes while a program is held stopped, as it does on the device: the others go
// on, and the held one ticks again once it goes on (when, is the host's to say).
TEST(SharedVirtualClock, AProgramHeldStoppedDoesNotHoldTheClock) {
    VirtualDevice device("2026-12-22T10:00:00");
    device.start({"1000"});
    pid_t held = device.start({"700"});
    device.runUntil("2026-12-22T10:00:01");
    ::kill(held, SIGSTOP); // in its wait for 1.4 s, when the clock is to wake it
    device.runUntil("2026-12-22T10:00:03");
    ::kill(held, SIGCONT);
    device.runUntil("2026-12-22T10:00:10");
    std::vector<std::string> others, its;
    for (const auto& line : device.journal()) {
        (line.find("tick 700") != line.npos ? its : others).push_back(line.substr(0, 12));
    }
    EXPECT_EQ(others, (std::vector<std::string>{"10:00:01.000", "10:00:02.000", "10:00:03.000",
                                                "10:00:04.000", "10:00:05.000", "10:00:06.000",
                                                "10:00:07.000", "10:00:08.000", "10:00:09.000"}));
    ASSERT_GE(its.size(), 2u);
    EXPECT_EQ(its[0], "10:00:00.700");
    EXPECT_GE(its[1], "10:00:03.000") << "no tick while it was held";
}

TEST(SharedVirtualClock, ProgramsThatEndOrStartWhileOthersWaitNeitherStallNorSkipTheClock) {
    VirtualDevice device("2026-12-22T10:00:00");
    device.start({"1000"});
    device.start({"300", "quit=3"}); // ends by itself while working, at 0.9 s
    pid_t killed = device.start({"400"});
    device.runUntil("2026-12-22T10:00:01.500");
    device.start({"1000"}); // joins at 1.5 s: its ticks at 2.5, 3.5, 4.5
    device.runUntil("2026-12-22T10:00:02.200");
    ::kill(killed, SIGKILL); // killed while it waits for 2.4 s
    device.runUntil("2026-12-22T10:00:05");
    auto lines = device.journal();
    std::vector<std::string> expected = {
        "10:00:00.300 clockprobe OutputDebugStringW tick 300",
        "10:00:00.400 clockprobe OutputDebugStringW tick 400",
        "10:00:00.600 clockprobe OutputDebugStringW tick 300",
        "10:00:00.800 clockprobe OutputDebugStringW tick 400",
        "10:00:00.900 clockprobe OutputDebugStringW tick 300",
        "10:00:01.000 clockprobe OutputDebugStringW tick 1000",
        "10:00:01.200 clockprobe OutputDebugStringW tick 400",
        "10:00:01.600 clockprobe OutputDebugStringW tick 400",
        "10:00:02.000 clockprobe OutputDebugStringW tick 1000",
        "10:00:02.000 clockprobe OutputDebugStringW tick 400",
        "10:00:02.500 clockprobe OutputDebugStringW tick 1000",
        "10:00:03.000 clockprobe OutputDebugStringW tick 1000",
        "10:00:03.500 clockprobe OutputDebugStringW tick 1000",
        "10:00:04.000 clockprobe OutputDebugStringW tick 1000",
        "10:00:04.500 clockprobe OutputDebugStringW tick 1000",
    };
    // Two programs due at one moment run side by side: their lines at 2.0 s come either way.
    if (lines.size() > 9 && lines[8] > lines[9]) {
        // In text order "tick 1000" comes before "tick 400", so the swap brings both outcomes to
        // the order of the expected list.
        std::swap(lines[8], lines[9]);
    }
    EXPECT_EQ(lines, expected);
    ASSERT_EQ(device.ended.size(), 2u);
    EXPECT_EQ(device.ended[0], "10:00:00.900");
    // Reaped as soon as its end is seen: at the latest when the clock comes to its deadline.
    EXPECT_GE(device.ended[1], "10:00:02.200");
    EXPECT_LE(device.ended[1], "10:00:02.400");
}

} // namespace

namespace {

TEST(SharedVirtualClock, ProgramsEndWithTheLauncherThatKeepsTheirClock) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t launcher = ::fork();
    if (launcher == 0) {
        // A launcher of its own that dies, leaving its program waiting on the clock.
        VirtualDevice device("2026-12-22T10:00:00");
        pid_t program = device.start({"1000"});
        device.runUntil("2026-12-22T10:00:01.500");
        // The program's id goes to the test through the pipe. _exit then skips the destructors, so
        // VirtualDevice does not kill the program and its end has to come from losing the
        // launcher.
        ssize_t wrote = ::write(report[1], &program, sizeof program);
        ::_exit(wrote == sizeof program ? 0 : 1);
    }
    pid_t program = 0;
    ASSERT_EQ(::read(report[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
    ::waitpid(launcher, nullptr, 0);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        std::string stat;
        // The third word of the stat file is the process state. If the file is gone the text stays
        // empty; Z is a process that has ended but is not yet reaped.
        std::ifstream("/proc/" + std::to_string(program) + "/stat") >> stat >> stat >> stat;
        gone = stat.empty() || stat == "Z";
        ::usleep(10000);
    }
    EXPECT_TRUE(gone) << "the program outlived its launcher";
    ::close(report[0]);
    ::close(report[1]);
}

} // namespace
