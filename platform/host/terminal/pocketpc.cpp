// pocketpc.cpp - the device launcher: boots a simulated Pocket PC, runs NoxaVeltMgr and shows NoxaVeltUI.
#include "build_id.h"
#include "clocksettings.h"
#include "device.h"
#include "config.h"
#include "emulated.h"
#include "headless.h"
#include "language.h"
#include "screen.h"

#include <algorithm>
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
#include <optional>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using host::launcher::french;
using host::launcher::say;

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
    "  --schedule FFFFF/H:M\n"
    "                  NoxaVelt's record, set before the boot as NoxaVeltUI writes it: five\n"
    "                  flags 0 or 1 (armed, every day, skip weekends, sound, 12-hour display),\n"
    "                  then the hour 0-23 and the minute 0-59, e.g. 11100/22:30\n"
    "  --lang 0xNNNN   the user-interface language, e.g. 0x040C French, 0x0409 English\n"
    "                  (default: from the host's locale)\n"
    "  --store NAME    the store that holds NoxaVelt's folder on first run: Storage, IPSM or\n"
    "                  \"Storage Card\" (default Storage)\n"
    "  --display none|terminal|window\n"
    "                  where the screen shows: nowhere (headless), on the terminal (the\n"
    "                  default) or in a desktop window\n"
    "  --scale N       in a window, N window pixels a device pixel (default 2)\n"
    "  --screenshot FILE.png\n"
    "                  boot with no terminal and no window, write the 240 x 320 screen to\n"
    "                  FILE.png (and its windows' rectangles to FILE.rects) after --after\n"
    "                  seconds of device time, then end every program\n"
    "  --after SECONDS the device time before the screenshot (default 2)\n"
    "  --help          show this text\n"
    "  --version       show which build this is\n"
    "\n"
    "Keys: F1 and F2 the soft keys; Tab and Shift-Tab move the focus; Left/Right or -/+ press\n"
    "the arrows of a spin box; Space ticks a check box; Up/Down, Enter and Esc in a menu; Enter\n"
    "closes a message box; a mouse click taps. When the device is off, any key switches it on.\n"
    "With NoxaVeltUI closed: Enter starts it again, q leaves the device (ending its programs).\n";

const char* const kUsageFrench =
    "Utilisation : pocketpc [OPTION]...\n"
    "Démarre un Pocket PC simulé : lance NoxaVeltMgr en arrière-plan, comme le démarrage de\n"
    "l'appareil, et affiche NoxaVeltUI dans le terminal.\n"
    "\n"
    "  --root DIR      le dossier de l'appareil (par défaut : $POCKETPC_ROOT, sinon\n"
    "                  ~/.local/share/pocketpc)\n"
    "  --time AAAA-MM-JJTHH:MM[:SS]\n"
    "                  l'horloge de l'appareil au démarrage (par défaut : l'heure locale de l'hôte)\n"
    "  --speed N       l'horloge de l'appareil va N fois plus vite que celle de l'hôte, N de 0.001\n"
    "                  à 10000 (par défaut 1) ; \"virtual\" : l'heure de l'appareil n'avance que\n"
    "                  quand tous ses programmes attendent, droit à la plus proche échéance\n"
    "                  (demande --until)\n"
    "  --until AAAA-MM-JJTHH:MM[:SS]\n"
    "                  une marche sans écran : l'appareil sans terminal (sans NoxaVeltUI) jusqu'à\n"
    "                  ce que son horloge indique cette heure ; alors tous les programmes\n"
    "                  s'arrêtent et un résumé est affiché\n"
    "  --wake HH:MM    dans une marche sans écran, allume l'appareil à cette heure chaque jour\n"
    "                  où il est éteint\n"
    "  --schedule FFFFF/H:M\n"
    "                  l'enregistrement de NoxaVelt, écrit avant le démarrage comme NoxaVeltUI\n"
    "                  l'écrit : cinq indicateurs 0 ou 1 (activé, tous les jours, pas le week-end,\n"
    "                  son, affichage 12 heures), puis l'heure de 0 à 23 et la minute de 0 à 59,\n"
    "                  par exemple 11100/22:30\n"
    "  --lang 0xNNNN   la langue de l'interface, par exemple 0x040C français, 0x0409 anglais\n"
    "                  (par défaut : selon la locale de l'hôte)\n"
    "  --store NOM     le stockage qui reçoit le dossier de NoxaVelt au premier démarrage :\n"
    "                  Storage, IPSM ou \"Storage Card\" (par défaut Storage)\n"
    "  --display none|terminal|window\n"
    "                  où l'écran s'affiche : nulle part (sans écran), dans le terminal (par\n"
    "                  défaut) ou dans une fenêtre du bureau\n"
    "  --scale N       dans une fenêtre, N pixels de la fenêtre par pixel de l'appareil (par\n"
    "                  défaut 2)\n"
    "  --screenshot FICHIER.png\n"
    "                  démarre sans terminal ni fenêtre, écrit l'écran de 240 x 320 dans\n"
    "                  FICHIER.png (et les rectangles de ses fenêtres dans FICHIER.rects) après\n"
    "                  --after secondes de l'heure de l'appareil, puis arrête tous les programmes\n"
    "  --after SECONDES l'heure de l'appareil avant la capture (par défaut 2)\n"
    "  --help          affiche ce texte\n"
    "  --version       indique de quelle construction il s'agit\n"
    "\n"
    "Touches : F1 et F2 les touches programmables ; Tab et Maj-Tab déplacent le focus ;\n"
    "Gauche/Droite ou -/+ pressent les flèches d'une boîte de sélection ; Espace coche une case ;\n"
    "Haut/Bas, Entrée et Échap dans un menu ; Entrée ferme une boîte de message ; un clic de\n"
    "souris tape. Quand l'appareil est éteint, toute touche l'allume. NoxaVeltUI fermé : Entrée\n"
    "le relance, q quitte l'appareil (en arrêtant ses programmes).\n";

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
    std::optional<ScheduleRecord> schedule; // --schedule
    std::string display; // none, terminal, window; empty: terminal
    int scale = 2;
    std::string screenshot; // the PNG file of a screenshot run
    double after = 2;       // its device seconds after the boot
    host::headless::Options headless;
};

