// manager_bench.cpp - what a watching manager's minute costs, side by side with the raw floor:
// a POSIX open, pread, close (and, for the whole tick, one wait) that bypasses platform/.
#include "config.h"
#include "manager.h"
#include "testing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int samples = 7;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int64_t threadCpuNs() {
    struct timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// CPU nanoseconds a call of `body`, over `rounds` calls.
template <class Body> double cpuNsPerCall(int rounds, Body body) {
    int64_t start = threadCpuNs();
    for (int i = 0; i < rounds; ++i) {
        body();
    }
    return double(threadCpuNs() - start) / rounds;
}

void printRow(const char* what, const std::vector<double>& ours, const std::vector<double>& raw,
              const char* unit) {
    auto [ourLow, ourHigh] = std::minmax_element(ours.begin(), ours.end());
    auto [rawLow, rawHigh] = std::minmax_element(raw.begin(), raw.end());
    double a = median(ours), b = median(raw);
    std::printf("  %-28s %9.1f %s  raw %9.1f %s  %6.2fx   (medians of %zu; ours %.1f-%.1f, raw "
                "%.1f-%.1f)\n",
                what, a, unit, b, unit, a / b, ours.size(), *ourLow, *ourHigh, *rawLow, *rawHigh);
}

// ---- In process: one due check against the raw read of the same file --------------------------

void dueCheckBeside(const std::string& record) {
    host::testing::Device device("2026-12-21T12:00:00", "NoxaVeltMgr");
    device.makeFolder("\\IPSM\\Program Files\\NoxaVelt");
    device.writeFile("\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg", record);
    std::string path = device.hostPath("\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg");
    ConfigIndex = 0;
    fired = 0;
    char bytes[RECORD_BUFFER_BYTES] = {};
    long sink = 0;
    auto raw = [&] {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        sink += ::pread(fd, bytes, RECORD_MAX_BYTES, 0);
        ::close(fd);
    };
    auto check = [&] { sink += checkDue(); };
    const int rounds = 5000;
    cpuNsPerCall(rounds / 5, raw); // warm the caches for both
    cpuNsPerCall(rounds / 5, check);
    std::vector<double> ours, floor;
    for (int i = 0; i < samples; ++i) { // interleaved, so drift hits both alike
        floor.push_back(cpuNsPerCall(rounds, raw));
        ours.push_back(cpuNsPerCall(rounds, check));
    }
    std::string what = "checkDue \"" + record + "\" CPU";
    printRow(what.c_str(), ours, floor, "ns");
    if (sink == 42) {
        std::puts("");
    }
}

// ---- The real programs: CPU and wake-ups of whole watching ticks -------------------------------

struct Proc {
    pid_t pid = -1;
    explicit Proc(std::vector<std::string> argv, std::vector<std::string> env = {}) {
        std::vector<char*> args, envp;
        for (auto& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        for (char** e = environ; *e; ++e) {
            envp.push_back(*e);
        }
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Proc() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;

    // Nanoseconds on a CPU so far (the scheduler's own account, not sampled at clock ticks).
    int64_t cpuNs() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
        int64_t ns = -1;
        in >> ns;
        return ns;
    }
    // A counter of /proc/<pid>/<file> ("key:" value).
    int64_t counter(const char* file, const char* key) const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
        std::string word;
        int64_t value = -1;
        while (in >> word) {
            if (word == key) {
                in >> value;
                break;
            }
        }
        return value;
    }
    // Times it gave up the CPU of its own accord: its wake-ups from a wait.
    int64_t voluntarySwitches() const { return counter("status", "voluntary_ctxt_switches:"); }
    // Read calls (read, pread, ...): shows the file is still read at every tick.
    int64_t readCalls() const { return counter("io", "syscr:"); }
};

