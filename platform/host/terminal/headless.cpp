// headless.cpp - the device run without a terminal until a device time, with a daily wake, on a real or virtual clock.
#include "headless.h"

#include "device.h"
#include "language.h"
#include "emulated.h"
#include "sharedclock.h"
#include "tablelock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace host::headless {

namespace {

constexpr int64_t msPerDay = 86400000;

// Empty text is refused too, so std::stoi in check never gets an empty string, on which it would
// throw.
bool digitsOnly(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !text.empty();
}

// A program of the device, started by the launcher and watched through its pidfd.
struct Program {
    std::string name;
    int pidfd = -1;
    int slot = -1; // its slot on the virtual clock
};

// Keyed by process id. start adds an entry, and forget removes it whether the program ended by
// itself (reap) or was ended (end).
std::map<pid_t, Program> running;
// Set by onSignal; it ends the wait and the loop in run.
bool leaving = false;

std::string endText(int status) {
    return WIFSIGNALED(status) ? " ended by signal " + std::to_string(WTERMSIG(status))
                               : " ended with code " + std::to_string(WEXITSTATUS(status));
}

// A program that ended by itself during the run (the launcher ended none of these).
struct Death {
    std::string name;
    int64_t at;
    int status;
    bool deviceOn;
};
std::vector<Death> deaths;

// The device's power as the launcher sees it: each change from on to off is a switch-off,
// known to lie between two looks.
struct Off {
    int64_t after, before;
};
std::vector<Off> offs;
bool lastOn = true;
int64_t lastLook = 0;

void lookAtPower() {
    bool on = devicePoweredOn();
    int64_t now = deviceNow();
    if (lastOn && !on) {
        offs.push_back({lastLook, now});
    }
    lastOn = on;
    lastLook = now;
}

void forget(pid_t pid) {
    auto it = running.find(pid);
    if (it == running.end()) {
        return;
    }
    // The source goes before its descriptor is closed, because the kernel may give the same number
    // to the next file opened.
    removeInputSource(it->second.pidfd);
    ::close(it->second.pidfd);
    if (shared::active()) {
        shared::leave(it->second.slot);
    }
    running.erase(it);
}

// A program that ends by itself is journalled as the interactive launcher does, and told in
// the summary.
void died(pid_t pid, int status) {
    lookAtPower();
    deaths.push_back({running[pid].name, deviceNow(), status, lastOn});
    journal(running[pid].name + endText(status));
    forget(pid);
}

void reap(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        died(pid, status);
    }
}

pid_t start(const fs::path& program, const sigset_t& blocked) {
    std::string name = program.filename().string();
    std::string setting;
    int slot = shared::active() ? shared::reserve(setting) : -1;
    if (shared::active() && slot < 0) {
        return 0;
    }
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(0);
        }
        ::sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
        ::setpgid(0, 0);
        int null = ::open("/dev/null", O_RDWR);
        int log = openProgramLog(name);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
        }
        if (log >= 0) {
            ::dup2(log, 2);
        }
        if (slot >= 0) {
            ::setenv("POCKETPC_SPEED", "virtual", 1);
            ::setenv("POCKETPC_VCLOCK", setting.c_str(), 1);
        }
        execProgram(program.c_str(), name.c_str());
        ::_exit(127);
    }
    if (pid < 0) {
        if (slot >= 0) {
            shared::leave(slot);
        }
        return 0;
    }
    if (slot >= 0) {
        shared::assign(slot, pid);
    }
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    running[pid] = {name, pidfd, slot};
    addInputSource(pidfd, [pid] { reap(pid); });
    return pid;
}

// Whether the program's pidfd tells its end within `ms` host milliseconds.
bool endsWithin(int pidfd, int ms) {
    pollfd ready{pidfd, POLLIN, 0};
    int got;
    while ((got = ::poll(&ready, 1, ms)) < 0 && errno == EINTR) {
    }
    return got != 0;
}

// Ends a program and waits for its end, a bounded time: SIGTERM, continued if it is stopped,
// then SIGKILL after a grace (a program its debugger holds). On the virtual clock it then
// leaves the clock. One that had already ended by itself is told as such.
void end(pid_t& pid) {
    auto it = running.find(pid);
    if (pid <= 0 || it == running.end()) {
        pid = 0;
        return;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        died(pid, status);
        pid = 0;
        return;
    }
    int pidfd = it->second.pidfd;
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    if (!endsWithin(pidfd, 2000)) {
        ::kill(pid, SIGKILL);
        endsWithin(pidfd, 2000);
    }
    // One that even SIGKILL does not end at once (stuck in the host's kernel) is left unreaped.
    ::waitpid(pid, &status, WNOHANG);
    forget(pid);
    pid = 0;
}

