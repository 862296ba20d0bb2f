// topbar.cpp - the shell's top bar: the front window's title at the left, the device's time at the right.
#include "topbar.h"

#include "user.h"
#include "window.h"

#include <cstdio>

namespace host::shell {

namespace {

// The title of the front window, or of the first window owning it that has one.
std::u16string frontTitle() {
    for (auto w = findWindow(user::front()); w; w = findWindow(w->owner)) {
        if (!w->text.empty()) {
            return w->text;
        }
    }
    return u"";
}

} // namespace

void paintTopBar(Surface& screen) {
    const RECT bar{0, 0, kScreenWidth, kTopBarHeight};
    const Pixel face = sysColour(kColourActiveCaption), ink = sysColour(kColourCaptionText);
    for (int y = 0; y < kTopBarHeight && y < screen.height; ++y) {
        std::fill_n(screen.pixels + static_cast<ptrdiff_t>(y) * screen.width, screen.width, face);
    }
    int top = (kTopBarHeight - dialogFont().height) / 2;
    SYSTEMTIME now = toSystemTime(deviceNow());
    char time[16];
    std::snprintf(time, sizeof time, "%02u:%02u", now.wHour, now.wMinute);
    std::u16string clock = widen(time);
    int clockLeft = kScreenWidth - 6 - textWidth(clock);
    drawTextLine(screen, 6, top, frontTitle(), ink, {bar.left, bar.top, clockLeft - 4, bar.bottom});
    drawTextLine(screen, clockLeft, top, clock, ink, bar);
}

} // namespace host::shell
