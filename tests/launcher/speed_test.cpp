// speed_test.cpp - the device clock at its fastest real speed, and clock settings every program refuses.
#include "../spawn.h"
#include "clocksettings.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using host::testing::Device;

// A file that cannot be opened reads as an empty string, so a journal can be polled before it
// exists.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Seconds since the epoch with six decimals, the form that follows the @ in POCKETPC_CLOCK.
std::string hostEpochNow() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count() / 1e6);
}

// Entry i of both vectors belongs to the same tick. They are globals because a timer callback is
// given no pointer to the test's own data, so the test clears them before it sets the timer.
std::vector<int64_t> ticks;
std::vector<std::chrono::steady_clock::time_point> hostTimes;
void CALLBACK onTick(HWND, UINT, UINT_PTR, DWORD) {
    ticks.push_back(host::deviceNow());
    hostTimes.push_back(std::chrono::steady_clock::now());
    // The hundredth tick posts the quit message, which makes GetMessageW return 0 and ends the
    // test's loop.
    if (ticks.size() == 100) {
        PostQuitMessage(0);
    }
}

// At the fastest speed a minute lasts 6 host milliseconds; each tick comes in the minute after
// the one before, unless the host itself held the program back for a whole device minute (a
// shared machine does, now and then): the gap from the tick before is then twice a minute.
TEST(FastClock, AMinuteTimerFiresInEveryMinuteWhileTheHostKeepsUp) {
    Device device;
    host::useRealClock(Device::timeOf("2026-12-22T10:00:00"), std::chrono::duration<double>(
                           std::chrono::system_clock::now().time_since_epoch()).count(),
                       host::kMaxSpeed);
    ticks.clear();
    hostTimes.clear();
    int64_t start = host::deviceNow();
    auto hostStart = std::chrono::steady_clock::now();
    SetTimer(nullptr, 0, 60000, onTick);
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        DispatchMessageW(&msg);
    }
    ASSERT_EQ(ticks.size(), 100u);
    // A device minute in host time: 60,000,000 microseconds divided by the speed, so 6000 at a
    // speed of 10000.
    const auto minute = std::chrono::microseconds(static_cast<int64_t>(60000 * 1000 / host::kMaxSpeed));
    int64_t previous = 0;
    int late = 0;
    for (size_t i = 0; i < ticks.size(); ++i) {
        // The division rounds down: a tick 59,999 ms after the start is in minute 0 and counts as
        // early, one at 60,000 ms is in minute 1.
        int64_t inMinute = (ticks[i] - start) / 60000; // the minute since the start it came in
        auto gap = hostTimes[i] - (i ? hostTimes[i - 1] : hostStart);
        EXPECT_GE(inMinute, previous + 1) << "tick " << i << " came early";
        if (inMinute != previous + 1) {
            ++late;
            EXPECT_GE(gap, 2 * minute) << "tick " << i << " skipped a minute while the host kept up";
        }
        // Counting goes on from the minute the tick really came in, so one delay is counted once:
        // minutes 1, 2, 4, 5 make one late tick, not two.
        previous = inMinute;
    }
    EXPECT_LT(late, 50) << "the host held the program back too often to tell";
}

