// screen_bench.cpp - what a frame of the screen costs, and a key to the frame that shows it in the window, beside the same scene's rectangles filled and shown alone.
//
// `screen_bench BUILD_DIR` runs NoxaVeltUI on a fresh device folder, in a child process of its
// own on the real clock, armed dialog shown: the median of 7 samples of the frame composed from
// its windows (framebuffer::render), and of its display list mapped to the terminal's character
// cells (framebuffer::collect and cells::map), then, where an X display is set, the median of 7 samples of
// the host time from the right soft key's press to the return of the window's present of the
// frame that shows the menu opened or closed. Beside each, bench/raw/raw_frame fills the same
// windows' rectangles into a 240 x 320 buffer (and presents it in a window of the same size the
// same way), with nothing of platform/; the ratio of the medians follows.
#include "cells.h"
#include "desktop.h"
#include "device.h"
#include "framebuffer.h"
#include "keys.h"
#include "user.h"
#include "window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kSamples = 7;
constexpr int kFrames = 200;     // renders a sample
constexpr int kKeys = 10;        // key presses a sample

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- The child: NoxaVeltUI with a thread timer that measures ----

std::string mode, rectsFile;
bool ready = false;
std::vector<double> keySamples;
bool waiting = false;
bool menuWanted = false;
Clock::time_point pressed;

// The frame composed in pixels, or (`cells`) its display list mapped to the terminal's cells.
void renderSamples(bool cells) {
    std::ofstream(rectsFile) << host::framebuffer::windowRectangles();
    static host::framebuffer::Scene scene;
    static host::cells::Grid grid;
    std::vector<double> samples;
    for (int s = 0; s < kSamples; ++s) {
        auto start = Clock::now();
        for (int f = 0; f < kFrames; ++f) {
            if (cells) {
                host::framebuffer::collect(scene);
                host::cells::map(scene, grid);
            } else {
                host::framebuffer::render();
            }
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kFrames);
    }
    std::printf("%.2f\n", median(samples));
}

// The window's present, and the time since the key once the frame shows what the key did.
void timedPresent(const uint32_t* pixels, void* context) {
    host::desktop::present(pixels, context);
    if (waiting && host::user::menuOpen() == menuWanted) {
        keySamples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - pressed).count());
        waiting = false;
    }
}

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    if (!ready) {
        // The dialog is up and painted once.
        if (host::user::softKeys().size() != 2 || host::user::painting(host::user::front()).passes == 0) {
            return;
        }
        ready = true;
        if (mode == "frames" || mode == "cells") {
            renderSamples(mode == "cells");
            std::fflush(stdout);
            std::_Exit(0);
        }
        host::framebuffer::setPresentHook(timedPresent, nullptr);
    }
    if (waiting) {
        return;
    }
    if (keySamples.size() == static_cast<size_t>(kSamples * kKeys)) {
        std::vector<double> medians;
        for (int s = 0; s < kSamples; ++s) {
            medians.push_back(median({keySamples.begin() + s * kKeys, keySamples.begin() + (s + 1) * kKeys}));
        }
        std::printf("%.2f\n", median(medians));
        std::fflush(stdout);
        std::_Exit(0);
    }
    menuWanted = !host::user::menuOpen();
    waiting = true;
    pressed = Clock::now();
    host::keys::press(host::keys::Key::RightSoftKey);
}

int child(const std::string& root) {
    fs::create_directories(root + "/fs/Storage/Program Files/NoxaVelt");
    fs::create_directories(root + "/fs/IPSM");
    fs::create_directories(root + "/fs/Storage Card");
    std::ofstream(root + "/fs/Storage/Program Files/NoxaVelt/NoxaVelt.cfg") << "11010/22:30";
    ::setenv("POCKETPC_ROOT", root.c_str(), 1);
    ::setenv("POCKETPC_UILANG", "0x040C", 1);
    ::setenv("POCKETPC_DISPLAY", mode == "keys" ? "window" : "none", 1);
    ::unsetenv("POCKETPC_CLOCK");
    ::unsetenv("POCKETPC_SPEED");
    host::startProcess("NoxaVeltUI");
    SetTimer(nullptr, 0, 50, tick);
    WinMain(host::programInstance(), nullptr, nullptr, SW_SHOW);
    std::fprintf(stderr, "screen_bench: NoxaVeltUI ended before the samples\n");
    return 1;
}

// ---- The parent ----

std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        while (size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) {
            out.append(chunk, got);
        }
        ::pclose(pipe);
    }
    return out.substr(0, out.find('\n'));
}

void row(const char* what, const std::string& device, const std::string& raw) {
    double d = std::atof(device.c_str()), r = std::atof(raw.c_str());
    std::printf("%-44s %10s us %10s us %8s\n", what, device.empty() ? "-" : device.c_str(),
                raw.empty() ? "-" : raw.c_str(), d > 0 && r > 0 ? std::to_string(d / r).substr(0, 5).c_str() : "-");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child") {
        mode = argv[2];
        rectsFile = argv[4];
        return child(argv[3]);
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen_bench BUILD_DIR\n");
        return 2;
    }
    std::string build = argv[1];
    char folder[] = "/tmp/noxavelt-screen-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        return 1;
    }
    std::string self = fs::read_symlink("/proc/self/exe").string(), rects = std::string(folder) + "/scene.rects";
    std::string raw = build + "/bench/raw_frame";
    std::printf("%-44s %13s %13s %8s\n", "medians of 7 samples", "device", "raw floor", "ratio");
    std::string frame = capture(self + " --child frames " + folder + "/frames " + rects);
    std::string floor = capture(raw + " " + rects);
    row("a frame composed (the armed dialog)", frame, floor);
    row("the same frame mapped to terminal cells", capture(self + " --child cells " + folder + "/cells " + rects), floor);
    if (std::getenv("DISPLAY")) {
        std::string key = capture(self + " --child keys " + folder + "/keys " + rects);
        row("a key to the frame shown in the window", key, capture(raw + " " + rects + " window"));
    } else {
        std::printf("a key to the frame in the window: not measured, no X display (DISPLAY unset)\n");
    }
    fs::remove_all(folder);
    return 0;
}
