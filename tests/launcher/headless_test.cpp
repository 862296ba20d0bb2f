// headless_test.cpp - headless runs of the whole device: pocketpc --until with a daily wake, on the virtual clock and a real one.
#include "../immutable.h"
#include "../spawn.h"
#include "../wav.h"
#include "sharedtable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn, so the launcher runs with the test's own environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string launcher = NOXAVELT_BINARY_DIR "/device/pocketpc";
// The device's \IPSM is the folder fs/IPSM under the root, so this is the host's side of
// "\IPSM\Program Files\NoxaVelt".
const char* const kFolder = "fs/IPSM/Program Files/NoxaVelt";

// A file that does not exist reads as an empty string. Polling relies on this: the journal may be
// asked for before the launcher has created it.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A device folder of its own, holding `record` (and a 2.5 s stop.wav) on \IPSM.
class HeadlessDevice : public ::testing::Test {
protected:
    // `root` is only named here, not created. The launcher or holds() makes it, and the test of
    // bad values depends on it being absent.
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be an array of the
        // test's own and not a pointer to a literal.
        char pattern[] = "/tmp/pocketpc-headless-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch = pattern;
        root = scratch / "device";
    }
    void TearDown() override { fs::remove_all(scratch); }

    // In the records used here, the first digit arms the schedule, the second repeats it daily,
    // the third skips weekends and the fourth plays the sound. So "11010/22:30" stops every day at
    // 22:30 after playing stop.wav, and "10000" stops once.
    void holds(const std::string& record) const {
        fs::create_directories(root / kFolder);
        std::ofstream(root / kFolder / "NoxaVelt.cfg", std::ios::binary) << record;
        std::ofstream(root / kFolder / "stop.wav", std::ios::binary) << silentWave(2500);
    }

    // `inChild` runs in the launcher's process before it starts (a user, a mount of its own).
    pid_t start(std::vector<std::string> args, void (*inChild)(const fs::path& root) = nullptr) const {
        args.insert(args.begin(), {"--root", root.string()});
        if (inChild) {
            std::vector<std::string> words = commandWords(launcher, args);
            std::vector<char*> argv = argvOf(words);
            std::string out = (scratch / "stdout").string(), err = (scratch / "stderr").string();
            pid_t pid = ::fork();
            if (pid == 0) {
                int in = ::open("/dev/null", O_RDONLY);
                int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                inChild(root);
                if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) {
                    ::_exit(126);
                }
                ::execvpe(argv[0], argv.data(), environ);
                ::_exit(127);
            }
            return pid;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (scratch / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (scratch / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        EXPECT_EQ(spawnBuilt(&pid, launcher, &actions, args, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Runs the launcher to its end; its exit code.
    int run(const std::vector<std::string>& args, void (*inChild)(const fs::path& root) = nullptr) const {
        pid_t pid = start(args, inChild);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> journal() const { return linesOf(slurp(root / "journal.log")); }
    // The journal's lines that name `part`.
    std::vector<std::string> journal(const std::string& part) const {
        std::vector<std::string> found;
        for (const auto& line : journal()) {
            if (line.find(part) != line.npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    std::string said() const { return slurp(scratch / "stdout"); }
    std::string record() const { return slurp(root / kFolder / "NoxaVelt.cfg"); }

    fs::path scratch, root;
};

// The journal line of a switch-off without its time. It starts with the space that follows the
// time stamp, so a test puts the time in front and gets the full line.
const std::string kStop = " NoxaVeltMgr keybd_event vk=0x81 scan=0x00 flags=0x4 extra=0";

TEST_F(HeadlessDevice, AWeekFromAFridayStopsOnTheFiveWeekdaysOnly) {
    holds("11100/22:30"); // daily, weekends skipped
    ASSERT_EQ(run({"--speed", "virtual", "--time", "2026-12-25T00:00", "--until",
                   "2027-01-01T00:00", "--wake", "07:00"}),
              0)
        << slurp(scratch / "stderr");
    // The whole list is compared, so the missing 26 and 27 December are checked as much as the
    // five days present. The run halts at midnight on 1 January, before that Friday's 22:30.
    EXPECT_EQ(journal("keybd_event"),
              (std::vector<std::string>{
                  "2026-12-25T22:30:00.000" + kStop, // Friday
                  "2026-12-28T22:30:00.000" + kStop, // Monday
                  "2026-12-29T22:30:00.000" + kStop,
                  "2026-12-30T22:30:00.000" + kStop,
                  "2026-12-31T22:30:00.000" + kStop, // Thursday
              }));
    // Woken each morning after a stop; the weekend's Saturday wake finds it off, Sunday's on.
    EXPECT_EQ(journal("power on"),
              (std::vector<std::string>{"2026-12-26T07:00:00.000 pocketpc power on",
                                        "2026-12-29T07:00:00.000 pocketpc power on",
                                        "2026-12-30T07:00:00.000 pocketpc power on",
                                        "2026-12-31T07:00:00.000 pocketpc power on"}));
    EXPECT_EQ(journal().front(), "2026-12-25T00:00:00.000 pocketpc boot");
    EXPECT_EQ(journal().back(), "2027-01-01T00:00:00.000 pocketpc halt");
    // A daily schedule stays armed after firing, unlike the one-shot record in the next test.
    EXPECT_EQ(record(), "11100/22:30");
    EXPECT_EQ(said(), "pocketpc: ran from 2026-12-25T00:00:00 to 2027-01-01T00:00:00\n"
                      "switched off 2026-12-25T22:30:00.000 Fri\n"
                      "switched off 2026-12-28T22:30:00.000 Mon\n"
                      "switched off 2026-12-29T22:30:00.000 Tue\n"
                      "switched off 2026-12-30T22:30:00.000 Wed\n"
                      "switched off 2026-12-31T22:30:00.000 Thu\n"
                      "5 switch-offs\n");
    EXPECT_FALSE(fs::exists(root / "run/NoxaVeltUI.log")) << "no interface in a headless run";
}

// The daily wake falls at its time of day whatever the hour of the boot: later the same day when
// the boot comes before it, the next day when after, past midnight from a boot late at night.
TEST_F(HeadlessDevice, TheWakeKeepsItsTimeOfDayFromABootAtAnyHour) {
    struct Case {
        const char* boot;
        const char* record;
        const char* wake;
        const char* until;
        std::vector<std::string> powerOn;
    } cases[] = {
        {"2026-12-21T06:00", "11000/6:30", "07:00", "2026-12-22T08:00",
         {"2026-12-21T07:00", "2026-12-22T07:00"}},
        {"2026-12-21T07:00", "11000/22:30", "07:00", "2026-12-23T08:00",
         {"2026-12-22T07:00", "2026-12-23T07:00"}},
        {"2026-12-21T13:35:30", "11000/13:37", "13:38", "2026-12-22T14:00",
         {"2026-12-21T13:38", "2026-12-22T13:38"}},
        {"2026-12-21T18:00", "11000/19:00", "07:00", "2026-12-23T08:00",
         {"2026-12-22T07:00", "2026-12-23T07:00"}},
        {"2026-12-21T23:30", "11000/23:45", "00:15", "2026-12-23T01:00",
         {"2026-12-22T00:15", "2026-12-23T00:15"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("boot ") + c.boot + ", wake " + c.wake);
        fs::remove_all(root);
        holds(c.record);
        ASSERT_EQ(run({"--speed", "virtual", "--time", c.boot, "--until", c.until, "--wake", c.wake}),
                  0)
            << slurp(scratch / "stderr");
        std::vector<std::string> powerOn;
        for (const std::string& line : journal("pocketpc power on")) {
            powerOn.push_back(line.substr(0, 16));
        }
        EXPECT_EQ(powerOn, c.powerOn);
    }
}

TEST_F(HeadlessDevice, AOneShotScheduleFiresOnceAndIsDisarmed) {
    holds("10000/22:30");
    // The run goes on past 22:30 on Saturday and Sunday, and the wake at 07:00 on Saturday turns
    // the device on again. A schedule left armed would therefore have the chance to fire a second
    // time.
    ASSERT_EQ(run({"--speed", "virtual", "--time", "2026-12-25T12:00:00", "--until",
                   "2026-12-28T12:00", "--wake", "07:00"}),
              0);
    EXPECT_EQ(journal("keybd_event"), (std::vector<std::string>{"2026-12-25T22:30:00.000" + kStop}));
    EXPECT_EQ(record(), "00000/22:30");
    // The line breaks on both sides make this the whole line, in the singular, so "11 switch-off"
    // or "1 switch-offs" would not match.
    EXPECT_NE(said().find("\n1 switch-off\n"), std::string::npos) << said();
}

// --schedule replaces the record as NoxaVeltUI writes it, where NoxaVeltUI writes it: on a fresh
// device on the first run's store, on a device that has a record in its place, on one that has
// NoxaVelt's folder alone in that folder.
TEST_F(HeadlessDevice, TheScheduleOnTheCommandLineIsTheRecordTheRunFollows) {
    enum Device { Fresh, FolderOnly, Record };
    struct Case {
        Device device;
        std::string schedule, folder, after, says;
    } cases[] = {
        {Fresh, "11100/22:30", "fs/Storage/Program Files/NoxaVelt", "11100/22:30",
         "switched off 2026-12-25T22:30:00.000 Fri\nswitched off 2026-12-28T22:30:00.000 Mon\n"},
        {Record, "10000/07:05", kFolder, "00000/7:5", "switched off 2026-12-25T07:05:00.000 Fri\n1 switch-off\n"},
        {FolderOnly, "11000/23:59", kFolder, "11000/23:59", "switched off 2026-12-28T23:59:00.000 Mon\n4 switch-offs\n"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        if (c.device != Fresh) {
            holds("00000/0:0");
        }
        if (c.device == FolderOnly) {
            fs::remove(root / kFolder / "NoxaVelt.cfg");
        }
        ASSERT_EQ(run({"--speed", "virtual", "--time", "2026-12-25T00:00", "--until", "2026-12-29T00:00", "--wake", "07:00", "--schedule",
                       c.schedule}),
                  0)
            << slurp(scratch / "stderr");
        EXPECT_NE(said().find(c.says), std::string::npos) << said();
        EXPECT_EQ(slurp(root / c.folder / "NoxaVelt.cfg"), c.after);
        EXPECT_EQ(fs::exists(root / "fs/Storage/Program Files/NoxaVelt"), c.device == Fresh) << "no second record";
    }
}

// A record that cannot be replaced (read-only, as the device keeps it) stops the boot: status 1,
// nothing started.
TEST_F(HeadlessDevice, AScheduleThatCannotBeWrittenStopsTheBoot) {
    holds("00000/0:0");
    fs::permissions(root / kFolder / "NoxaVelt.cfg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(run({"--speed", "virtual", "--time", "2026-12-25T00:00", "--until", "2026-12-26T00:00", "--schedule",
                   "11000/22:30"}),
              1);
    EXPECT_NE(slurp(scratch / "stderr").find("NoxaVelt.cfg: the schedule cannot be written"), std::string::npos)
        << slurp(scratch / "stderr");
    EXPECT_EQ(record(), "00000/0:0");
    EXPECT_TRUE(journal("boot").empty());
    EXPECT_EQ(said(), "");
}

TEST_F(HeadlessDevice, TheSoundsLengthPassesInDeviceTimeBeforeTheKeyEvent) {
    holds("11010/22:30");
    ASSERT_EQ(run({"--speed", "virtual", "--time", "2026-12-25T22:00", "--until", "2026-12-25T23:00"}), 0);
    auto lines = journal();
    // The boot, the sound's begin and end, the key event and the halt. The first and the last are
    // only counted here.
    ASSERT_EQ(lines.size(), 5u);
    const std::string sound = "\\IPSM\\Program Files\\NoxaVelt\\stop.wav";
    EXPECT_EQ(lines[1], "2026-12-25T22:30:00.000 NoxaVeltMgr PlaySoundW begin " + sound);
    // 22:30:00.000 plus the 2.5 s of stop.wav. The key event below carries the same time, so it
    // waits for the end of the sound and then follows at once.
    EXPECT_EQ(lines[2], "2026-12-25T22:30:02.500 NoxaVeltMgr PlaySoundW end " + sound);
    EXPECT_EQ(lines[3], "2026-12-25T22:30:02.500" + kStop);
}

TEST_F(HeadlessDevice, RunsAtARealSpeedToo) {
    holds("10000/22:31");
    auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"--speed", "600", "--time", "2026-12-25T22:29:30", "--until", "2026-12-25T22:33"}), 0);
    // From 22:29:30 to 22:33 is 210 s of device time, which at speed 600 takes 350 ms of the
    // host's. The bound is a little lower to leave room for rounding; a run on the virtual clock
    // could be far quicker.
    EXPECT_GT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(340));
    auto stops = journal("keybd_event");
    ASSERT_EQ(stops.size(), 1u);
    // Compares the first 16 characters, down to the minute. At this speed one host millisecond is
    // 0.6 s of device time, so the seconds cannot be foretold.
    EXPECT_EQ(stops[0].substr(0, 16), "2026-12-25T22:31");
    EXPECT_EQ(record(), "00000/22:31");
    // The last digit of the seconds is left open: the run may end up to ten device seconds late,
    // about 17 ms for the host.
    EXPECT_NE(said().find("to 2026-12-25T22:33:0"), std::string::npos) << said();
}

TEST_F(HeadlessDevice, ASignalEndsTheRunAndEveryProgram) {
    holds("11000/22:30");
    // The end lies centuries ahead, so that only the signal can stop this run.
    pid_t pid = start({"--speed", "virtual", "--time", "2026-01-01T00:00", "--until", "2999-01-01T00:00",
                       "--wake", "07:00"});
    // Signalled once the device has been switched off and woken at least once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (journal("power on").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::istringstream listed(slurp("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> children;
    for (pid_t child; listed >> child;) {
        children.push_back(child);
    }
    // The run goes on while the children are listed: between a switch-off and the next wake's
    // fresh manager there may be none, but never more than the one manager (no interface).
    EXPECT_LE(children.size(), 1u) << "the manager alone";
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // A signalled run with --until counts as a normal end and exits with 0. Its summary says
    // "stopped" where a completed run says "ran".
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Searching backwards from position 0 can only match at the very start, so this checks a
    // prefix; the end time after it depends on when the signal came.
    EXPECT_EQ(said().rfind("pocketpc: stopped from 2026-01-01T00:00:00 to ", 0), 0u) << said();
    EXPECT_NE(journal().back().find(" pocketpc halt"), std::string::npos);
    EXPECT_GE(journal("keybd_event").size(), 1u);
    for (pid_t child : children) {
        // A process that has ended keeps its /proc entry until its parent collects it. The missing
        // entry therefore proves both, and at once, with no further waiting.
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(child))) << "ended and reaped";
    }
}

// The launcher's child, once it has one (the manager); 0 if none comes within 10 s.
pid_t firstChild(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream listed("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        pid_t child = 0;
        if (listed >> child) {
            return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// The launcher's exit code once it ends within `seconds`; -1 (and it is killed) if it does not,
// or -2 when `orKill` is false.
int endsWithin(pid_t pid, int seconds, bool orKill = true) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            if (!orKill) {
                return -2;
            }
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Device time passes while the manager is held, by a signal or a debugger: the clock does not
// wait for it, and a signal to the launcher ends the run within seconds.
TEST_F(HeadlessDevice, AStoppedManagerHoldsNeitherTheClockNorTheRunsEnd) {
    enum Hold { Signal, Debugger };
    struct Case {
        std::vector<std::string> args;
        Hold hold;
        bool terminated; // the run is ended by SIGTERM, else it reaches --until by itself
    } cases[] = {
        {{"--speed", "virtual"}, Signal, false},
        {{"--speed", "virtual"}, Debugger, false},
        {{"--speed", "virtual", "--wake", "07:00"}, Signal, true},
        {{"--speed", "1"}, Signal, true},
        {{"--speed", "1"}, Debugger, true},
    };
    holds("11111/22:30");
    errno = 0;
    ::ptrace(PTRACE_SEIZE, 0, nullptr, nullptr);
    const bool canTrace = errno != ENOSYS; // qemu-user traces nothing
    for (auto& c : cases) {
        if (c.hold == Debugger && !canTrace) {
            continue;
        }
        std::string name = c.args[1] + (c.hold == Signal ? " SIGSTOP" : " debugger") +
                           (c.terminated ? " SIGTERM" : "");
        c.args.insert(c.args.end(), {"--time", "2026-12-25T00:00", "--until", "2999-01-01T00:00"});
        pid_t pid = start(c.args);
        pid_t manager = firstChild(pid);
        ASSERT_GT(manager, 0) << name;
        // Held, and let go: by SIGSTOP and SIGCONT, or as its debugger (this test) does.
        auto hold = [&] {
            if (c.hold == Signal) {
                return ::kill(manager, SIGSTOP) == 0;
            }
            int status = 0;
            return ::ptrace(PTRACE_INTERRUPT, manager, nullptr, nullptr) == 0 &&
                   ::waitpid(manager, &status, __WALL) == manager;
        };
        auto letGo = [&] {
            if (c.hold == Signal) {
                ::kill(manager, SIGCONT);
            } else {
                ::ptrace(PTRACE_CONT, manager, nullptr, nullptr);
            }
        };
        if (c.hold == Debugger && ::ptrace(PTRACE_SEIZE, manager, nullptr, nullptr) != 0) {
            std::printf("not tried here (no ptrace): %s\n", name.c_str());
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            continue;
        }
        ASSERT_TRUE(hold()) << name;
        int code = -2;
        if (c.terminated) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(pid, SIGTERM);
            code = endsWithin(pid, emulatorWords().empty() ? 5 : 20);
        } else {
            // Held in the clock's own few stores, it holds the clock until it goes on: it is
            // let go and held again, at another moment.
            for (int attempt = 0; attempt < 3 && code == -2; ++attempt) {
                code = endsWithin(pid, 4, attempt == 2);
                if (code == -2) {
                    letGo();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    hold();
                }
            }
        }
        EXPECT_EQ(code, 0) << name << "\n" << said();
        if (c.hold == Debugger) {
            // This test is its tracer: it takes the tracee's stops and then its end.
            int status = 0;
            while (::waitpid(manager, &status, __WALL) == manager && !WIFEXITED(status) &&
                   !WIFSIGNALED(status)) {
            }
        }
        // Ended (a tracee may be left for its new parent to reap).
        std::string state;
        std::ifstream("/proc/" + std::to_string(manager) + "/stat") >> state >> state >> state;
        EXPECT_TRUE(state.empty() || state == "Z") << name << " " << state;
        if (!c.terminated) {
            EXPECT_NE(said().find("pocketpc: ran from 2026-12-25T00:00:00 to 2999-01-01T00:00:00\n"),
                      std::string::npos) << name << "\n" << said();
        }
    }
}

// A manager killed while the device is on is told with its moment, and the run fails: every
// later switch-off is lost.
// A program of the device held stopped inside the table's lock when the morning's wake comes
// holds the wake back, but not the run's end: SIGTERM ends the launcher within seconds.
TEST_F(HeadlessDevice, AProgramStoppedInTheTablesLockAtTheWakeKeepsNoSignalFromEndingTheRun) {
    holds("11000/22:30");
    pid_t pid = start({"--speed", "10000", "--time", "2026-12-25T22:00", "--until", "2026-12-26T20:00",
                       "--wake", "07:00"});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (slurp(root / "run/power").rfind("off ", 0) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(slurp(root / "run/power").substr(0, 4), "off ") << "switched off at 22:30";
    pid_t holder = ::fork();
    if (holder == 0) {
        host::setDeviceRoot(root.string());
        host::run::OpenTable table;
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(holder), &info, WSTOPPED), 0);
    std::this_thread::sleep_for(std::chrono::seconds(4)); // 07:00 comes 3.1 s after 22:30
    ::kill(pid, SIGTERM);
    auto told = std::chrono::steady_clock::now();
    int status = endsWithin(pid, 10);
    auto took = std::chrono::steady_clock::now() - told;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_NE(status, -1);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_NE(said().find("pocketpc: stopped from"), std::string::npos) << said() << slurp(scratch / "stderr") << status;
}

TEST_F(HeadlessDevice, AKilledManagerIsInTheSummaryAndTheStatus) {
    holds("00000/22:30");
    pid_t pid = start({"--speed", "virtual", "--time", "2026-12-25T00:00", "--until", "2999-01-01T00:00"});
    pid_t manager = firstChild(pid);
    ASSERT_GT(manager, 0);
    ::kill(manager, SIGKILL);
    EXPECT_EQ(endsWithin(pid, 10), 3) << said();
    auto ended = journal("NoxaVeltMgr ended by signal 9");
    ASSERT_EQ(ended.size(), 1u);
    // Told with its device time and its day, and what it costs.
    auto lines = linesOf(said());
    ASSERT_EQ(lines.size(), 3u) << said();
    EXPECT_EQ(lines[1].rfind("NoxaVeltMgr ended by signal 9 at " + ended[0].substr(0, 23) + " ", 0), 0u)
        << lines[1];
    EXPECT_NE(lines[1].find(", the device on: switch-offs due after it are lost"), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2], "0 switch-offs");
}

// The count is the device's power changes: a journal that cannot be written does not hide
// them, a power record that cannot be written does not invent them.
TEST_F(HeadlessDevice, TheSwitchOffsCountedAreThePowerRecordsWhateverTheJournal) {
    struct Case {
        const char* broken; // made a folder, so that it cannot be written
        std::vector<std::string> said;
    } cases[] = {
        {"journal.log",
         {"switched off between 2026-12-25T07:00:00.000 and 2026-12-26T07:00:00.000 (not in the journal)",
          "switched off between 2026-12-26T07:00:00.000 and 2026-12-27T07:00:00.000 (not in the journal)",
          "2 switch-offs"}},
        {"run/power",
         {"not switched off 2026-12-25T22:30:00.000 Fri: the power record stayed on",
          "0 switch-offs"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        holds("11000/22:30"); // daily
        fs::create_directories(root / c.broken);
        EXPECT_EQ(run({"--speed", "virtual", "--time", "2026-12-25T00:00", "--until", "2026-12-27T12:00",
                       "--wake", "07:00"}),
                  0)
            << c.broken;
        auto lines = linesOf(said());
        ASSERT_FALSE(lines.empty()) << c.broken;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.said) << c.broken;
    }
}

// A record the host lets no program write, by its mode (EACCES to a user), its attribute (EPERM,
// root too) or its file system (EROFS), is read and fires.
TEST_F(HeadlessDevice, ARecordTheHostKeepsFromWritingStillFires) {
    struct Case {
        const char* form;
        void (*inChild)(const fs::path& root); // the launcher's user or mount
        bool immutable;
    } cases[] = {
        {"mode, another user",
         [](const fs::path& root) {
             // The device is the user's; its record is root's and only readable.
             for (const auto& entry : fs::recursive_directory_iterator(root)) {
                 if (::lchown(entry.path().c_str(), 65534, 65534) != 0) {
                     ::_exit(125);
                 }
             }
             if (::lchown(root.c_str(), 65534, 65534) != 0 ||
                 ::chown((root / kFolder / "NoxaVelt.cfg").c_str(), 0, 0) != 0 ||
                 ::chmod((root / kFolder / "NoxaVelt.cfg").c_str(), 0444) != 0 ||
                 ::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                 ::setresuid(65534, 65534, 65534) != 0) {
                 ::_exit(125);
             }
             // A build the other user cannot reach (beneath root's home, say) cannot be tried.
             if (::access(launcher.c_str(), X_OK) != 0) {
                 ::_exit(125);
             }
         },
         false},
        {"immutable attribute", nullptr, true},
        {"read-only mount",
         [](const fs::path& root) {
             std::string folder = (root / kFolder).string();
             if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                 ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                 ::_exit(125);
             }
         },
         false},
    };
    fs::permissions(scratch, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const auto& c : cases) {
        fs::remove_all(root);
        holds("11000/22:30"); // daily: nothing to write back
        std::string file = (root / kFolder / "NoxaVelt.cfg").string();
        if (c.immutable && !setImmutable(file, true)) {
            std::printf("not tried here (no immutable attribute): %s\n", c.form);
            continue;
        }
        int code = run({"--speed", "virtual", "--time", "2026-12-25T12:00", "--until", "2026-12-26T00:00"},
                       c.inChild);
        if (c.immutable) {
            setImmutable(file, false);
        }
        if (code == 125) {
            std::printf("not tried here (not root, or no mount namespace): %s\n", c.form);
            continue;
        }
        EXPECT_EQ(code, 0) << c.form << "\n" << slurp(scratch / "stderr");
        EXPECT_EQ(said(), "pocketpc: ran from 2026-12-25T12:00:00 to 2026-12-26T00:00:00\n"
                          "switched off 2026-12-25T22:30:00.000 Fri\n"
                          "1 switch-off\n")
            << c.form;
        EXPECT_EQ(record(), "11000/22:30") << c.form;
    }
}

TEST_F(HeadlessDevice, HelpTellsTheHeadlessOptions) {
    ASSERT_EQ(run({"--help"}), 0);
    for (const char* part : {"--until YYYY-MM-DDTHH:MM[:SS]", "--wake HH:MM", "\"virtual\"", "10000"}) {
        EXPECT_NE(said().find(part), std::string::npos) << part;
    }
}

// The cases cover options that need each other, spelling ("Virtual", "1e6"), dates that do not
// exist, a fraction of a second, a missing value, an end equal to the boot time and malformed wake
// times. Each must give exit code 2, name the option at fault and leave no device folder.
TEST_F(HeadlessDevice, BadValuesAreRefusedBeforeAnythingIsTouched) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--speed", "virtual"}, "--speed virtual needs --until"},
        {{"--speed", "Virtual", "--until", "2027-01-01T00:00"}, "--speed Virtual"},
        {{"--speed", "1e6", "--until", "2027-01-01T00:00"}, "--speed 1e6"},
        {{"--wake", "07:00"}, "--wake needs --until"},
        {{"--until", "tomorrow"}, "--until tomorrow"},
        {{"--until", "2027-01-01T00:00:00.000"}, "--until 2027-01-01T00:00:00.000"},
        {{"--until", "2027-02-30T00:00"}, "--until 2027-02-30T00:00"},
        {{"--until"}, "--until needs a value"},
        {{"--time", "2026-12-25T10:00", "--until", "2026-12-25T10:00"}, "--until 2026-12-25T10:00: not after the boot time"},
        {{"--until", "2030-01-01T00:00", "--wake", "24:00"}, "--wake 24:00"},
        {{"--until", "2030-01-01T00:00", "--wake", "7"}, "--wake 7"},
        {{"--until", "2030-01-01T00:00", "--wake", "07:5"}, "--wake 07:5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), 2) << c.args[0];
        std::string message = slurp(scratch / "stderr");
        EXPECT_NE(message.find("pocketpc: " + c.says), std::string::npos) << message;
        // No case calls holds(), so the folder could have been created only by the launcher
        // itself.
        EXPECT_FALSE(fs::exists(root)) << c.args[0];
    }
}

} // namespace
