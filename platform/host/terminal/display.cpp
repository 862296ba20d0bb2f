// display.cpp - links the display drivers into a program: the window system attaches the one POCKETPC_DISPLAY names with the first window.
#include "device.h"
#include "drivers.h"
#include "screen.h"
#include "window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void attachChosen() {
    const char* chosen = std::getenv("POCKETPC_DISPLAY");
    std::string display = chosen ? chosen : "terminal";
    if (const char* file = std::getenv("POCKETPC_SCREENSHOT"); file && *file) {
        const char* at = std::getenv("POCKETPC_SCREENSHOT_AT");
        const char* fd = std::getenv("POCKETPC_SCREENSHOT_FD");
        int64_t when = 0;
        if (!at || !host::parseLocalTime(at, when)) {
            when = host::deviceNow();
        }
        // The report's descriptor: a plain number past the standard three, else none.
        int report = -1;
        if (fd && *fd && std::strlen(fd) < 8 && std::strspn(fd, "0123456789") == std::strlen(fd)) {
            report = std::atoi(fd);
        }
        host::display::attachScreenshot(file, when, report > 2 ? report : -1);
        return; // a screenshot is taken with no terminal and no window
    }
    if (display == "none") {
        host::display::attachNull();
    } else if (display == "window") {
        const char* scale = std::getenv("POCKETPC_SCALE");
        if (!host::display::attachWindow(scale ? std::max(1, std::atoi(scale)) : 2)) {
            host::display::attachNull();
        }
    } else {
        host::attachScreen();
    }
}

const bool installed = (host::setDisplayDriver(attachChosen), true);

} // namespace
