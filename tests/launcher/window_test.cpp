// window_test.cpp - the device in a desktop window (pocketpc --display window) under Xvfb, driven by xdotool as a person would: a click, the soft keys, the screenshot key.
#include "../png.h"
#include "../spawn.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((folder + "/" + tool).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// A command's output, the command given at most 20 host seconds.
std::string output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(("timeout 20 " + command + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 256> chunk{};
        while (size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
            out.append(chunk.data(), got);
        }
        ::pclose(pipe);
    }
    return out;
}

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Waits at most `limit` for `done`.
template <class F> bool within(std::chrono::milliseconds limit, F done) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The launcher on a fresh device under `scratch`, in French, in a window at twice the device's
// pixels on X display `display` (none when empty), started in scratch/shots (where the screenshots
// go) with no terminal: its pid.
pid_t boot(const fs::path& scratch, std::vector<std::string> more, const std::string& display) {
    fs::create_directories(scratch / "shots");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, (scratch / "shots").c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch / "stderr").c_str(), O_WRONLY | O_CREAT, 0644);
    std::vector<std::string> args = {"--root", (scratch / "device").string(), "--lang", "0x040C",
                                     "--display", "window", "--scale", "2"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<std::string> env;
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
    }
    for (char** e = environ; *e; ++e) {
        std::string setting = *e;
        bool device = setting.rfind("POCKETPC_", 0) == 0 && setting.rfind("POCKETPC_EMULATOR=", 0) != 0;
        if (!device && setting.rfind("DISPLAY=", 0) != 0 && setting.rfind("WAYLAND_DISPLAY=", 0) != 0) {
            env.push_back(*e);
        }
    }
    std::vector<char*> envp = argvOf(env);
    pid_t pid = 0;
    int started = spawnBuilt(&pid, NOXAVELT_BINARY_DIR "/device/pocketpc", &actions, args, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(started, 0);
    return started == 0 ? pid : 0;
}

// An X server of the test's own, or a skip that says why there is none.
class WindowDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (*NOXAVELT_EMULATOR) {
            GTEST_SKIP() << "under qemu's XScale the window's libraries (SDL2 and what it loads) end "
                            "NoxaVeltUI with an illegal instruction";
        }
        for (const char* tool : {"Xvfb", "xdotool"}) {
            if (!onPath(tool)) {
                GTEST_SKIP() << tool << " is not installed: no X server to show the window in";
            }
        }
        if (void* sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL)) {
            dlclose(sdl);
        } else {
            GTEST_SKIP() << "the SDL2 library is not installed: no window display";
        }
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "640x700x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int started = posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        struct pollfd ready = {fds[0], POLLIN, 0};
        while (started == 0 && ::poll(&ready, 1, 10000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            GTEST_SKIP() << "Xvfb could not start an X server here";
        }
        display_ = ":" + number;
    }
    void TearDown() override {
        if (xvfb_ > 0) {
            ::kill(xvfb_, SIGTERM);
            ::waitpid(xvfb_, nullptr, 0);
        }
    }

    // Runs an X client of the test's display.
    std::string x(const std::string& command) { return output("env DISPLAY=" + display_ + " " + command); }

    // The device's window once it is shown, focused; empty when none came.
    std::string shownWindow() {
        std::string window = x("xdotool search --sync --name '^Pocket PC'");
        window = window.substr(0, window.find('\n'));
        if (!window.empty()) {
            x("xdotool windowfocus --sync " + window);
        }
        return window;
    }

    std::string display_;
    pid_t xvfb_ = 0;
};