std::string checkRoot(const std::string&, const std::string& value, Options& options) {
    if (value.empty()) {
        return say("--root needs a folder", "--root demande un dossier");
    }
    std::error_code error;
    if (fs::exists(value, error) && !fs::is_directory(value, error)) {
        return "--root " + value + say(": not a folder", " : n'est pas un dossier");
    }
    options.root = value;
    return "";
}

std::string checkTime(const std::string&, const std::string& value, Options& options) {
    static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?)");
    int64_t ms = 0;
    if (!std::regex_match(value, form) || !host::parseLocalTime(value, ms)) {
        return "--time " + value +
               say(": not a time of the form YYYY-MM-DDTHH:MM[:SS]", " : pas une date de la forme AAAA-MM-JJTHH:MM[:SS]");
    }
    options.time = value.size() == 16 ? value + ":00" : value;
    return "";
}

std::string checkSpeed(const std::string&, const std::string& value, Options& options) {
    host::ClockSpeed speed;
    std::string why;
    if (!host::parseClockSpeed(value, speed, why)) {
        // The kernel's reason is "<value>: not ..."; its value shown as the kernel shows it.
        return "--speed " + (french() ? why.substr(0, why.rfind(": not")) + " : ni \"virtual\" ni un nombre de 0.001 à 10000"
                                      : why);
    }
    // The virtual clock is the headless run's own; the launcher starts on the real one.
    options.headless.virtualClock = speed.isVirtual;
    options.speed = speed.isVirtual ? 1 : speed.factor;
    options.speedText = speed.isVirtual ? "1" : value;
    return "";
}

std::string checkLang(const std::string&, const std::string& value, Options& options) {
    static const std::regex form("0[xX][0-9a-fA-F]{1,4}");
    if (!std::regex_match(value, form) || std::strtoul(value.c_str(), nullptr, 16) == 0) {
        return "--lang " + value + say(": not a language identifier of the form 0xNNNN",
                                       " : pas un identifiant de langue de la forme 0xNNNN");
    }
    options.lang = value;
    return "";
}

std::string checkStore(const std::string&, const std::string& value, Options& options) {
    std::string name = !value.empty() && value[0] == '\\' ? value.substr(1) : value;
    for (const char* store : kStores) {
        if (host::sameName(host::widen(name), host::widen(store))) {
            options.store = store;
            return "";
        }
    }
    return "--store " + value + say(": not a store (Storage, IPSM or \"Storage Card\")",
                                    " : pas un stockage (Storage, IPSM ou \"Storage Card\")");
}

// The record in the form NoxaVeltUI writes: five flags 0 or 1, '/', the hour and the minute
// without leading zeros.
std::string checkSchedule(const std::string&, const std::string& value, Options& options) {
    static const std::regex form(R"(([01]{5})/(\d{1,2}):(\d{1,2}))");
    std::smatch parts;
    if (!std::regex_match(value, parts, form) || std::stoi(parts[2]) > 23 || std::stoi(parts[3]) > 59) {
        return "--schedule " + value +
               say(": not a schedule of the form FFFFF/H:M (five flags 0 or 1, the hour 0-23, the minute 0-59)",
                   " : pas une programmation de la forme FFFFF/H:M (cinq indicateurs 0 ou 1, l'heure de 0 à 23, la "
                   "minute de 0 à 59)");
    }
    auto flag = [&](int at) { return static_cast<int32_t>(parts.str(1)[at] - '0'); };
    options.schedule = ScheduleRecord{std::stoi(parts[2]), std::stoi(parts[3]), flag(0), flag(1), flag(2), flag(3), flag(4)};
    return "";
}

std::string checkDisplay(const std::string&, const std::string& value, Options& options) {
    if (value != "none" && value != "terminal" && value != "window") {
        return "--display " + value + say(": not none, terminal or window", " : ni none, ni terminal, ni window");
    }
    options.display = value;
    return "";
}

