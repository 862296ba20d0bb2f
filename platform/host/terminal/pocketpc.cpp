// pocketpc.cpp - the device launcher: boots a simulated Pocket PC, runs NoxaVeltMgr and shows NoxaVeltUI.
#include "clocksettings.h"
#include "device.h"
#include "headless.h"
#include "screen.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sndfile.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kUsage =
    "Usage: pocketpc [OPTION]...\n"
    "Boots a simulated Pocket PC: starts NoxaVeltMgr in the background, as the device's start-up\n"
    "does, and shows NoxaVeltUI on the terminal.\n"
    "\n"
    "  --root DIR      the device folder (default: $POCKETPC_ROOT, else ~/.local/share/pocketpc)\n"
    "  --time YYYY-MM-DDTHH:MM[:SS]\n"
    "                  the device clock at boot (default: the host's local time)\n"
    "  --speed N       the device clock runs N times faster than the host's, N from 0.001 to\n"
    "                  10000 (default 1); \"virtual\": device time moves only when every program\n"
    "                  of the device waits, straight to the earliest deadline (needs --until)\n"
    "  --until YYYY-MM-DDTHH:MM[:SS]\n"
    "                  a headless run: the device without a terminal (no NoxaVeltUI) until its\n"
    "                  clock reads that time; then every program ends and a summary is printed\n"
    "  --wake HH:MM    in a headless run, switch the device on at that time each day it is off\n"
    "  --lang 0xNNNN   the user-interface language, e.g. 0x040C French, 0x0409 English\n"
    "                  (default: from the host's locale)\n"
    "  --store NAME    the store that holds NoxaVelt's folder on first run: Storage, IPSM or\n"
    "                  \"Storage Card\" (default Storage)\n"
    "  --help          show this text\n"
    "\n"
    "Keys: F1 and F2 the soft keys; Tab and Shift-Tab move the focus; Left/Right or -/+ press\n"
    "the arrows of a spin box; Space ticks a check box; Up/Down, Enter and Esc in a menu; Enter\n"
    "closes a message box; a mouse click taps. When the device is off, any key switches it on.\n"
    "With NoxaVeltUI closed: Enter starts it again, q leaves the device (ending its programs).\n";

const char* const kStores[] = {"Storage", "IPSM", "Storage Card"};

// The record of a first run: disarmed, one-shot, no sound, 24-hour display, 0:00.
const char* const kFirstRecord = "00000/0:0";

struct Options {
    std::string root;
    std::string time;
    double speed = 1;
    std::string speedText = "1";
    std::string lang;
    std::string store = "Storage";
    host::headless::Options headless;
};

bool lowerEquals(std::string a, std::string b) {
    for (auto* s : {&a, &b}) {
        for (char& c : *s) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return a == b;
}

// Checks one option's value; an empty result means it is good.
std::string checkValue(const std::string& option, const std::string& value, Options& options) {
    if (option == "--root") {
        if (value.empty()) {
            return "--root needs a folder";
        }
        std::error_code error;
        if (fs::exists(value, error) && !fs::is_directory(value, error)) {
            return "--root " + value + ": not a folder";
        }
        options.root = value;
    } else if (option == "--time") {
        static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?)");
        int64_t ms = 0;
        if (!std::regex_match(value, form) || !host::parseLocalTime(value, ms)) {
            return "--time " + value + ": not a time of the form YYYY-MM-DDTHH:MM[:SS]";
        }
        options.time = value.size() == 16 ? value + ":00" : value;
    } else if (option == "--speed") {
        host::ClockSpeed speed;
        std::string why;
        if (!host::parseClockSpeed(value, speed, why)) {
            return "--speed " + why;
        }
        // The virtual clock is the headless run's own; the launcher starts on the real one.
        options.headless.virtualClock = speed.isVirtual;
        options.speed = speed.isVirtual ? 1 : speed.factor;
        options.speedText = speed.isVirtual ? "1" : value;
    } else if (option == "--lang") {
        static const std::regex form("0[xX][0-9a-fA-F]{1,4}");
        if (!std::regex_match(value, form) || std::strtoul(value.c_str(), nullptr, 16) == 0) {
            return "--lang " + value + ": not a language identifier of the form 0xNNNN";
        }
        options.lang = value;
    } else if (option == "--store") {
        std::string name = !value.empty() && value[0] == '\\' ? value.substr(1) : value;
        for (const char* store : kStores) {
            if (lowerEquals(name, store)) {
                options.store = store;
                return "";
            }
        }
        return "--store " + value + ": not a store (Storage, IPSM or \"Storage Card\")";
    } else if (host::headless::isOption(option)) {
        return host::headless::check(option, value, options.headless);
    } else {
        return "unknown option " + option;
    }
    return "";
}

