// driver.cpp - the stress runs: headless weeks of a daily schedule on a device whose run/state is damaged again and again while attached workers open, close and name; prints hangs, missed switch-offs, conflicting opens and aborts.
#include "tablelayout.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs one virtual week after another in a child process and, while each runs, polls for its end,
// damages the state file and reads the workers' progress. The first week runs undamaged and alone,
// because it sets up what the workers attach to and harm spoils. Each worker leaves its counters
// in a scratch file of its own, which is how the driver sees a stall without talking to it. After
// the last week the workers are told to stop and are reaped, and their counters are added up.
// Findings gather in one Figures, which decides the exit code.
constexpr int weekSwitchOffs = 7;       // 2026-12-25 to 2027-01-01, armed every day at 22:30
constexpr int64_t progressBoundMs = 5000; // a worker whose rounds stand still longer waits without bound
constexpr int64_t runBoundMs = 20000;     // a virtual week takes well under a second

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Standard output is cut at each start, so the caller parses this run's summary alone, while
// stderr is appended, since launcher and workers share one log. args[0] must be a path, as execv
// searches no PATH. A failed open or exec ends the child with 127, which the caller sees as an
// ordinary exit status and not as a signal.
pid_t spawn(const std::vector<std::string>& args, const std::string& root, const std::string& out,
            const std::string& err) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("POCKETPC_ROOT", root.c_str(), 1);
        ::unsetenv("POCKETPC_SPEED");
        ::unsetenv("POCKETPC_CLOCK");
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || o < 0 || e < 0) {
            ::_exit(127);
        }
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Read as raw bytes from a worker's file, so the order and the 32-bit width of the fields are a
// format shared with the worker: 12 bytes in all.
struct Counters {
    uint32_t rounds, grants, conflicts;
};

// A missing or short file gives zeros. A worker that has not yet published anything therefore
// looks like one at round 0, and its stall time keeps running.
Counters readCounters(const std::string& path) {
    Counters c{};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::pread(fd, &c, sizeof c, 0) != static_cast<ssize_t>(sizeof c)) {
            c = {};
        }
        ::close(fd);
    }
    return c;
}

std::string randomBytes(std::mt19937& rng, size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

// Opens without O_CREAT or O_TRUNC: a missing file stays missing, and the bytes around the written
// range stay as they were.
void writeAt(const std::string& path, off_t at, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!::pwrite(fd, bytes.data(), bytes.size(), at);
        ::close(fd);
    }
}

void writeFile(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, bytes.data(), bytes.size());
        ::close(fd);
    }
}

// The table's whole size, from the first whole file seen; its lock word's offset.
off_t tableSize = 0;
constexpr off_t lockOffset = offsetof(host::run::Table, header.lock);
constexpr off_t headerBytes = sizeof(host::run::Header);

const char* const damages[] = {"none",     "bytes",    "header",   "lock",
                               "cut",      "cut-kept", "replaced", "recreated",
                               "chmod000"};

void harm(const std::string& state, const std::string& damage, std::mt19937& rng) {
    struct stat st{};
    // Keeps the largest size seen, so a file that is cut short at the moment does not narrow the
    // range of later damage.
    if (::stat(state.c_str(), &st) == 0 && st.st_size > tableSize) {
        tableSize = st.st_size;
    }
    off_t size = tableSize > 4096 ? tableSize : 4096;
    if (damage == "bytes") {
        size_t length = 1 + rng() % 4096;
        writeAt(state, static_cast<off_t>(rng() % static_cast<uint32_t>(size - static_cast<off_t>(length))),
                randomBytes(rng, length));
    } else if (damage == "header") {
        writeAt(state, 0, randomBytes(rng, headerBytes));
    } else if (damage == "lock") {
        writeAt(state, lockOffset, randomBytes(rng, 4));
    } else if (damage == "cut") {
        (void)!::truncate(state.c_str(), static_cast<off_t>(rng() % static_cast<uint32_t>(size)));
    } else if (damage == "cut-kept") { // sizes that keep the header and the lock word
        (void)!::truncate(state.c_str(),
                          headerBytes + static_cast<off_t>(rng() % static_cast<uint32_t>(size - headerBytes)));
    } else if (damage == "replaced") {
        // The garbage is written under another name and then renamed over the state file, so the
        // name changes files in one step. A program that still has the old file open goes on with
        // the old one, while a new open gets the garbage.
        std::string temp = state + ".garbled";
        writeFile(temp, randomBytes(rng, rng() % 2 ? static_cast<size_t>(size) : 4096));
        (void)!::rename(temp.c_str(), state.c_str());
    } else if (damage == "recreated") {
        ::unlink(state.c_str());
        ::usleep(rng() % 2000);
        int fd = ::open(state.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) { // unless a program made it first
            // One time in three the new file is left empty; otherwise it is garbage of the table's
            // full size.
            std::string bytes = randomBytes(rng, rng() % 3 == 0 ? 0 : static_cast<size_t>(size));
            (void)!::write(fd, bytes.data(), bytes.size());
            ::close(fd);
        }
    } else if (damage == "chmod000") {
        ::chmod(state.c_str(), 0);
    }
}