std::string checkScale(const std::string&, const std::string& value, Options& options) {
    static const std::regex form("[1-9][0-9]?");
    if (!std::regex_match(value, form) || std::stoi(value) > 16) {
        return "--scale " + value + say(": not a whole number from 1 to 16", " : pas un nombre entier de 1 à 16");
    }
    options.scale = std::stoi(value);
    return "";
}

std::string checkScreenshot(const std::string&, const std::string& value, Options& options) {
    if (value.empty()) {
        return say("--screenshot needs a file", "--screenshot demande un fichier");
    }
    options.screenshot = value;
    return "";
}

std::string checkAfter(const std::string&, const std::string& value, Options& options) {
    static const std::regex form(R"(\d{1,6}(\.\d{1,3})?)");
    if (!std::regex_match(value, form) || std::stod(value) > 86400) {
        return "--after " + value + say(": not a number of seconds from 0 to 86400", " : pas un nombre de secondes de 0 à 86400");
    }
    options.after = std::stod(value);
    return "";
}

std::string checkHeadless(const std::string& option, const std::string& value, Options& options) {
    return host::headless::check(option, value, options.headless);
}

// The options that take a value, each with the check that takes it into Options; an empty
// result of the check means the value is good.
struct ValueOption {
    const char* name;
    std::string (*check)(const std::string& option, const std::string& value, Options& options);
};

const ValueOption kValueOptions[] = {
    {"--root", checkRoot},      {"--time", checkTime},      {"--speed", checkSpeed},
    {"--lang", checkLang},      {"--store", checkStore},    {"--until", checkHeadless},
    {"--wake", checkHeadless},  {"--schedule", checkSchedule}, {"--display", checkDisplay},
    {"--scale", checkScale},    {"--screenshot", checkScreenshot}, {"--after", checkAfter},
};

const ValueOption* findOption(const std::string& name) {
    for (const ValueOption& option : kValueOptions) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

// The language of the launcher's messages, the refusals of the command line included: a good
// --lang value wherever it is (the last one), else the host's locale.
void chooseLanguage(int argc, char** argv) {
    Options ignored;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        if (arg.rfind("--lang=", 0) == 0) {
            value = arg.substr(7);
        } else if (findOption(arg) != nullptr && i + 1 < argc) {
            value = argv[++i];
            if (arg != "--lang") {
                continue;
            }
        } else {
            continue;
        }
        if (checkLang("--lang", value, ignored).empty()) {
            ::setenv("POCKETPC_UILANG", ignored.lang.c_str(), 1);
        }
    }
}

enum class Parsed { Run, Help, Version, Bad };

// Reads the command line into `options`; on Bad, `error` says why.
Parsed parseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return Parsed::Help;
        }
        if (arg == "--version") {
            return Parsed::Version;
        }
        if (arg.rfind("--", 0) != 0) {
            error = say("unexpected argument ", "argument inattendu ") + arg;
            return Parsed::Bad;
        }
        std::string name = arg, value;
        auto eq = arg.find('=');
        if (eq != arg.npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const ValueOption* option = findOption(name);
        if (option == nullptr) {
            error = say("unknown option ", "option inconnue ") + name;
            return Parsed::Bad;
        }
        if (eq == arg.npos) {
            if (i + 1 >= argc) {
                error = name + say(" needs a value", " demande une valeur");
                return Parsed::Bad;
            }
            value = argv[++i];
        }
        error = option->check(name, value, options);
        if (!error.empty()) {
            return Parsed::Bad;
        }
    }
    return Parsed::Run;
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

// The device folder's parts are reached beneath its own descriptor, never through a symlink, so
// that nothing the launcher makes or writes lands outside it. The folder `relative` names
// beneath `at` ("a/b/c"), made where it is missing; -1 and errno when it cannot be.
int folderBeneath(int at, const std::string& relative) {
    int fd = ::fcntl(at, F_DUPFD_CLOEXEC, 0);
    for (size_t begin = 0; fd >= 0 && begin < relative.size();) {
        size_t end = std::min(relative.find('/', begin), relative.size());
        std::string part = relative.substr(begin, end - begin);
        begin = end + 1;
        if (::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
            int why = errno;
            ::close(fd);
            errno = why;
            return -1;
        }
        int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int why = errno;
        ::close(fd);
        errno = why;
        fd = next;
    }
    return fd;
}

// Writes `name` in `folder` where it is missing: anything there already (a symlink too) is left
// as it is, neither followed nor replaced.
bool writeBeneath(int folder, const char* name, const std::string& bytes) {
    int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        return true;
    }
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0 && errno != EINTR) {
            break;
        }
        done += wrote > 0 ? static_cast<size_t>(wrote) : 0;
    }
    bool good = fd >= 0 && done == bytes.size();
    if (fd >= 0) {
        good = ::close(fd) == 0 && good;
    }
    return good;
}