// 0: go on; 1: --help was asked; 2: bad input, `error` says why.
int parseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return 1;
        }
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument " + arg;
            return 2;
        }
        std::string option = arg, value;
        if (auto eq = arg.find('='); eq != arg.npos) {
            option = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else {
            bool known = false;
            for (const char* name : {"--root", "--time", "--speed", "--lang", "--store", "--until", "--wake"}) {
                known = known || option == name;
            }
            if (!known) {
                error = "unknown option " + option;
                return 2;
            }
            if (i + 1 >= argc) {
                error = option + " needs a value";
                return 2;
            }
            value = argv[++i];
        }
        error = checkValue(option, value, options);
        if (!error.empty()) {
            return 2;
        }
    }
    return 0;
}

double hostSeconds() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// "YYYY-MM-DDTHH:MM:SS" of the host's local wall clock at Unix time `when`.
std::string hostLocalTime(double when) {
    time_t seconds = static_cast<time_t>(when);
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// "stop.wav": a falling two-note chime, 1.2 s of 16-bit mono at 22050 Hz, made here.
bool writeStopSound(const fs::path& file) {
    constexpr int rate = 22050;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!out) {
        return false;
    }
    struct Note {
        double frequency, seconds;
    };
    const Note notes[] = {{880.0, 0.4}, {587.33, 0.8}};
    std::vector<short> samples;
    for (const Note& note : notes) {
        int count = static_cast<int>(note.seconds * rate);
        for (int i = 0; i < count; ++i) {
            double t = static_cast<double>(i) / rate;
            double attack = std::min(1.0, t / 0.01);
            double decay = std::exp(-3.5 * t / note.seconds);
            double wave = std::sin(2 * M_PI * note.frequency * t) +
                          0.3 * std::sin(4 * M_PI * note.frequency * t);
            samples.push_back(static_cast<short>(9000 * attack * decay * wave));
        }
    }
    bool ok = sf_write_short(out, samples.data(), static_cast<sf_count_t>(samples.size())) ==
              static_cast<sf_count_t>(samples.size());
    return sf_close(out) == 0 && ok;
}

// A new device folder: the three stores, and NoxaVelt's folder with a disarmed record and the
// sound on one of them.
bool layOutDevice(const fs::path& root, const std::string& store, std::string& error) {
    std::error_code failure;
    for (const char* name : kStores) {
        fs::create_directories(root / "fs" / name, failure);
        if (failure) {
            error = (root / "fs" / name).string() + ": " + failure.message();
            return false;
        }
    }
    fs::path folder = root / "fs" / store / "Program Files" / "NoxaVelt";
    fs::create_directories(folder, failure);
    if (failure) {
        error = folder.string() + ": " + failure.message();
        return false;
    }
    std::ofstream(folder / "NoxaVelt.cfg", std::ios::binary) << kFirstRecord;
    if (!writeStopSound(folder / "stop.wav")) {
        error = (folder / "stop.wav").string() + ": cannot be written";
        return false;
    }
    return true;
}

fs::path programFolder() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path(".") : self.parent_path();
}

volatile std::sig_atomic_t leaving = 0;
pid_t launcherPid = 0;

void onLeave(int) { leaving = 1; }

// Starts a program of the device folder beside the launcher. A background program gets no
// terminal and a process group of its own, so the terminal's keys never reach it; every child
// is ended with the launcher even if the launcher itself is killed. Their stderr goes to
// <root>/run/<program>.log.
pid_t startProgram(const fs::path& program, bool background) {
    std::string logFile = host::deviceRoot() + "/run/" + program.filename().string() + ".log";
    pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != launcherPid) {
        ::_exit(0);
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        std::signal(sig, SIG_DFL);
    }
    if (background) {
        ::setpgid(0, 0);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            if (null > 1) {
                ::close(null);
            }
        }
    }
    // What a program says on stderr would land on the device screen: it goes to its log.
    int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) {
        ::dup2(log, 2);
    }
    std::string path = program.string();
    std::string name = program.filename().string();
    ::execl(path.c_str(), name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

void endProgram(pid_t& pid) {
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            return;
        }
        ::poll(nullptr, 0, 10);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
}