// The real manager at the fastest speed catches a one-shot schedule at its minute, hours on.
TEST(FastClock, TheManagerSwitchesOffAtTheArmedMinute) {
    // From 22:00:30 these are 3510, 5370 and 7230 device seconds away, about 0.35, 0.54 and 0.72
    // host seconds at speed 10000. The last one also crosses midnight.
    for (const char* armed : {"22:59", "23:30", "0:1"}) {
        // mkdtemp writes the name it chose over the X's, so this must be a writable array.
        char pattern[] = "/tmp/pocketpc-fast-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fs::path root = pattern;
        fs::path folder = root / "fs/IPSM/Program Files/NoxaVelt";
        fs::create_directories(folder);
        // The temporary stream closes at the end of this statement, so the record is complete
        // before the manager starts.
        std::ofstream(folder / "NoxaVelt.cfg", std::ios::binary) << "10000/" << armed;
        // The host time is taken right before the start because 10 host milliseconds are already
        // 100 device seconds.
        pid_t pid = spawnDeviceProgram(
            "NoxaVeltMgr", {"POCKETPC_ROOT=" + root.string(),
                            "POCKETPC_CLOCK=2026-12-22T22:00:30@" + hostEpochNow(),
                            "POCKETPC_SPEED=10000"});
        ASSERT_NE(pid, 0);
        std::string journal;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (journal.find("keybd_event") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            journal = slurp(root / "journal.log");
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        // The record keeps "0:1" without padding, while the journal writes 00:01 under the next
        // day's date.
        std::string minute = std::string(armed) == "0:1" ? "2026-12-23T00:01" : "2026-12-22T" + std::string(armed);
        // The first 16 characters are the first entry's date, hour and minute, so an entry
        // journaled before the armed minute fails here too.
        EXPECT_EQ(journal.substr(0, 16), minute) << journal;
        EXPECT_NE(journal.find(" NoxaVeltMgr keybd_event vk=0x81"), std::string::npos) << journal;
        // The one-shot schedule is disarmed once it has fired: the first digit falls from 1 to 0
        // and the time stays.
        EXPECT_EQ(slurp(folder / "NoxaVelt.cfg"), "00000/" + std::string(armed));
        fs::remove_all(root);
    }
}

// Runs `program` with the settings given and returns its exit code; its stderr in `said`.
int runWith(const std::string& program, const std::vector<std::string>& settings, std::string& said) {
    fs::path errors = fs::temp_directory_path() / ("pocketpc-said-" + std::to_string(::getpid()));
    // The child inherits descriptor 2, so the test's own stderr points at the file just for the
    // spawn and is put back before the wait.
    int saved = ::dup(2);
    int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, 2);
    ::close(file);
    pid_t pid = spawnDeviceProgram(program, settings);
    ::dup2(saved, 2);
    ::close(saved);
    int status = 0;
    // A pid of 0 means nothing was started, and it must not reach waitpid, where 0 stands for any
    // child of the process group. The -1 returned here, as for a program ended by a signal, cannot
    // be mistaken for an exit code.
    if (pid == 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    said = slurp(errors);
    fs::remove(errors);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ClockSettings, EveryProgramRefusesASettingOutsideItsLimits) {
    char pattern[] = "/tmp/pocketpc-bad-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Not numbers, not finite, zero, negative, too large, or no valid time; "virtual" is refused
    // here because no POCKETPC_VCLOCK comes with it.
    const std::vector<std::string> bad = {
        "POCKETPC_SPEED=inf",   "POCKETPC_SPEED=8e88", "POCKETPC_SPEED=1e308",
        "POCKETPC_SPEED=1e6",   "POCKETPC_SPEED=0",    "POCKETPC_SPEED=-60",
        "POCKETPC_SPEED=fast",  "POCKETPC_SPEED=virtual",
        "POCKETPC_CLOCK=2026-12-22T10:00@1e9", "POCKETPC_CLOCK=2026-12-22T10:00@nan",
        "POCKETPC_CLOCK=tomorrow", "POCKETPC_CLOCK=2026-12-22T25:00",
    };
    for (const char* program : {"NoxaVeltMgr", "NoxaVeltUI"}) {
        for (const auto& setting : bad) {
            std::string said;
            EXPECT_EQ(runWith(program, {"POCKETPC_ROOT=" + std::string(pattern), setting}, said), 2)
                << program << " " << setting;
            // rfind from position 0 matches at the very start or not at all, so the message must
            // open with the program and the setting as given.
            EXPECT_EQ(said.rfind(std::string(program) + ": " + setting, 0), 0u) << said;
        }
    }
    // The virtual clock only from the device that keeps it.
    for (const char* join : {"POCKETPC_VCLOCK=0:1:1", "POCKETPC_VCLOCK=x", "POCKETPC_VCLOCK=99:99:99"}) {
        std::string said;
        EXPECT_EQ(runWith("NoxaVeltMgr", {"POCKETPC_ROOT=" + std::string(pattern), "POCKETPC_SPEED=virtual", join}, said), 2);
        EXPECT_EQ(said.rfind("NoxaVeltMgr: " + std::string(join) + ": not the device's clock", 0), 0u) << said;
    }
    // All the runs above shared this folder, so a single program that got as far as journaling
    // before it refused would show here.
    EXPECT_FALSE(fs::exists(fs::path(pattern) / "journal.log"));
    fs::remove_all(pattern);
}

} // namespace