// "stop.wav": a falling two-note chime, 1.2 s of 16-bit mono PCM at 22050 Hz, made here.
bool writeStopSound(int folder) {
    constexpr int rate = 22050;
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
    // RIFF/WAVE, little-endian: the "fmt " chunk (PCM, 1 channel, 16 bits) and the "data" chunk.
    std::string bytes;
    auto u16 = [&](uint32_t v) { bytes += {char(v), char(v >> 8)}; };
    auto u32 = [&](uint32_t v) { bytes += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    bytes += "RIFF";
    u32(36 + dataBytes);
    bytes += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    bytes += "data";
    u32(dataBytes);
    for (short sample : samples) {
        u16(static_cast<uint16_t>(sample));
    }
    return writeBeneath(folder, "stop.wav", bytes);
}

// NoxaVelt's folder on `store`, with a disarmed record and the sound where they are missing.
bool layOutProgramFolder(const fs::path& root, const std::string& store, std::string& error) {
    std::string relative = "fs/" + store + "/Program Files/NoxaVelt";
    int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int folder = top < 0 ? -1 : folderBeneath(top, relative);
    int why = errno;
    if (top >= 0) {
        ::close(top);
    }
    if (folder < 0) {
        error = (root / relative).string() + ": " + std::strerror(why);
        return false;
    }
    const char* failed = !writeBeneath(folder, "NoxaVelt.cfg", kFirstRecord) ? "NoxaVelt.cfg"
                         : !writeStopSound(folder)                          ? "stop.wav"
                                                                            : nullptr;
    ::close(folder);
    if (failed) {
        error = (root / relative / failed).string() + say(": cannot be written", " : ne peut être écrit");
    }
    return !failed;
}

// A new device folder: the three stores, and NoxaVelt's folder on one of them.
bool layOutDevice(const fs::path& root, const std::string& store, std::string& error) {
    int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const char* name : kStores) {
        std::string relative = std::string("fs/") + name;
        int fd = top < 0 ? -1 : folderBeneath(top, relative);
        if (fd < 0) {
            error = (root / relative).string() + ": " + std::strerror(errno);
            if (top >= 0) {
                ::close(top);
            }
            return false;
        }
        ::close(fd);
    }
    ::close(top);
    return layOutProgramFolder(root, store, error);
}

// --schedule: the record replaced as NoxaVeltUI replaces it, on the store NoxaVeltUI writes to (a
// device without NoxaVelt's folder gets one on the --store).
bool setSchedule(const fs::path& root, const Options& options, std::string& error) {
    int index = locateWriteStore(interfaceConfigPaths, INTERFACE_PROBE_SHARE);
    if (index < 0) {
        if (!layOutProgramFolder(root, options.store, error)) {
            return false;
        }
        index = static_cast<int>(std::find(std::begin(kStores), std::end(kStores), options.store) - std::begin(kStores));
    }
    const ScheduleRecord& s = *options.schedule;
    bool written = writeSchedule(index, s.hour, s.minute, s.active, s.everyDay, s.skipWeekend, s.twelveHour, s.playSound);
    host::leaveDeviceTable(); // the launcher holds nothing there: no program waits for it
    if (!written) {
        error = host::narrow(interfaceConfigPaths[index]) +
                say(": the schedule cannot be written", " : la programmation ne peut être écrite");
        return false;
    }
    return true;
}

// The folder that holds NoxaVeltMgr and NoxaVeltUI: beside the launcher in the build, or the
// installed programs' folder relative to the launcher's own.
fs::path programFolder() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    fs::path beside = error ? fs::path(".") : self.parent_path();
    if (::access((beside / "NoxaVeltMgr").c_str(), X_OK) == 0) {
        return beside;
    }
    fs::path installed = (beside / NOXAVELT_INSTALLED_PROGRAMS).lexically_normal();
    return ::access((installed / "NoxaVeltMgr").c_str(), X_OK) == 0 ? installed : beside;
}