std::string deviceClockText() {
    SYSTEMTIME now = host::toSystemTime(host::deviceNow());
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u", now.wHour, now.wMinute);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    switch (parseOptions(argc, argv, options, error)) {
    case 1:
        std::fputs(kUsage, stdout);
        return 0;
    case 2:
        std::fprintf(stderr, "pocketpc: %s\nTry 'pocketpc --help' for the options.\n",
                     error.c_str());
        return 2;
    default:
        break;
    }

    fs::path root = options.root.empty() ? fs::path(host::deviceRoot()) : fs::path(options.root);
    root = fs::absolute(root).lexically_normal();
    if (root.has_filename() == false && root.has_parent_path()) {
        root = root.parent_path();
    }
    fs::path programs = programFolder();
    if (::access((programs / "NoxaVeltMgr").c_str(), X_OK) != 0) {
        std::fprintf(stderr, "pocketpc: %s is missing beside the launcher\n",
                     (programs / "NoxaVeltMgr").c_str());
        return 1;
    }
    bool haveInterface = ::access((programs / "NoxaVeltUI").c_str(), X_OK) == 0;

    // Every program of the device reads one clock: the boot time at the host time of boot.
    double boot = hostSeconds();
    std::string bootTime = options.time.empty() ? hostLocalTime(boot) : options.time;
    if (error = host::headless::checkTogether(options.headless, bootTime); !error.empty()) {
        std::fprintf(stderr, "pocketpc: %s\nTry 'pocketpc --help' for the options.\n", error.c_str());
        return 2;
    }
    char epoch[64];
    std::snprintf(epoch, sizeof epoch, "%.6f", boot);
    ::setenv("POCKETPC_ROOT", root.c_str(), 1);
    ::setenv("POCKETPC_CLOCK", (bootTime + "@" + epoch).c_str(), 1);
    ::setenv("POCKETPC_SPEED", options.speedText.c_str(), 1);
    if (!options.lang.empty()) {
        ::setenv("POCKETPC_UILANG", options.lang.c_str(), 1);
    }
    host::startProcess("pocketpc");
    host::setDeviceRoot(root.string());
    host::headless::begin(options.headless, bootTime);

    std::error_code missing;
    if (!fs::exists(root / "fs", missing) && !layOutDevice(root, options.store, error)) {
        std::fprintf(stderr, "pocketpc: %s\n", error.c_str());
        return 1;
    }
    fs::create_directories(root / "run", missing);
    if (!host::devicePoweredOn()) {
        host::wakeDevice(); // booting is switching on
    }
    host::journal("boot");
    if (options.headless.wanted()) {
        return host::headless::run(options.headless, bootTime, programs);
    }

    launcherPid = ::getpid();
    struct sigaction leave {};
    leave.sa_handler = onLeave;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(sig, &leave, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);

    bool drawing = host::screen::open();
    pid_t manager = startProgram(programs / "NoxaVeltMgr", true);
    unsigned wakesSeen = host::deviceWakeCount();
    auto startInterface = [&]() -> pid_t {
        if (!haveInterface) {
            return 0;
        }
        host::screen::suspend();
        return startProgram(programs / "NoxaVeltUI", false);
    };
    pid_t interface = startInterface();

    while (!leaving) {
        int status = 0;
        for (pid_t ended; (ended = ::waitpid(-1, &status, WNOHANG)) > 0;) {
            if (ended == interface || ended == manager) {
                host::journal(std::string(ended == interface ? "NoxaVeltUI" : "NoxaVeltMgr") +
                              (WIFSIGNALED(status) ? " ended by signal " + std::to_string(WTERMSIG(status))
                                                   : " ended with code " + std::to_string(WEXITSTATUS(status))));
            }
            if (ended == interface) {
                interface = 0;
                host::screen::resume();
            } else if (ended == manager) {
                manager = 0;
            }
        }
        if (unsigned wakes = host::deviceWakeCount(); wakes != wakesSeen) {
            // The manager stops at most once in its life: a woken device starts a fresh one.
            wakesSeen = wakes;
            endProgram(manager);
            manager = startProgram(programs / "NoxaVeltMgr", true);
        }
        if (interface || !drawing) {
            ::poll(nullptr, 0, 50);
            continue;
        }
        bool on = host::devicePoweredOn();
        if (on) {
            host::screen::drawHome(GetUserDefaultUILanguage() == 0x040C ? "Démarrer" : "Start",
                                   deviceClockText(),
                                   {manager ? "NoxaVeltMgr is running." : "NoxaVeltMgr has ended.",
                                    "",
                                    haveInterface ? "Enter   start NoxaVeltUI"
                                                  : "(NoxaVeltUI is not installed)",
                                    "q       leave the device (ends its programs)"});
        } else {
            host::screen::drawOff();
        }
        int key = host::screen::readKey(100);
        if (key < 0) {
            continue;
        }
        if (!on) {
            host::wakeDevice();
        } else if (key == '\n' || key == '\r' || key == 'u') {
            interface = startInterface();
        } else if (key == 'q' || key == 'Q') {
            break;
        }
    }

    endProgram(interface);
    endProgram(manager);
    host::screen::close();
    return 0;
}