void sleepMs(int ms) {
    struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void wholeTicksBeside(const char* binaryDir) {
    // A device minute each 10 host ms, the clock from 22:29:59; the record is armed for 20:00,
    // which the run (some 800 device minutes) never reaches: the manager watches throughout.
    const int speed = 6000, periodMs = 60000 / speed, windowMs = 1000;
    const double ticks = double(windowMs) / periodMs;
    char pattern[] = "/tmp/noxavelt-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        return;
    }
    std::string root = pattern, folder = root + "/fs/IPSM/Program Files/NoxaVelt";
    std::system(("mkdir -p '" + folder + "' '" + root + "/fs/Storage' '" + root +
                 "/fs/Storage Card'").c_str());
    std::ofstream(folder + "/NoxaVelt.cfg") << "11000/20:00";
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    char clock[96];
    std::snprintf(clock, sizeof clock, "POCKETPC_CLOCK=2026-12-22T22:29:59@%lld.%09ld",
                  static_cast<long long>(now.tv_sec), now.tv_nsec);
    std::string bin = binaryDir;
    {
        Proc manager({bin + "/device/NoxaVeltMgr"},
                     {"POCKETPC_ROOT=" + root, clock, "POCKETPC_SPEED=" + std::to_string(speed)});
        Proc raw({bin + "/bench/raw_watch", folder + "/NoxaVelt.cfg", std::to_string(periodMs)});
        if (manager.pid < 0 || raw.pid < 0) {
            std::puts("  (NoxaVeltMgr or raw_watch did not start: build them first)");
        } else {
            sleepMs(300); // past the start and the alignment
            std::vector<double> cpuOurs, cpuRaw, wakeOurs, wakeRaw, readOurs, readRaw;
            for (int i = 0; i < samples; ++i) {
                int64_t c0 = manager.cpuNs(), r0 = raw.cpuNs();
                int64_t w0 = manager.voluntarySwitches(), v0 = raw.voluntarySwitches();
                int64_t d0 = manager.readCalls(), e0 = raw.readCalls();
                sleepMs(windowMs);
                cpuOurs.push_back((manager.cpuNs() - c0) / ticks / 1000.0);
                cpuRaw.push_back((raw.cpuNs() - r0) / ticks / 1000.0);
                wakeOurs.push_back((manager.voluntarySwitches() - w0) / ticks);
                wakeRaw.push_back((raw.voluntarySwitches() - v0) / ticks);
                readOurs.push_back((manager.readCalls() - d0) / ticks);
                readRaw.push_back((raw.readCalls() - e0) / ticks);
            }
            std::printf("  NoxaVeltMgr at speed %d (a tick each %d ms) beside raw_watch, %d ms "
                        "windows:\n", speed, periodMs, windowMs);
            printRow("CPU a watching tick", cpuOurs, cpuRaw, "us");
            printRow("wake-ups a device minute", wakeOurs, wakeRaw, "  ");
            printRow("read calls a tick", readOurs, readRaw, "  ");
        }
    }
    std::system(("rm -rf '" + root + "'").c_str());
}

// ---- In process: the device's own account of a watching and a spent hour ------------------------

// The manager from 22:00:30 to 23:31:30 with a daily record for 22:30: aligned at 22:01:00, it
// ticks at 22:02 .. 23:31 (90 ticks), watching until 22:30 and spent after. With `snapshots`,
// the counters are also read at 22:29:30 and 22:31:30 (each reading is one more outside event).
host::Stats runManagerHour(bool snapshots, host::Stats& watching, host::Stats& spent) {
    host::testing::Device device("2026-12-21T22:00:30", "NoxaVeltMgr");
    device.makeFolder("\\IPSM\\Program Files\\NoxaVelt");
    device.writeFile("\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg", "11000/22:30");
    ConfigIndex = 0;
    fired = 0;
    if (snapshots) {
        device.at("2026-12-21T22:29:30", [&] { watching = host::stats(); });
        device.at("2026-12-21T22:31:30", [&] { spent = host::stats(); });
    }
    device.quitAt("2026-12-21T23:31:30");
    WinMain(nullptr, nullptr, nullptr, SW_SHOW);
    return host::stats();
}

void deviceAccount() {
    host::Stats watching{}, spent{};
    host::Stats plain = runManagerHour(false, watching, spent);
    // less the alignment's sleep and the wait that the quit ends
    std::printf("  %.2f wake-ups a device minute over 90 minutes (watching, then spent)\n",
                (plain.wakeups - 2) / 90.0);
    host::Stats end = runManagerHour(true, watching, spent);
    const double watchTicks = 28; // 22:02 .. 22:29
    std::printf("  watching: %.2f file opens, %.2f reads, %.2f writes a tick (28 ticks)\n",
                (watching.fileOpens - 1) / watchTicks, // less the probe at start
                watching.fileReads / watchTicks, watching.fileWrites / watchTicks);
    std::printf("  spent:    %.2f file opens a tick (60 ticks)\n",
                (end.fileOpens - spent.fileOpens) / 60.0);
}

} // namespace

int main(int argc, char** argv) {
    host::dropSuperuserOverride(); // as the device's programs start: opens cost what theirs do
    const char* binaryDir = argc > 1 ? argv[1] : NOXAVELT_BINARY_DIR;
    std::puts("The manager's minute, side by side with the raw POSIX floor:");
    dueCheckBeside("11000/22:30");
    dueCheckBeside("11000/3:5"); // the shortest record, 9 bytes
    wholeTicksBeside(binaryDir);
    std::puts("The device's account (virtual clock):");
    deviceAccount();
    return 0;
}