// One launcher per device folder: it holds an exclusive lock on <root>/run/pocketpc.lock for its
// whole life, which the kernel drops however the launcher ends (kill -9 included). The file
// holds the holder's process id, for the message of a launcher refused.
int lockDevice(const fs::path& root, std::string& error) {
    std::error_code failure;
    fs::create_directories(root, failure);
    int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int run = top < 0 ? -1 : folderBeneath(top, "run");
    fs::path file = root / "run" / "pocketpc.lock";
    int fd = run < 0 ? -1 : ::openat(run, "pocketpc.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    int why = errno;
    for (int folder : {top, run}) {
        if (folder >= 0) {
            ::close(folder);
        }
    }
    if (fd < 0) {
        error = (top < 0 ? root : run < 0 ? root / "run" : file).string() + ": " + std::strerror(why);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char text[32] = {};
        ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
        long holder = got > 0 ? std::strtol(text, nullptr, 10) : 0;
        std::string who = holder > 0 ? " (" + std::string(french() ? "processus " : "process ") +
                                           std::to_string(holder) + ")"
                                     : "";
        error = french() ? "le dossier de l'appareil " + root.string() +
                               " est déjà utilisé par un autre pocketpc" + who
                         : "the device folder " + root.string() + " is in use by another pocketpc" + who;
        ::close(fd);
        return -1;
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The lock holds without the note.
    }
    return fd;
}

pid_t launcherPid = 0;
sigset_t startMask; // the signal mask the launcher was started with, for its children

// A program of the device started by the launcher, watched through a pidfd.
struct Program {
    const char* name;
    pid_t pid = 0;
    int pidfd = -1;
};

void journalEnd(const Program& program, int status) {
    host::journal(std::string(program.name) +
                  (WIFSIGNALED(status) ? " ended by signal " + std::to_string(WTERMSIG(status))
                                       : " ended with code " + std::to_string(WEXITSTATUS(status))));
}

// Starts a program of the device folder beside the launcher. A background program gets no
// terminal and a process group of its own, so the terminal's keys never reach it; every child
// is ended with the launcher even if the launcher itself is killed. Their stderr goes to
// <root>/run/<program>.log.
bool startProgram(Program& program, const fs::path& folder, bool background) {
    fs::path path = folder / program.name;
    pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != launcherPid) {
            ::_exit(0);
        }
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, SIGTSTP}) {
            std::signal(sig, SIG_DFL);
        }
        ::sigprocmask(SIG_SETMASK, &startMask, nullptr);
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
        int log = host::openProgramLog(program.name);
        if (log >= 0) {
            ::dup2(log, 2);
        }
        host::execProgram(path.c_str(), program.name);
        ::_exit(127);
    }
    program.pid = pid;
    program.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return true;
}

// Collects a program that has ended (its pidfd is readable) and journals its end.
void reapProgram(Program& program) {
    int status = 0;
    if (program.pid > 0 && ::waitpid(program.pid, &status, WNOHANG) == program.pid) {
        journalEnd(program, status);
        ::close(program.pidfd);
        program = Program{program.name};
    }
}

// Asks a program to end, and ends it if it has not within two seconds. A program that had the
// same signal from the terminal (Ctrl-C, a closed terminal) is first left `graceMs` to end by
// itself, giving the terminal back as it goes.
void endProgram(Program& program, int graceMs = 0) {
    if (program.pid <= 0) {
        return;
    }
    struct pollfd ended {program.pidfd, POLLIN, 0};
    if (graceMs <= 0 || program.pidfd < 0 || ::poll(&ended, 1, graceMs) <= 0) {
        ::kill(program.pid, SIGTERM);
        if (program.pidfd < 0 || ::poll(&ended, 1, 2000) <= 0) {
            ::kill(program.pid, SIGKILL);
        }
    }
    int status = 0;
    if (::waitpid(program.pid, &status, 0) == program.pid) {
        journalEnd(program, status);
    }
    if (program.pidfd >= 0) {
        ::close(program.pidfd);
    }
    program = Program{program.name};
}

// Waits, a second at most, until a program has stopped (or ended), leaving either for the
// launcher's later wait to collect.
void waitUntilStopped(const Program& program) {
    for (int i = 0; program.pid > 0 && i < 100; ++i) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(program.pid), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == program.pid) {
            return;
        }
        ::poll(nullptr, 0, 10);
    }
}

std::string deviceClockText() {
    SYSTEMTIME now = host::toSystemTime(host::deviceNow());
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u", now.wHour, now.wMinute);
    return text;
}

// Arms `timer` for the next minute of the device clock, the home screen's time; host
// milliseconds, never less than a fifth of a second however fast the clock runs.
void armMinuteTimer(int timer) {
    int64_t now = host::deviceNow();
    double hostMs = (60000 - now % 60000) / std::max(host::clockSpeed(), 1e-9);
    hostMs = std::clamp(hostMs, 200.0, 3600000.0);
    struct itimerspec when {};
    when.it_value.tv_sec = static_cast<time_t>(hostMs / 1000);
    when.it_value.tv_nsec = static_cast<long>(std::fmod(hostMs, 1000.0) * 1e6);
    ::timerfd_settime(timer, 0, &when, nullptr);
}

void disarmTimer(int timer) {
    struct itimerspec never {};
    ::timerfd_settime(timer, 0, &never, nullptr);
}