// Totals over all weeks and workers. hangs takes in stalled workers, weeks over their bound and
// workers that ignore the stop; aborts takes in signals, workers' nonzero exits and signs found in
// the output. One crash can be counted by more than one check, so what matters for the verdict is
// zero or not zero.
struct Figures {
    int runs = 0, hangs = 0, missed = 0, extra = 0, conflicts = 0, aborts = 0, failedRuns = 0;
    uint64_t grants = 0, rounds = 0;
    int64_t longestStallMs = 0;
    std::vector<std::string> notes;
};

// SIGTERM and SIGKILL are left out because the driver sends them itself to a run it has already
// counted as a hang. An end by SIGSEGV or SIGABRT gives true, a plain exit with status 1 gives
// false.
bool abortedBy(int status) {
    return WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM && WTERMSIG(status) != SIGKILL;
}

} // namespace

// stress BIN_DIR DAMAGE PROGRAMS SECONDS [SEED]
int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: stress BIN_DIR DAMAGE PROGRAMS SECONDS [SEED]\n");
        return 2;
    }
    std::string bin = argv[1], damage = argv[2];
    int programs = std::atoi(argv[3]);
    int seconds = std::atoi(argv[4]);
    // The same seed repeats the sequence of random numbers, but not the moments at which the
    // damage meets the running programs.
    std::mt19937 rng(argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 1u);
    bool known = false;
    for (const char* d : damages) {
        known = known || damage == d;
    }
    // Zero programs is allowed and runs the weeks without workers.
    if (!known || programs < 0 || seconds <= 0) {
        std::fprintf(stderr, "stress: unknown damage or bad count\n");
        return 2;
    }
    char pattern[] = "/tmp/noxavelt-stress-XXXXXX";
    if (!::mkdtemp(pattern)) {
        return 2;
    }
    fs::path scratch = pattern, root = scratch / "device";
    fs::create_directories(root / "fs" / "IPSM");
    std::string state = (root / "run" / "state").string();
    std::string launcher = bin + "/device/pocketpc";
    std::string log = (scratch / "stderr").string();

    // A first week makes the device; then the workers attach.
    Figures f;
    std::vector<pid_t> workers;
    // These three run parallel to workers, by index. They are sized before any worker exists, and
    // watchWorkers loops over workers, so it does nothing during the first week.
    std::vector<Counters> last(static_cast<size_t>(programs));
    std::vector<Clock::time_point> moved(static_cast<size_t>(programs), Clock::now());
    std::vector<bool> stalled(static_cast<size_t>(programs), false);
    auto watchWorkers = [&] {
        for (size_t i = 0; i < workers.size(); ++i) {
            Counters c = readCounters((scratch / ("worker-" + std::to_string(10 + i))).string());
            // Any change of the round count is progress and clears the stall. A worker that stays
            // at round 41 for 5001 ms is counted as one hang, however long it goes on; if it
            // reaches 42 and stops again, that is a second one.
            if (c.rounds != last[i].rounds) {
                last[i] = c;
                moved[i] = Clock::now();
                stalled[i] = false;
            } else if (int64_t ms = msSince(moved[i]); ms > progressBoundMs && !stalled[i]) {
                stalled[i] = true;
                ++f.hangs;
                f.notes.push_back("worker " + std::to_string(i) + " stood still for 5 s");
            }
            f.longestStallMs = std::max(f.longestStallMs, msSince(moved[i]));
        }
    };
    // From midnight to midnight seven days later, 22:30 comes seven times, on the 25th to the
    // 31st. weekSwitchOffs must follow any change of these dates or of the schedule.
    const std::vector<std::string> week = {launcher,  "--root",      root.string(), "--speed",
                                           "virtual", "--schedule",  "11000/22:30", "--time",
                                           "2026-12-25T00:00", "--until", "2027-01-01T00:00",
                                           "--wake",  "07:00"};
    std::string out = (scratch / "stdout").string();
    auto start = Clock::now();
    bool first = true;
    // The time is checked only between weeks, so at least one week runs and the last may end after
    // the limit.
    while (first || msSince(start) < seconds * 1000) {
        pid_t run = spawn(week, root.string(), out, log);
        auto began = Clock::now();
        int status = 0;
        bool ended = false;
        while (!ended) {
            // WNOHANG keeps this from blocking, so damage goes on at random gaps of 1 to 21 ms for
            // as long as the week runs.
            pid_t got = ::waitpid(run, &status, WNOHANG);
            ended = got == run;
            if (ended) {
                break;
            }
            if (!first && damage != "none") {
                harm(state, damage, rng);
            }
            watchWorkers();
            // The launcher gets five seconds to end on SIGTERM before SIGKILL, which makes the
            // blocking waitpid return. Its pid cannot pass to another process in between, as it
            // stays taken until it is reaped. Such a week is counted as a hang and, unless it
            // still exits with 0, as a failed run too.
            if (msSince(began) > runBoundMs) {
                ++f.hangs;
                f.notes.push_back("a headless week did not end within 20 s");
                ::kill(run, SIGTERM);
                ::usleep(5'000'000);
                ::kill(run, SIGKILL);
                ::waitpid(run, &status, 0);
                break;
            }
            ::usleep(1000 + rng() % 20000);
        }
        ++f.runs;
        if (std::getenv("STRESS_KEEP")) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            FILE* l = std::fopen(log.c_str(), "a");
            std::fprintf(l, "week %d ended at %lld ms, took %lld ms\n", f.runs,
                         static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000,
                         static_cast<long long>(msSince(began)));
            std::fclose(l);
        }
        std::string summary = slurp(out);
        int count = -1;
        // Takes the number that starts the last line naming a switch-off: a line beginning "7
        // switch-offs" gives 7. Without such a line count stays -1 and becomes 0 below, so all
        // seven are missed.
        if (size_t at = summary.rfind(" switch-off"); at != std::string::npos) {
            size_t line = summary.rfind('\n', at);
            count = std::atoi(summary.c_str() + (line == std::string::npos ? 0 : line + 1));
        }
        if (count < 0) {
            count = 0;
        }
        // Missed and extra are summed apart, so a week with 5 and a week with 9 give 2 missed and
        // 2 extra instead of cancelling out.
        if (count < weekSwitchOffs) {
            f.missed += weekSwitchOffs - count;
        } else if (count > weekSwitchOffs) {
            f.extra += count - weekSwitchOffs;
        }
        if (abortedBy(status)) {
            ++f.aborts;
            f.notes.push_back("the launcher ended by signal " + std::to_string(WTERMSIG(status)));
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++f.failedRuns;
            // Only the first three failures are described, though all are counted. If the summary
            // has no line feed, npos + 1 wraps to 0 and the text is taken from its start.
            if (f.failedRuns <= 3) {
                std::string said = slurp(log);
                f.notes.push_back("a week ended with status " + std::to_string(WEXITSTATUS(status)) +
                                  ": " + summary.substr(summary.find('\n') + 1, 300) + " / " +
                                  said.substr(said.size() > 300 ? said.size() - 300 : 0));
            }
        }
        // Catches a signal that the launcher reports in its own output, which its exit status need
        // not show.
        if (summary.find("ended by signal") != std::string::npos) {
            ++f.aborts;
        }
        if (first) {
            first = false;
            for (int i = 0; i < programs; ++i) {
                std::string n = std::to_string(10 + i);
                workers.push_back(spawn({bin + "/tests/stressworker",
                                         (scratch / ("worker-" + n)).string() + " " +
                                             (scratch / "held").string()},
                                        root.string(), "/dev/null", log));
            }
            // The stall clocks were set before the first week; without this reset its length would
            // count against workers that have only just started.
            std::fill(moved.begin(), moved.end(), Clock::now());
        }
    }
    // The workers keep going a moment on whatever the damage left, then end.
    for (int i = 0; i < 50; ++i) {
        watchWorkers();
        ::usleep(10'000);
    }
    writeFile((scratch / "held.stop").string(), "");
    for (size_t i = 0; i < workers.size(); ++i) {
        int status = 0;
        // The stop is given to all workers at once, but each one's five seconds begin only when
        // its turn to be reaped comes.
        auto told = Clock::now();
        while (::waitpid(workers[i], &status, WNOHANG) == 0) {
            if (msSince(told) > progressBoundMs) {
                ++f.hangs;
                f.notes.push_back("worker " + std::to_string(i) + " did not end within 5 s of its stop");
                ::kill(workers[i], SIGKILL);
                ::waitpid(workers[i], &status, 0);
                // This worker is already counted as a hang; a zero status reads as an exit with 0,
                // so the check below does not count it again.
                status = 0;
                break;
            }
            ::usleep(10'000);
        }
        if (abortedBy(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) {
            ++f.aborts;
            f.notes.push_back("worker " + std::to_string(i) + " ended with " +
                              (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                                 : "signal " + std::to_string(WTERMSIG(status))));
        }
        // Read after the worker has been reaped, so the counters are its final ones.
        Counters c = readCounters((scratch / ("worker-" + std::to_string(10 + i))).string());
        f.conflicts += static_cast<int>(c.conflicts);
        f.grants += c.grants;
        f.rounds += c.rounds;
    }
    std::string errors = slurp(log);
    // Each sign counts once for the whole log, however often it appears.
    for (const char* sign : {"Assertion", "abort", "terminate called"}) {
        if (errors.find(sign) != std::string::npos) {
            ++f.aborts;
            f.notes.push_back(std::string("stderr: ") + sign);
        }
    }
    std::printf("%-10s %2d programs: %4d weeks, %d hangs, %d missed switch-offs, %d extra, %d conflicting "
                "opens (%llu grants, %llu rounds), %d aborts, %d weeks not 0, longest stall %lld ms\n",
                damage.c_str(), programs, f.runs, f.hangs, f.missed, f.extra, f.conflicts,
                static_cast<unsigned long long>(f.grants), static_cast<unsigned long long>(f.rounds),
                f.aborts, f.failedRuns, static_cast<long long>(f.longestStallMs));
    for (const std::string& note : f.notes) {
        std::printf("    %s\n", note.c_str());
    }
    // STRESS_COUNT_CONFLICTS: conflicting opens are counted and told, not failed (damages that
    // destroy entries or put another file at the name, where a holder enters its opens again only
    // at its next use of the table).
    bool conflictsFail = !std::getenv("STRESS_COUNT_CONFLICTS");
    // With workers, at least one open must have been granted: a run in which none got through
    // would show no conflicts and prove nothing. The longest stall is printed but not judged.
    bool clean = f.hangs == 0 && f.missed == 0 && f.extra == 0 && (f.conflicts == 0 || !conflictsFail) &&
                 f.aborts == 0 && f.failedRuns == 0 && (f.grants > 0 || programs == 0);
    if (clean || !std::getenv("STRESS_KEEP")) {
        fs::remove_all(scratch);
    } else {
        std::printf("    kept %s\n", scratch.c_str());
    }
    return clean ? 0 : 1;
}
