// drivers.cpp - the null and framebuffer display drivers, the screenshot at a device time, the window driver's slot.
#include "drivers.h"

#include "device.h"
#include "framebuffer.h"
#include "pngfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace host::display {

namespace {

// The single screenshot request: attachScreenshot fills it in, onIdle watches for its time and
// takeScreenshot carries it out. `at` is in device milliseconds, and `taken` never goes back to
// false.
struct Screenshot {
    bool wanted = false;
    bool taken = false;
    std::string file;
    int64_t at = 0;
    int reportFd = -1;
};

Screenshot shot;

// Constant-initialised, so a window driver that installs itself before main() finds it ready.
void (*windowAttach)(int) = nullptr;

// Owns the descriptor: the first report closes it and stores -1, so a later call does nothing.
void report(const std::string& line) {
    if (shot.reportFd < 0) {
        return;
    }
    std::string text = line + "\n";
    // A write may accept only part of the text, so each pass resumes at `done`; an interrupted
    // write is retried, and another failure drops the rest.
    for (size_t done = 0; done < text.size();) {
        ssize_t wrote = ::write(shot.reportFd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    ::close(shot.reportFd);
    shot.reportFd = -1;
}

void takeScreenshot() {
    // Set before the work, so a failed attempt is not repeated at the next idle call.
    shot.taken = true;
    framebuffer::render();
    std::string error;
    if (!writePng(shot.file, framebuffer::pixels(), framebuffer::kWidth, framebuffer::kHeight, error)) {
        report("error: " + error);
        return;
    }
    std::string rects = screenshotRectangles(shot.file);
    std::string list = framebuffer::windowRectangles();
    std::string part = rects + ".part";
    FILE* out = std::fopen(part.c_str(), "we");
    bool written = out && std::fwrite(list.data(), 1, list.size(), out) == list.size();
    // fclose comes before `written` in the test, so the stream is closed even after a short write;
    // buffered data may also fail only here.
    written = out && std::fclose(out) == 0 && written;
    if (!written || std::rename(part.c_str(), rects.c_str()) != 0) {
        ::unlink(part.c_str());
        report("error: " + rects + ": " + std::strerror(errno));
        return;
    }
    // Sent only once both files have their final names, so whoever reads it can open them.
    report("ok");
}

// Each time the thread is about to wait: the frame, and the screenshot once its time has come.
int onIdle() {
    framebuffer::presentIfChanged();
    if (!shot.wanted || shot.taken) {
        return -1;
    }
    int64_t left = shot.at - deviceNow();
    if (left <= 0) {
        takeScreenshot();
        return -1;
    }
    // Device time becomes host time: 1500 ms left at speed 2 gives a 750 ms wait. clockSpeed() is
    // 0 on a virtual clock, hence the floor on the divisor. Waits beyond an hour are cut, and the
    // next idle call works out the remainder.
    double hostMs = std::ceil(static_cast<double>(left) / std::max(clockSpeed(), 1e-9));
    return static_cast<int>(std::clamp(hostMs, 1.0, 3600000.0));
}

bool framebufferAttached = false;

} // namespace

void attachNull() {}

void attachFramebuffer() {
    if (!framebufferAttached) {
        framebufferAttached = true;
        setIdleHook(onIdle);
    }
}

void attachScreenshot(const std::string& file, int64_t deviceMs, int reportFd) {
    shot.wanted = true;
    shot.file = file;
    shot.at = deviceMs;
    shot.reportFd = reportFd;
    attachFramebuffer();
}

std::string screenshotRectangles(const std::string& png) {
    // "a.png" gives "a.rects"; a bare ".png" or an upper-case "a.PNG" just gains the suffix.
    bool suffixed = png.size() > 4 && png.compare(png.size() - 4, 4, ".png") == 0;
    return (suffixed ? png.substr(0, png.size() - 4) : png) + ".rects";
}

void setWindowDriver(void (*attach)(int scale)) { windowAttach = attach; }

bool attachWindow(int scale) {
    if (!windowAttach) {
        return false;
    }
    attachFramebuffer();
    windowAttach(scale);
    return true;
}

} // namespace host::display