void drainFd(int fd) {
    char bytes[4096];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

// A booted device as the launcher holds it: its folder, its programs and what it waits on.
struct Device {
    fs::path root;
    fs::path programs; // the folder of NoxaVeltMgr and NoxaVeltUI
    std::string bootTime;
    bool haveInterface = false;
    bool headless = false;
    bool drawing = false; // the terminal is the device's screen
    int lock = -1;        // the device folder's lock, held for the launcher's life
    int signals = -1;     // signalfd: the signals that end the device, resizes, Ctrl-Z
    int power = -1;       // inotify on run/: the power state
    int clock = -1;       // timerfd: the home screen's minute
    Program manager{"NoxaVeltMgr"};
    Program interface{"NoxaVeltUI"};
    unsigned wakesSeen = 0;
    bool on = true;
    bool redraw = true;
    int leavingOn = 0; // the signal that ends the device
};

void refuse(const std::string& error) {
    std::fprintf(stderr, say("pocketpc: %s\nTry 'pocketpc --help' for the options.\n",
                             "pocketpc : %s\nEssayez 'pocketpc --help' pour les options.\n"),
                 error.c_str());
}

void fail(const std::string& error) {
    std::fprintf(stderr, french() ? "pocketpc : %s\n" : "pocketpc: %s\n", error.c_str());
}

// The command line: -1 to go on with `options`, else the launcher's exit status.
int parse(int argc, char** argv, Options& options) {
    chooseLanguage(argc, argv);
    std::string error;
    switch (parseOptions(argc, argv, options, error)) {
    case Parsed::Help:
        std::fputs(french() ? kUsageFrench : kUsage, stdout);
        return 0;
    case Parsed::Version:
        std::printf("pocketpc (NoxaVelt) %s\n", NOXAVELT_BUILD);
        return 0;
    case Parsed::Bad:
        refuse(error);
        return 2;
    case Parsed::Run:
        break;
    }
    return -1;
}

fs::path deviceFolder(const Options& options) {
    fs::path root = options.root.empty() ? fs::path(host::deviceRoot().c_str()) : fs::path(options.root);
    root = fs::absolute(root).lexically_normal();
    if (root.has_filename() == false && root.has_parent_path()) {
        root = root.parent_path();
    }
    return root;
}

// The signals that end the device, resizes and Ctrl-Z come through a signalfd (a headless run
// takes its own); the children get the mask the launcher was started with.
int takeSignals() {
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP}) {
        sigaddset(&handled, sig);
    }
    ::sigprocmask(SIG_BLOCK, &handled, &startMask);
    std::signal(SIGPIPE, SIG_IGN);
    return ::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
}

// Every program of the device reads one clock: the boot time at the host time of boot.
void exportDevice(const Device& device, const Options& options, double boot) {
    char epoch[64];
    std::snprintf(epoch, sizeof epoch, "%.6f", boot);
    ::setenv("POCKETPC_ROOT", device.root.c_str(), 1);
    ::setenv("POCKETPC_CLOCK", (device.bootTime + "@" + epoch).c_str(), 1);
    ::setenv("POCKETPC_SPEED", options.speedText.c_str(), 1);
    ::setenv("POCKETPC_DISPLAY", options.display.empty() ? "terminal" : options.display.c_str(), 1);
    ::setenv("POCKETPC_SCALE", std::to_string(options.scale).c_str(), 1);
}

// What the boot needs, checked before anything is touched: the device folder, the boot time and
// the programs. -1 to go on, else the launcher's exit status.
int prepare(const Options& options, Device& device, double bootSeconds) {
    device.root = deviceFolder(options);
    device.bootTime = options.time.empty() ? hostLocalTime(bootSeconds) : options.time;
    if (std::string error = host::headless::checkTogether(options.headless, device.bootTime); !error.empty()) {
        refuse(error);
        return 2;
    }
    if (!options.screenshot.empty() && (options.headless.wanted() || options.headless.virtualClock)) {
        refuse(say("--screenshot runs the device on its real clock, without --until",
                   "--screenshot fait tourner l'appareil sur son horloge réelle, sans --until"));
        return 2;
    }
    device.programs = programFolder();
    if (::access((device.programs / "NoxaVeltMgr").c_str(), X_OK) != 0) {
        std::fprintf(stderr, french() ? "pocketpc : %s est introuvable\n" : "pocketpc: %s is missing\n",
                     (device.programs / "NoxaVeltMgr").c_str());
        return 1;
    }
    device.haveInterface = ::access((device.programs / "NoxaVeltUI").c_str(), X_OK) == 0;
    device.headless = options.headless.wanted();
    return -1;
}