TEST_F(WindowDisplay, AClickArmsTheRecordF2OpensTheMenuAndF12SavesTheScreen) {
    TemporaryFolder scratch("noxavelt-window");
    fs::path root = scratch.path / "device", shots = scratch.path / "shots";
    Child launcher(boot(scratch.path, {"--time", "2026-12-21T22:28:00"}, display_));
    std::string window = shownWindow();
    ASSERT_FALSE(window.empty()) << "no window; the launcher said: " << slurp(scratch.path / "stderr");
    std::string geometry = x("xdotool getwindowgeometry --shell " + window);
    int left = 0, top = 0;
    std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d", &left);
    std::sscanf(geometry.c_str() + geometry.find("Y="), "Y=%d", &top);

    // "Des/Activer", the left soft key at the screen's bottom, at twice the device's pixels. The
    // first run lays the disarmed record down; the dialog may come a moment after the window.
    fs::path record = root / "fs/Storage/Program Files/NoxaVelt/NoxaVelt.cfg";
    ASSERT_TRUE(within(20s, [&] { return slurp(record) == "00000/0:0"; })) << slurp(record);
    std::string click = "xdotool mousemove " + std::to_string(left + 60 * 2) + " " + std::to_string(top + 307 * 2) + " click 1";
    for (int attempt = 0; attempt < 10 && slurp(record) == "00000/0:0"; ++attempt) {
        x(click);
        within(1s, [&] { return slurp(record) != "00000/0:0"; });
    }
    EXPECT_EQ(slurp(record), "10000/0:0") << "armed for the time shown, 0:00, once";

    x("xdotool key F12");
    ASSERT_TRUE(within(10s, [&] { return fs::exists(shots / "pocketpc-1.png"); }));
    x("xdotool key F2");
    std::this_thread::sleep_for(500ms);
    x("xdotool key F12");
    ASSERT_TRUE(within(10s, [&] { return fs::exists(shots / "pocketpc-2.png"); }));
    std::this_thread::sleep_for(200ms); // renamed into place whole

    testing_png::Image armed, menu;
    std::string error;
    ASSERT_TRUE(testing_png::read((shots / "pocketpc-1.png").string(), armed, error)) << error;
    ASSERT_TRUE(testing_png::read((shots / "pocketpc-2.png").string(), menu, error)) << error;
    ASSERT_EQ(armed.width, 240);
    ASSERT_EQ(armed.height, 320);
    ASSERT_EQ(menu.width, 240);
    ASSERT_EQ(menu.height, 320);
    // The pop-up opens above the right soft key, over the empty part of the screen below the
    // dialog: there the two screens differ, and the dialog's top half is the same on both.
    auto differing = [&](int x0, int y0, int x1, int y1) {
        int count = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                count += armed.pixels[y * 240 + x] != menu.pixels[y * 240 + x];
            }
        }
        return count;
    };
    EXPECT_GT(differing(130, 240, 240, 290), 100) << "no menu above the right soft key";
    EXPECT_EQ(differing(0, 30, 240, 140), 0);

    int status = launcher.end(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
}

// The manager's key event at the armed minute switches the device off: the window goes dark and
// its title says so; a key is the power button.
TEST_F(WindowDisplay, TheSwitchedOffDeviceShowsAsSuchUntilAKeyWakesIt) {
    TemporaryFolder scratch("noxavelt-window");
    // The manager's first check is at the minute after the boundary it aligns to: 22:31, three
    // device seconds and a minute after the boot, six host seconds at ten times the speed.
    Child launcher(
        boot(scratch.path, {"--time", "2026-12-21T22:29:57", "--speed", "10", "--schedule", "10000/22:31"}, display_));
    std::string window = shownWindow();
    ASSERT_FALSE(window.empty()) << "no window; the launcher said: " << slurp(scratch.path / "stderr");
    auto title = [&] {
        std::string name = x("xdotool getwindowname " + window);
        return name.substr(0, name.find('\n'));
    };
    EXPECT_EQ(title(), "Pocket PC");
    ASSERT_TRUE(within(30s, [&] { return title() == "Pocket PC (switched off)"; })) << title();
    x("xdotool key space");
    EXPECT_TRUE(within(10s, [&] { return title() == "Pocket PC"; })) << title();
    EXPECT_NE(slurp(scratch.path / "device/journal.log").find("NoxaVeltUI power on"), std::string::npos);
}

// With no desktop to show the window on the launcher says so and ends before it starts anything.
TEST(WindowWithoutDesktop, TheLauncherSaysSoAndEnds) {
    TemporaryFolder scratch("noxavelt-window");
    Child launcher(boot(scratch.path, {}, ""));
    int status = -1;
    ASSERT_TRUE(within(20s, [&] { return ::waitpid(launcher.pid, &status, WNOHANG) == launcher.pid; }));
    launcher.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(slurp(scratch.path / "stderr").find("DISPLAY"), std::string::npos) << slurp(scratch.path / "stderr");
    EXPECT_FALSE(fs::exists(scratch.path / "device/run/NoxaVeltUI.log"));
}

} // namespace