void onSignal(int fd) {
    signalfd_siginfo info{};
    // The descriptor is non-blocking: the loop takes every pending signal and stops when the read
    // fails.
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        leaving = true;
    }
}

// The key-downs of VK_F18 journalled since `offset`, by their times. The journal is read
// through its descriptor, a symlink there not followed, and as far as a run's journal goes.
std::vector<std::string> keyDowns(const std::string& journalFile, off_t offset) {
    constexpr size_t most = 64 << 20;
    std::string text;
    int fd = ::open(journalFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    char block[65536];
    ssize_t got = 0;
    while (fd >= 0 && text.size() < most &&
           (got = ::pread(fd, block, sizeof block, offset + static_cast<off_t>(text.size()))) > 0) {
        text.append(block, static_cast<size_t>(got));
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return keyDownsIn(text);
}

const char* dayName(const std::string& time) {
    static const char* const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    int64_t ms = 0;
    return parseLocalTime(time, ms) ? names[toSystemTime(ms).wDayOfWeek % 7] : "";
}

} // namespace

std::vector<std::string> keyDownsIn(std::string_view journal) {
    std::vector<std::string> times;
    while (!journal.empty()) {
        std::string_view line = journal.substr(0, journal.find('\n'));
        journal.remove_prefix(std::min(journal.size(), line.size() + 1));
        auto flags = line.find(" flags=0x");
        if (line.size() > 23 && line.find(" keybd_event vk=0x81 ") != line.npos &&
            flags != line.npos) {
            char digits[9] = {}; // the flags' hexadecimal digits, no more than a DWORD's
            for (size_t i = 0; i < 8 && flags + 9 + i < line.size() &&
                               std::isxdigit(static_cast<unsigned char>(line[flags + 9 + i]));
                 ++i) {
                digits[i] = line[flags + 9 + i];
            }
            unsigned long value = std::strtoul(digits, nullptr, 16);
            if (!(value & KEYEVENTF_KEYUP)) {
                times.emplace_back(line.substr(0, 23));
            }
        }
    }
    return times;
}

bool isOption(const std::string& option) { return option == "--until" || option == "--wake"; }

std::string check(const std::string& option, const std::string& value, Options& options) {
    if (option == "--until") {
        int64_t ms = 0;
        if ((value.size() != 16 && value.size() != 19) || !parseLocalTime(value, ms)) {
            return "--until " + value +
                   launcher::say(": not a time of the form YYYY-MM-DDTHH:MM[:SS]",
                                 " : pas une date de la forme AAAA-MM-JJTHH:MM[:SS]");
        }
        options.until = value;
        options.untilMs = ms;
    } else {
        auto colon = value.find(':');
        std::string hour = value.substr(0, colon);
        std::string minute = colon == value.npos ? "" : value.substr(colon + 1);
        if (colon == value.npos || !digitsOnly(hour) || hour.size() > 2 || minute.size() != 2 ||
            !digitsOnly(minute) || std::stoi(hour) > 23 || std::stoi(minute) > 59) {
            return "--wake " + value +
                   launcher::say(": not a time of day of the form HH:MM", " : pas une heure de la forme HH:MM");
        }
        options.wakeMinute = std::stoi(hour) * 60 + std::stoi(minute);
    }
    return "";
}

std::string checkTogether(const Options& options, const std::string& bootTime) {
    if (options.virtualClock && !options.wanted()) {
        return launcher::say("--speed virtual needs --until: the virtual clock runs the device without a terminal",
                             "--speed virtual demande --until : l'horloge virtuelle fait marcher l'appareil sans "
                             "terminal");
    }
    if (options.wakeMinute >= 0 && !options.wanted()) {
        return launcher::say("--wake needs --until", "--wake demande --until");
    }
    int64_t boot = 0;
    if (options.wanted() && parseLocalTime(bootTime, boot) && options.untilMs <= boot) {
        return "--until " + options.until +
               launcher::say(": not after the boot time ", " : n'est pas après l'heure du démarrage ") + bootTime;
    }
    return "";
}

void begin(const Options& options, const std::string& bootTime) {
    int64_t boot = 0;
    if (options.wanted() && options.virtualClock && parseLocalTime(bootTime, boot)) {
        shared::create(boot);
    }
}

int run(const Options& options, const std::string& bootTime, const fs::path& programs) {
    int64_t boot = 0;
    parseLocalTime(bootTime, boot);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&blocked, sig);
    }
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    int signals = ::signalfd(-1, &blocked, SFD_NONBLOCK | SFD_CLOEXEC);
    // A wait for the shared table (the wake's power change) behind a program held stopped in it
    // gives up once a signal to end is pending, so the run still ends.
    run::setLockWaitsEnd([] {
        sigset_t pending;
        return ::sigpending(&pending) == 0 && (sigismember(&pending, SIGINT) == 1 ||
                                               sigismember(&pending, SIGTERM) == 1 ||
                                               sigismember(&pending, SIGHUP) == 1);
    });
    addInputSource(signals, [signals] { onSignal(signals); });

    std::string journalFile = std::string(deviceRoot().c_str()) + "/journal.log";
    struct stat info {};
    off_t offset = ::lstat(journalFile.c_str(), &info) == 0 ? info.st_size : 0;

    fs::path manager = programs / "NoxaVeltMgr";
    lookAtPower();
    pid_t managerPid = start(manager, blocked);
    // The first wake at or after boot, then one a day.
    int64_t wakeAt = INT64_MAX;
    if (options.wakeMinute >= 0) {
        int64_t day = boot - boot % msPerDay;
        wakeAt = day + options.wakeMinute * 60000LL;
        if (wakeAt < boot) {
            wakeAt += msPerDay;
        }
    }
    while (!leaving && deviceNow() < options.untilMs) {
        waitUntil(std::min(options.untilMs, wakeAt), [] { return leaving; });
        if (!leaving && deviceNow() >= wakeAt) {
            lookAtPower();
            if (!lastOn && deviceNow() < options.untilMs) {
                // The user presses the power button; a woken device starts a fresh manager.
                wakeDevice();
                lookAtPower();
                end(managerPid);
                managerPid = start(manager, blocked);
            }
            wakeAt += msPerDay;
        }
    }
    int64_t stopped = deviceNow();
    lookAtPower();
    end(managerPid);
    for (auto it = running.begin(); it != running.end(); it = running.begin()) {
        pid_t pid = it->first;
        end(pid);
    }
    journal("halt");

    // The switch-offs are the power record's; the journal, when it has them, tells their moment.
    auto keys = keyDowns(journalFile, offset);
    std::printf("pocketpc: %s from %s to %s\n", leaving ? "stopped" : "ran",
                formatLocalTime(boot).substr(0, 19).c_str(),
                formatLocalTime(stopped).substr(0, 19).c_str());
    size_t key = 0;
    // A key-down outside every switch-off did not reach the power record.
    auto notTaken = [&](const std::string& until) {
        for (; key < keys.size() && keys[key] < until; ++key) {
            std::printf("not switched off %s %s: the power record stayed on\n", keys[key].c_str(),
                        dayName(keys[key]));
        }
    };
    for (const auto& off : offs) {
        std::string after = formatLocalTime(off.after), before = formatLocalTime(off.before);
        notTaken(after);
        if (key < keys.size() && keys[key] <= before) {
            std::printf("switched off %s %s\n", keys[key].c_str(), dayName(keys[key]));
            for (++key; key < keys.size() && keys[key] <= before; ++key) {
            }
        } else {
            std::printf("switched off between %s and %s (not in the journal)\n", after.c_str(),
                        before.c_str());
        }
    }
    notTaken("~"); // after every time
    for (const auto& death : deaths) {
        std::string at = formatLocalTime(death.at);
        std::printf("%s%s at %s %s%s\n", death.name.c_str(), endText(death.status).c_str(), at.c_str(),
                    dayName(at), death.deviceOn ? ", the device on: switch-offs due after it are lost" : "");
    }
    std::printf("%zu switch-off%s\n", offs.size(), offs.size() == 1 ? "" : "s");
    std::fflush(stdout);
    // 3: a program of the device ended during the run; what it would have done did not happen.
    return deaths.empty() ? 0 : 3;
}

} // namespace host::headless