// The device folder's lock, then the signals and the terminal of a run on the terminal. -1 to go
// on, else the launcher's exit status.
int takeDevice(const Options& options, Device& device) {
    std::string error;
    if (device.lock = lockDevice(device.root, error); device.lock < 0) {
        fail(error);
        return 1;
    }
    if (!device.headless) {
        device.signals = takeSignals();
    }
    // The screen is on the terminal unless it is elsewhere or nowhere.
    bool onTerminal = !device.headless && options.screenshot.empty() &&
                      (options.display.empty() || options.display == "terminal");
    host::screen::Terminal terminal = onTerminal ? host::screen::open(&error) : host::screen::Terminal::None;
    if (terminal == host::screen::Terminal::Unusable) {
        fail(error);
        return 1;
    }
    // A window needs a desktop to show in; without one the launcher says so, as for a terminal it
    // cannot draw on.
    if (!device.headless && options.screenshot.empty() && options.display == "window" && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY")) {
        fail(french() ? "pas de bureau pour la fenêtre (ni DISPLAY ni WAYLAND_DISPLAY)"
                      : "no desktop to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        return 1;
    }
    device.drawing = terminal == host::screen::Terminal::Taken;
    return -1;
}

// Boots the device up to its first journal line: -1 to go on, else the launcher's exit status.
// Nothing is started and nothing is written before the device folder is this launcher's.
int boot(const Options& options, Device& device) {
    double bootSeconds = hostSeconds();
    if (int status = prepare(options, device, bootSeconds); status >= 0) {
        return status;
    }
    if (int status = takeDevice(options, device); status >= 0) {
        return status;
    }
    exportDevice(device, options, bootSeconds);
    host::startProcess("pocketpc");
    host::setDeviceRoot(device.root.string());
    host::headless::begin(options.headless, device.bootTime);
    std::string error;
    std::error_code missing;
    if ((!fs::exists(device.root / "fs", missing) && !layOutDevice(device.root, options.store, error)) ||
        (options.schedule && !setSchedule(device.root, options, error))) {
        host::screen::close();
        fail(error);
        return 1;
    }
    if (!host::devicePoweredOn()) {
        host::wakeDevice(); // booting is switching on
    }
    host::journal("boot");
    return -1;
}

void startInterface(Device& device) {
    if (device.haveInterface) {
        host::screen::suspend();
        startProgram(device.interface, device.programs, false);
    }
}

// Starts the device's programs and what the launcher watches: the power state lives in
// <root>/run, so any file written there may be a switch off or a wake.
void start(Device& device) {
    device.power = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (device.power >= 0) {
        ::inotify_add_watch(device.power, (device.root / "run").c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_ONLYDIR | IN_DONT_FOLLOW);
    }
    device.clock = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    launcherPid = ::getpid();
    startProgram(device.manager, device.programs, true);
    device.wakesSeen = host::deviceWakeCount();
    device.on = host::devicePoweredOn();
    startInterface(device);
}

// The home screen, shown while NoxaVeltUI is closed: the programs' state and its two keys, or the
// switched-off screen.
void drawHome(Device& device) {
    if (!device.on) {
        host::screen::drawOff();
        disarmTimer(device.clock);
        return;
    }
    bool fr = french();
    host::screen::drawHome(
        fr ? "Démarrer" : "Start", deviceClockText(),
        {device.manager.pid ? (fr ? "NoxaVeltMgr est en marche." : "NoxaVeltMgr is running.")
                            : (fr ? "NoxaVeltMgr s'est arrêté." : "NoxaVeltMgr has ended."),
         "",
         device.haveInterface ? (fr ? "Entrée  démarrer NoxaVeltUI" : "Enter   start NoxaVeltUI")
                              : (fr ? "(NoxaVeltUI n'est pas installé)" : "(NoxaVeltUI is not installed)"),
         fr ? "q       quitter l'appareil (arrête ses programmes)" : "q       leave the device (ends its programs)"});
    armMinuteTimer(device.clock);
}

// The signals that came; false when one of them ends the device.
bool onSignals(Device& device) {
    for (struct signalfd_siginfo info; ::read(device.signals, &info, sizeof info) == sizeof info;) {
        if (info.ssi_signo == SIGWINCH) {
            host::screen::resized();
            device.redraw = true;
        } else if (info.ssi_signo == SIGTSTP) {
            // Ctrl-Z: the launcher stops with its job, once the interface has (the interface
            // gives back the terminal it holds, which it could no longer do once the shell has
            // the terminal again).
            waitUntilStopped(device.interface);
            host::screen::stopWithJob();
            device.redraw = true;
        } else if (!device.leavingOn) {
            device.leavingOn = static_cast<int>(info.ssi_signo);
        }
    }
    return device.leavingOn == 0;
}

// A change in run/: the power state, and a fresh manager for a woken device (the manager stops
// at most once in its life).
void onPower(Device& device) {
    drainFd(device.power);
    bool nowOn = host::devicePoweredOn();
    device.redraw = device.redraw || nowOn != device.on;
    device.on = nowOn;
    if (unsigned wakes = host::deviceWakeCount(); wakes != device.wakesSeen) {
        device.wakesSeen = wakes;
        endProgram(device.manager);
        startProgram(device.manager, device.programs, true);
        device.redraw = true;
    }
}

// The keys of the home screen; false when q leaves the device.
bool onKeys(Device& device) {
    for (int key; (key = host::screen::readKey()) >= 0;) {
        if (key == 'q' || key == 'Q') {
            return false;
        }
        if (!host::screen::fits()) {
            // Nothing of the device is shown to act on.
        } else if (!device.on) {
            host::wakeDevice(); // any key is the power button of a device that is off
        } else if (key == '\n' || key == '\r') {
            startInterface(device);
            break;
        }
    }
    return true;
}

// The launcher sleeps until something happens: a signal, a program's end, a change of the power
// state, a key on the home screen, or the home screen's minute; it returns when the device ends.
void loop(Device& device) {
    while (true) {
        bool home = device.drawing && device.interface.pid == 0;
        if (home && device.redraw) {
            drawHome(device);
            device.redraw = false;
        }
        struct pollfd fds[6] = {{device.signals, POLLIN, 0},        {device.manager.pidfd, POLLIN, 0},
                                {device.interface.pidfd, POLLIN, 0}, {device.power, POLLIN, 0},
                                {home ? STDIN_FILENO : -1, POLLIN, 0}, {home ? device.clock : -1, POLLIN, 0}};
        if (::poll(fds, 6, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents && !onSignals(device)) {
            return;
        }
        if (fds[1].revents) {
            reapProgram(device.manager);
            device.redraw = true;
        }
        if (fds[2].revents) {
            reapProgram(device.interface);
            if (device.interface.pid == 0) {
                host::screen::resume();
                device.redraw = true;
            }
        }
        if (fds[3].revents) {
            onPower(device);
        }
        if (fds[5].revents) {
            drainFd(device.clock);
            device.redraw = true;
        }
        if (fds[4].revents & (POLLHUP | POLLERR)) {
            device.leavingOn = SIGHUP; // the terminal is gone
            return;
        }
        if (fds[4].revents && !onKeys(device)) {
            return;
        }
    }
}

int tearDown(Device& device);

// A screenshot run: waits for NoxaVeltUI's report on `report` (its framebuffer driver writes the
// screen at the device time asked), at most the host time that device time takes and half a
// minute more. 0 when the screenshot was written.
int waitForScreenshot(int report, Device& device, double hostSeconds, const std::string& file) {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + milliseconds(static_cast<int64_t>(hostSeconds * 1000) + 30000);
    std::string line;
    while (true) {
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            fail(file + say(": no screenshot within the time it should take", " : pas de capture dans le temps qu'elle devait prendre"));
            return 1;
        }
        struct pollfd fds[3] = {{report, POLLIN, 0}, {device.signals, POLLIN, 0}, {device.interface.pidfd, POLLIN, 0}};
        if (::poll(fds, 3, static_cast<int>(std::min<int64_t>(left, 60000))) < 0 && errno != EINTR) {
            return 1;
        }
        if (fds[1].revents && !onSignals(device)) {
            return 128 + device.leavingOn;
        }
        if (fds[0].revents) {
            char bytes[512];
            ssize_t got = ::read(report, bytes, sizeof bytes);
            if (got > 0) {
                line.append(bytes, static_cast<size_t>(got));
            }
            if (line.find('\n') != line.npos || got == 0) {
                line = line.substr(0, line.find('\n'));
                if (line == "ok") {
                    return 0;
                }
                fail(line.empty() ? say("NoxaVeltUI wrote no screenshot", "NoxaVeltUI n'a écrit aucune capture") : line);
                return 1;
            }
        }
        if (fds[2].revents && !fds[0].revents) {
            fail(say("NoxaVeltUI ended before the screenshot (see its log in run/)",
                    "NoxaVeltUI s'est arrêté avant la capture (voir son journal dans run/)"));
            return 1;
        }
    }
}

// Starts the manager, and NoxaVeltUI told to write its screen at the device time asked on a pipe
// of its own, and waits for it: the launcher's exit status.
int screenshot(const Options& options, Device& device) {
    launcherPid = ::getpid();
    startProgram(device.manager, device.programs, true);
    int64_t bootMs = 0;
    host::parseLocalTime(device.bootTime, bootMs);
    std::string file = fs::absolute(options.screenshot).string();
    int report[2] = {-1, -1};
    int code = 1;
    if (!device.haveInterface) {
        fail(say("NoxaVeltUI is not installed", "NoxaVeltUI n'est pas installé"));
    } else if (::pipe2(report, O_CLOEXEC) != 0) {
        fail(std::strerror(errno));
    } else {
        ::fcntl(report[1], F_SETFD, 0);
        ::setenv("POCKETPC_SCREENSHOT", file.c_str(), 1);
        ::setenv("POCKETPC_SCREENSHOT_AT", host::formatLocalTime(bootMs + std::llround(options.after * 1000)).c_str(), 1);
        ::setenv("POCKETPC_SCREENSHOT_FD", std::to_string(report[1]).c_str(), 1);
        startProgram(device.interface, device.programs, true);
        ::close(report[1]);
        code = waitForScreenshot(report[0], device, options.after / options.speed, file);
        ::close(report[0]);
    }
    int ended = tearDown(device);
    return code != 0 ? code : ended;
}

// Ends the device's programs and gives the terminal back: the launcher's exit status.
int tearDown(Device& device) {
    int leavingOn = device.leavingOn;
    endProgram(device.interface, leavingOn == SIGINT || leavingOn == SIGHUP ? 500 : 0);
    endProgram(device.manager);
    host::journal(leavingOn ? "shut down by signal " + std::to_string(leavingOn) : "shut down");
    host::screen::close();
    ::close(device.lock);
    return leavingOn ? 128 + leavingOn : 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (int status = parse(argc, argv, options); status >= 0) {
        return status;
    }
    Device device;
    if (int status = boot(options, device); status >= 0) {
        return status;
    }
    if (device.headless) {
        return host::headless::run(options.headless, device.bootTime, device.programs);
    }
    if (!options.screenshot.empty()) {
        return screenshot(options, device);
    }
    start(device);
    loop(device);
    return tearDown(device);
}
