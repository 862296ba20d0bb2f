// terminal_test.cpp - a person at the simulated device: pocketpc in a real terminal (tmux), driven by keys and read off the screen.
#include "../spawn.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string launcher = commandOf(NOXAVELT_BINARY_DIR "/device/pocketpc"); // a shell command
const std::string interfaceProgram = NOXAVELT_BINARY_DIR "/device/NoxaVeltUI";

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs a program to its end and returns what it printed. A program that leaves a daemon behind
// (tmux's server) is run with `capture` false: the daemon would hold the pipe open.
std::string output(const std::vector<std::string>& args, int* exitCode = nullptr, bool capture = true) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return "";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; spawned == 0 && (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    if (spawned == 0) {
        ::waitpid(pid, &status, 0);
    }
    if (exitCode) {
        *exitCode = spawned == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return text;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != text.npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The processes still running on a device folder: its programs (the launcher gives them its
// POCKETPC_ROOT) and, with `launcher`, the launcher started on it with --root.
struct DeviceProcess {
    pid_t pid;
    std::string name;
};
std::vector<DeviceProcess> processesOfDevice(const fs::path& root, bool launcher) {
    std::vector<DeviceProcess> found;
    std::string mark = "POCKETPC_ROOT=" + root.string() + '\0';
    std::string option = std::string("--root") + '\0' + root.string() + '\0';
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != name.npos) {
            continue;
        }
        std::string program = programNameOf(static_cast<pid_t>(std::stol(name)));
        std::string environment = '\0' + slurp(entry.path() / "environ");
        bool ours = program.rfind("NoxaVelt", 0) == 0 && environment.find('\0' + mark) != environment.npos;
        ours = ours || (launcher && program == "pocketpc" &&
                        slurp(entry.path() / "cmdline").find(option) != std::string::npos);
        if (ours) {
            found.push_back({static_cast<pid_t>(std::stol(name)), program});
        }
    }
    return found;
}

std::vector<std::string> programsOfDevice(const fs::path& root) {
    std::vector<std::string> names;
    for (const DeviceProcess& process : processesOfDevice(root, false)) {
        names.push_back(process.name);
    }
    return names;
}

// How a terminal reports a mouse button: xterm's first form (ESC [ M and three bytes), or
// the SGR form (ESC [ < b ; x ; y M, and m for a release) of terminals that name it.
enum class MouseReport { X10, Sgr };

// The size and type of a terminal in tmux; the type empty keeps tmux's own.
struct TerminalKind {
    int columns = 80, rows = 24;
    std::string term;
};

// A terminal in a tmux server of its own, running one shell command.
class Terminal {
public:
    explicit Terminal(const std::string& command, const TerminalKind& kind = {}) {
        static int serial = 0;
        socket_ = "pocketpc-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        std::string env = kind.term == "-" ? "env -u TERM" : kind.term.empty() ? "env" : "env TERM=" + kind.term;
        report_ = kind.term.rfind("xterm", 0) == 0 ? MouseReport::Sgr : MouseReport::X10;
        int code = 0;
        output({"tmux", "-L", socket_, "-f", "/dev/null", "new-session", "-d", "-s", "device", "-x",
                std::to_string(kind.columns), "-y", std::to_string(kind.rows),
                env + " LANG=C.UTF-8 " + command + "; echo launcher-exit=$?; sleep 600"},
               &code, false);
        EXPECT_EQ(code, 0) << "tmux did not start";
        // Should this test be killed (its time limit), the server and the launcher in it end
        // within a second after it, which the destructor can no longer see to.
        output({"tmux", "-L", socket_, "run-shell", "-b",
                "while kill -0 " + std::to_string(::getpid()) + " 2>/dev/null; do sleep 1; done; " +
                    "tmux -L " + socket_ + " kill-server"},
               nullptr, false);
    }
    ~Terminal() { output({"tmux", "-L", socket_, "kill-server"}, nullptr, false); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    std::string screen() const {
        return output({"tmux", "-L", socket_, "capture-pane", "-p", "-t", "device"});
    }
    void keys(const std::vector<std::string>& names) const {
        std::vector<std::string> args = {"tmux", "-L", socket_, "send-keys", "-t", "device"};
        args.insert(args.end(), names.begin(), names.end());
        output(args);
    }
    // A tap of the mouse on a cell of the terminal: the press and the release in one write,
    // or, as a real mouse sends them, in two reports `apart` milliseconds apart (the press
    // itself split in two writes).
    void click(int column, int row, int apart = 0) const {
        std::string press, release;
        if (report_ == MouseReport::Sgr) {
            std::string at = std::to_string(column + 1) + ";" + std::to_string(row + 1);
            press = "\x1b[<0;" + at + "M";
            release = "\x1b[<0;" + at + "m";
        } else {
            std::string at{static_cast<char>(33 + column), static_cast<char>(33 + row)};
            press = "\x1b[M " + at;
            release = "\x1b[M#" + at;
        }
        if (apart == 0) {
            output({"tmux", "-L", socket_, "send-keys", "-t", "device", "-l", press + release});
            return;
        }
        // The press itself comes in two reads, as a slow line may deliver it.
        output({"tmux", "-L", socket_, "send-keys", "-t", "device", "-l", press.substr(0, 4)});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        output({"tmux", "-L", socket_, "send-keys", "-t", "device", "-l", press.substr(4)});
        std::this_thread::sleep_for(std::chrono::milliseconds(apart));
        output({"tmux", "-L", socket_, "send-keys", "-t", "device", "-l", release});
    }
    // A tap on the first cell of `text` where the screen shows it (its `offset`th character);
    // false when it is not shown.
    bool tap(const std::string& text, int offset = 0, int apart = 0) const {
        std::istringstream lines(screen());
        int row = 0;
        for (std::string line; std::getline(lines, line); ++row) {
            if (auto at = line.find(text); at != line.npos) {
                int column = 0;
                for (size_t i = 0; i < at; ++i) {
                    column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
                }
                click(column + offset, row, apart);
                return true;
            }
        }
        return false;
    }
    // Closes the terminal, as a person closes its window: its programs have a hang-up.
    void close() const { output({"tmux", "-L", socket_, "kill-session", "-t", "device"}, nullptr, false); }
    void resize(int columns, int rows) const {
        output({"tmux", "-L", socket_, "resize-window", "-t", "device", "-x", std::to_string(columns),
                "-y", std::to_string(rows)});
    }
    // Polls the screen until `ready` holds; false after `seconds`.
    bool waitFor(const std::function<bool(const std::string&)>& ready, int seconds = 20) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready(screen())) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ready(screen());
    }
    bool waitFor(const std::string& text, int seconds = 20) const {
        return waitFor([&](const std::string& s) { return s.find(text) != s.npos; }, seconds);
    }

private:
    std::string socket_;
    MouseReport report_ = MouseReport::X10;
};

class DeviceInTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pocketpc-terminal-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const char* program : {"pocketpc", "NoxaVeltMgr", "NoxaVeltUI"}) {
                std::string log = slurp(root_ / "run" / (std::string(program) + ".log"));
                if (!log.empty()) {
                    std::cerr << program << " said:\n" << log << '\n';
                }
            }
        }
        terminal_.reset();
        // A closed terminal's launcher ends its programs and journals it; the device folder goes
        // once the launcher has let go of it.
        // One that does not (the test gave up on it) is ended here with what it started, so that
        // no run outlives its test.
        for (const fs::path& device : {root_, root_ / "device"}) {
            if (!waitForLauncherEnd(device)) {
                ADD_FAILURE() << "the launcher on " << device << " outlived its terminal";
            }
            for (const DeviceProcess& process : processesOfDevice(device, true)) {
                ::kill(process.pid, SIGKILL);
            }
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The launcher holds its device folder's lock until it ends.
    // False when it still holds it after 10 s.
    static bool waitForLauncherEnd(const fs::path& device) {
        int fd = ::open((device / "run/pocketpc.lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return true;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool ended = false;
        while (!(ended = ::flock(fd, LOCK_EX | LOCK_NB) == 0) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
        return ended;
    }

    // Boots the device with the launcher in a fresh terminal.
    Terminal& boot(const std::string& options, const TerminalKind& kind = {}) {
        terminal_ = std::make_unique<Terminal>(
            launcher + " --root " + root_.string() + " --lang 0x040C " + options, kind);
        return *terminal_;
    }
    std::string record(const char* store = "Storage") const {
        return slurp(root_ / "fs" / store / "Program Files/NoxaVelt/NoxaVelt.cfg");
    }
    std::string journal() const { return slurp(root_ / "journal.log"); }

    fs::path root_;
    std::unique_ptr<Terminal> terminal_;
};

// The keys that pick 22:30 from the first run's 0:00: the hour list has the focus, its left
// arrow goes round from 0 to 23 then 22; Tab to the minutes, six steps of five.
const std::vector<std::string> pick2230 = {"Left", "Left", "Tab", "Right", "Right", "Right",
                                           "Right", "Right", "Right"};

std::vector<std::string> then(std::vector<std::string> keys, const std::vector<std::string>& more) {
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

TEST_F(DeviceInTerminal, ADailyStopArmedWithTheKeysSwitchesTheDeviceOffAtItsMinute) {
    // Tuesday, two device minutes (two host seconds at speed 60) before the stop.
    Terminal& t = boot("--time 2026-12-22T22:28:00 --speed 60");
    ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen();
    EXPECT_NE(t.screen().find("Désactivé"), std::string::npos) << t.screen();
    // Tab goes to the minute list, then to "Tous les jours"; Space ticks it; F1 is "Des/Activer".
    t.keys(then(pick2230, {"Tab", "Space", "F1"}));
    ASSERT_TRUE(t.waitFor(" Activé")) << t.screen();
    std::string shown = t.screen();
    EXPECT_NE(shown.find("[x] Tous les jours"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[ ] Pas le Week-End"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" 22 "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" 30 "), std::string::npos) << shown;
    EXPECT_EQ(record(), "11000/22:30");

    ASSERT_TRUE(t.waitFor("(éteint)")) << t.screen() << journal();
    EXPECT_NE(t.screen().find("une touche allume l'appareil"), std::string::npos) << t.screen();
    std::string events = journal();
    EXPECT_EQ(count(events, "keybd_event"), 1) << events;
    EXPECT_NE(events.find("2026-12-22T22:30:"), std::string::npos) << events;
    EXPECT_NE(events.find("NoxaVeltMgr keybd_event vk=0x81 scan=0x00 flags=0x4 extra=0"),
              std::string::npos)
        << events;

    // A key is the power button: the device comes back with the dialog as it was.
    t.keys({"Space"});
    ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen();
    EXPECT_NE(t.screen().find(" Activé"), std::string::npos) << t.screen();
    EXPECT_NE(journal().find("power on"), std::string::npos);
    EXPECT_EQ(record(), "11000/22:30") << "a daily schedule stays armed";
}

TEST_F(DeviceInTerminal, ADailyStopComesBackEveryEvening) {
    fs::path folder = root_ / "fs/Storage/Program Files/NoxaVelt";
    fs::create_directories(folder);
    fs::create_directories(root_ / "fs/IPSM");
    fs::create_directories(root_ / "fs/Storage Card");
    std::ofstream(folder / "NoxaVelt.cfg", std::ios::binary) << "11000/22:30";
    // Two device hours a host second: a day takes twelve seconds. The boot comes an hour early,
    // which leaves the manager half a host second to start.
    Terminal& t = boot("--time 2026-12-22T21:30:00 --speed 7200");
    ASSERT_TRUE(t.waitFor("(éteint)")) << t.screen() << journal();
    t.keys({"Enter"});
    ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen() << journal();
    ASSERT_TRUE(t.waitFor("(éteint)", 60)) << t.screen() << journal();
    std::string events = journal();
    EXPECT_EQ(count(events, "keybd_event"), 2) << events;
    // At this speed a host millisecond of delay is seven device seconds.
    EXPECT_NE(events.find("2026-12-22T22:30:"), std::string::npos) << events;
    EXPECT_NE(events.find("2026-12-23T22:30:"), std::string::npos) << events;
    EXPECT_EQ(count(events, "power on"), 1) << events;
}

TEST_F(DeviceInTerminal, NoStopOnASaturdayWhenWeekendsAreSkipped) {
    Terminal& t = boot("--time 2026-12-26T22:28:00 --speed 60");
    ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen();
    t.keys(then(pick2230, {"Tab", "Space", "Tab", "Space", "F1"}));
    ASSERT_TRUE(t.waitFor(" Activé")) << t.screen();
    EXPECT_NE(t.screen().find("[x] Pas le Week-End"), std::string::npos) << t.screen();
    EXPECT_EQ(record(), "11100/22:30");
    // The clock field passes 22:31: the manager's check of 22:30 is behind.
    ASSERT_TRUE(t.waitFor("22 : 31 : 5")) << t.screen();
    EXPECT_EQ(t.screen().find("(éteint)"), std::string::npos) << t.screen();
    EXPECT_EQ(count(journal(), "keybd_event"), 0) << journal();
    EXPECT_EQ(record(), "11100/22:30");
}

TEST_F(DeviceInTerminal, MenuMessageBoxAndTapsAndQuittingLeavesTheDeviceRunning) {
    Terminal& t = boot("--time 2026-12-22T09:00:00");
    ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen();
    // The right soft key opens the menu; Down twice and Enter pick "Quitter"? First the about box.
    t.keys({"F2"});
    ASSERT_TRUE(t.waitFor("Format 24/12")) << t.screen();
    std::string menu = t.screen();
    EXPECT_LT(menu.find("A Propos"), menu.find("Format 24/12"));
    EXPECT_LT(menu.find("Format 24/12"), menu.find("Quitter"));
    t.keys({"Escape"});
    ASSERT_TRUE(t.waitFor([](const std::string& s) { return s.find("Quitter") == s.npos; })) << t.screen();
    t.keys({"F2", "Enter"});
    ASSERT_TRUE(t.waitFor("NoxaVELT version")) << t.screen();
    t.keys({"Enter"});
    ASSERT_TRUE(t.waitFor([](const std::string& s) { return s.find("NoxaVELT version") == s.npos; }))
        << t.screen();
    t.keys({"F2", "Down", "Enter"});
    ASSERT_TRUE(t.waitFor("12 AM")) << t.screen();

    // A tap on "Jouer un son" (cell row 9 of the screen, below the frame's top line).
    t.click(3, 10);
    ASSERT_TRUE(t.waitFor("[x] Jouer un son")) << t.screen();

    // "Quitter" ends the interface; the device goes on with the manager.
    t.keys({"F2", "Up", "Enter"});
    ASSERT_TRUE(t.waitFor("Entrée  démarrer NoxaVeltUI")) << t.screen();
    EXPECT_NE(t.screen().find("NoxaVeltMgr est en marche."), std::string::npos) << t.screen();
    EXPECT_NE(t.screen().find("quitter l'appareil"), std::string::npos) << t.screen();
    t.keys({"Enter"});
    ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen();
    t.keys({"F2", "Up", "Enter"});
    ASSERT_TRUE(t.waitFor("démarrer NoxaVeltUI")) << t.screen();
    t.keys({"q"});
    ASSERT_TRUE(t.waitFor("launcher-exit=0")) << t.screen();
    EXPECT_EQ(programsOfDevice(root_), std::vector<std::string>{});
}

TEST_F(DeviceInTerminal, ABadValueIsToldOnTheTerminalAndTouchesNothing) {
    fs::path absent = root_ / "device";
    Terminal t(launcher + " --root " + absent.string() + " --time 2026-12-22T25:00");
    ASSERT_TRUE(t.waitFor("launcher-exit=2")) << t.screen();
    EXPECT_NE(t.screen().find("pocketpc: --time 2026-12-22T25:00: not a time"), std::string::npos) << t.screen();
    EXPECT_FALSE(fs::exists(absent));
}

TEST_F(DeviceInTerminal, ASecondInterfaceBringsTheFirstForwardAndEnds) {
    Terminal& t = boot("--time 2026-12-22T09:00:00");
    ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen();
    // Started the way the launcher starts it, on the same device, with no terminal.
    std::string env = "POCKETPC_ROOT=" + root_.string();
    int code = -1;
    std::vector<std::string> command = {"env", env, "POCKETPC_UILANG=0x040C", "timeout", "20"};
    for (const std::string& word : emulatorWords()) {
        command.push_back(word);
    }
    command.push_back(interfaceProgram);
    output(command, &code);
    EXPECT_EQ(code, 0);
    std::string events = journal();
    EXPECT_EQ(count(events, "SetForegroundWindow"), 1) << events;
    EXPECT_NE(events.find("title=\"NoxaVELT\" program=NoxaVeltUI with-owned"), std::string::npos) << events;
    EXPECT_NE(t.screen().find("Tous les jours"), std::string::npos) << t.screen();
}

// The clock field's row ("Heure :   9 : 0 : 12"); its time empty until the first tick.
std::string clockRow(const std::string& screen) {
    static const std::regex clock(R"(Heure : +\d+ : \d+ : \d+)");
    std::smatch found;
    return std::regex_search(screen, found, clock) ? found.str() : "";
}

// A real mouse sends a tap's press and release as two reports; each tap takes effect once, and
// the screen goes on (its clock included) with no key after the release.
class TapsInTerminals : public DeviceInTerminal, public ::testing::WithParamInterface<const char*> {};

TEST_P(TapsInTerminals, EachTapTakesEffectOnceAndTheScreenGoesOn) {
    Terminal& t = boot("--time 2026-12-22T09:00:00", {80, 24, GetParam()});
    ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen();
    ASSERT_TRUE(t.waitFor([](const std::string& s) { return !clockRow(s).empty(); })) << t.screen();

    ASSERT_TRUE(t.tap("[ ] Jouer un son", 1, 300));
    ASSERT_TRUE(t.waitFor("[x] Jouer un son")) << t.screen();
    std::string before = clockRow(t.screen());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::string after = t.screen();
    EXPECT_NE(clockRow(after), before) << "the clock stood still after a release:\n" << after;
    EXPECT_NE(after.find("[x] Jouer un son"), std::string::npos) << after;

    // The hour's right arrow: 0 becomes 1, once.
    ASSERT_TRUE(t.tap("\u25b8", 0, 200)) << t.screen();
    ASSERT_TRUE(t.waitFor("Heure :         1 ")) << t.screen();
    // The "Menu" soft key, an entry of the menu, then the message box's OK.
    ASSERT_TRUE(t.tap("Menu", 1, 200));
    ASSERT_TRUE(t.waitFor("A Propos")) << t.screen();
    ASSERT_TRUE(t.tap("A Propos", 1, 200));
    ASSERT_TRUE(t.waitFor("NoxaVELT version")) << t.screen();
    ASSERT_TRUE(t.tap("OK", 0, 200)) << t.screen();
    ASSERT_TRUE(t.waitFor([](const std::string& s) { return s.find("NoxaVELT version") == s.npos; }))
        << t.screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string shown = t.screen();
    EXPECT_NE(shown.find("Heure :         1 "), std::string::npos) << shown;
    EXPECT_NE(shown.find("[x] Jouer un son"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Quitter"), std::string::npos) << "the menu opened again:\n" << shown;
    EXPECT_EQ(record(), "00000/0:0") << "nothing armed";
}

INSTANTIATE_TEST_SUITE_P(Terminals, TapsInTerminals,
                         ::testing::Values("xterm-256color", "screen", "tmux-256color"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

TEST_F(DeviceInTerminal, ASecondLauncherOnTheDeviceIsRefusedAndTheFirstRunsOn) {
    Terminal& t = boot("--time 2026-12-22T09:00:00");
    ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen();
    int code = 0;
    std::string said = output({"sh", "-c", launcher + " --root " + root_.string() + " --lang 0x0409 2>&1"}, &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(said.find("pocketpc: the device folder " + root_.string() + " is in use"), std::string::npos) << said;
    EXPECT_EQ(count(said, "\n"), 1) << said;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count(journal(), "boot"), 1) << journal();
    std::vector<std::string> programs = programsOfDevice(root_);
    EXPECT_EQ(std::count(programs.begin(), programs.end(), "NoxaVeltMgr"), 1);
    t.keys({"F2"});
    ASSERT_TRUE(t.waitFor("Quitter")) << t.screen();
}

TEST_F(DeviceInTerminal, ATerminalTooSmallSaysWhatItNeedsAndTheDeviceShowsOnceItFits) {
    Terminal& t = boot("--time 2026-12-22T09:00:00", {40, 15, ""});
    ASSERT_TRUE(t.waitFor("62 × 22")) << t.screen();
    EXPECT_NE(t.screen().find("40 × 15"), std::string::npos) << t.screen();
    EXPECT_EQ(t.screen().find("Tous les jours"), std::string::npos) << t.screen();
    t.resize(120, 50);
    ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen();
    EXPECT_EQ(t.screen().find("62 × 22"), std::string::npos) << t.screen();

    // A menu, then a message box, stay whole across resizes.
    t.keys({"F2"});
    ASSERT_TRUE(t.waitFor("Quitter")) << t.screen();
    t.resize(70, 30);
    ASSERT_TRUE(t.waitFor([](const std::string& s) {
        return s.find("A Propos") != s.npos && s.find("Quitter") != s.npos && s.find("Tous les jours") != s.npos;
    })) << t.screen();
    t.keys({"Enter"});
    ASSERT_TRUE(t.waitFor("NoxaVELT version")) << t.screen();
    t.resize(50, 20);
    ASSERT_TRUE(t.waitFor("50 × 20")) << t.screen();
    t.resize(80, 24);
    ASSERT_TRUE(t.waitFor([](const std::string& s) {
        return s.find("NoxaVELT version") != s.npos && s.find("Des/Activer") != s.npos && s.find("× 20") == s.npos;
    })) << t.screen();

    // The home screen too.
    t.keys({"Enter", "F2", "Up", "Enter"});
    ASSERT_TRUE(t.waitFor("démarrer NoxaVeltUI")) << t.screen();
    t.resize(40, 15);
    ASSERT_TRUE(t.waitFor("40 × 15")) << t.screen();
    t.resize(80, 24);
    ASSERT_TRUE(t.waitFor("démarrer NoxaVeltUI")) << t.screen();
}

TEST_F(DeviceInTerminal, CtrlCOrClosingTheTerminalEndsTheDevice) {
    Terminal& t = boot("--time 2026-12-22T09:00:00");
    ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen();
    t.keys({"C-c"});
    ASSERT_TRUE(t.waitFor("launcher-exit=130")) << t.screen();
    EXPECT_EQ(programsOfDevice(root_), std::vector<std::string>{});
    EXPECT_NE(journal().find("pocketpc shut down by signal 2"), std::string::npos) << journal();
    // The terminal is the shell's again: what is typed shows.
    EXPECT_EQ(t.screen().find("Tous les jours"), std::string::npos) << t.screen();

    // Closing the terminal ends the device as well.
    Terminal& again = boot("--time 2026-12-22T09:00:00");
    ASSERT_TRUE(again.waitFor("Tous les jours")) << again.screen();
    again.close();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (journal().find("pocketpc shut down by signal 1") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(journal().find("pocketpc shut down by signal 1"), std::string::npos) << journal();
    EXPECT_EQ(programsOfDevice(root_), std::vector<std::string>{});
}

TEST_F(DeviceInTerminal, CtrlZStopsTheDeviceWithItsJobAndFgBringsItBack) {
    Terminal t("PS1='$ ' bash --norc --noprofile -i");
    ASSERT_TRUE(t.waitFor("$")) << t.screen();
    t.keys({launcher + " --root " + root_.string() + " --lang 0x040C --time 2026-12-22T09:00:00", "Enter"});
    ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen();
    for (int round = 0; round < 2; ++round) {
        t.keys({"C-z"});
        ASSERT_TRUE(t.waitFor("Stopped")) << t.screen();
        EXPECT_EQ(t.screen().find("Tous les jours"), std::string::npos) << "the shell has its screen back";
        t.keys({"clear", "Enter"});
        t.keys({"fg", "Enter"});
        ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen();
        // The keys reach the interface as before: the hour's spin, then the menu.
        t.keys({"Left"});
        ASSERT_TRUE(t.waitFor(round == 0 ? "Heure :         23" : "Heure :         22")) << t.screen();
    }
    t.keys({"F2", "Up", "Enter"});
    ASSERT_TRUE(t.waitFor("démarrer NoxaVeltUI")) << t.screen();
    t.keys({"C-z"});
    ASSERT_TRUE(t.waitFor("Stopped")) << t.screen();
    t.keys({"fg", "Enter"});
    ASSERT_TRUE(t.waitFor("démarrer NoxaVeltUI")) << t.screen();
    t.keys({"q"});
    t.keys({"echo status=$?", "Enter"});
    ASSERT_TRUE(t.waitFor("status=0\n")) << t.screen();
    EXPECT_EQ(programsOfDevice(root_), std::vector<std::string>{});
}

TEST_F(DeviceInTerminal, TheTopBarTimeShowsWithTheDialog) {
    Terminal& t = boot("--time 2026-12-22T21:47:10");
    ASSERT_TRUE(t.waitFor("Tous les jours")) << t.screen();
    EXPECT_NE(t.screen().find("NoxaVELT                                             21:47"), std::string::npos)
        << t.screen();
}

TEST_F(DeviceInTerminal, ATerminalThatCannotBeDrawnOnIsToldInOneLine) {
    struct Case {
        const char* term;
        std::string says;
    };
    for (const Case& c : {Case{"nonesuch-terminal", "pocketpc: the terminal \"nonesuch-terminal\" (TERM) is unknown"},
                          Case{"-", "pocketpc: TERM is not set"},
                          Case{"dumb", "pocketpc: the terminal \"dumb\" (TERM) cannot place its cursor"}}) {
        Terminal t(launcher + " --root " + root_.string() + " --lang 0x0409 2>&1", {80, 24, c.term});
        ASSERT_TRUE(t.waitFor("launcher-exit=1")) << t.screen();
        std::string shown = t.screen();
        EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Error opening terminal"), std::string::npos) << shown;
        EXPECT_EQ(programsOfDevice(root_), std::vector<std::string>{});
        EXPECT_EQ(journal(), "");
    }
}

TEST_F(DeviceInTerminal, InstalledUnderAPrefixTheLauncherRunsFromAnyFolder) {
    fs::path prefix = root_ / "prefix";
    int code = -1;
    std::string said = output({CMAKE_COMMAND, "--install", NOXAVELT_BINARY_DIR, "--prefix", prefix.string()}, &code);
    ASSERT_EQ(code, 0) << said;
    fs::path installed = prefix / "bin/pocketpc";
    std::string version = output({"sh", "-c", "cd / && " + commandOf(installed.string()) + " --version"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(version.rfind("pocketpc (NoxaVelt) 1.1 (", 0), 0u) << version;

    // An English device: the dialog's texts come from the installed "english.dll".
    Terminal t("sh -c 'cd / && exec " + commandOf(installed.string()) + " --root " + (root_ / "device").string() +
               " --lang 0x0409 --time 2026-12-22T09:00:00'");
    ASSERT_TRUE(t.waitFor("Every day")) << t.screen();
    std::vector<std::string> programs = programsOfDevice(root_ / "device");
    std::sort(programs.begin(), programs.end());
    EXPECT_EQ(programs, (std::vector<std::string>{"NoxaVeltMgr", "NoxaVeltUI"}));
    t.keys({"F2", "Up", "Enter"});
    ASSERT_TRUE(t.waitFor("Enter   start NoxaVeltUI")) << t.screen();
    EXPECT_NE(t.screen().find("NoxaVeltMgr is running."), std::string::npos) << t.screen();
    t.keys({"q"});
    ASSERT_TRUE(t.waitFor("launcher-exit=0")) << t.screen();
}

} // namespace
