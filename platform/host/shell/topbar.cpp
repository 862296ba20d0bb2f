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

void paintTopBar(std::vector<PaintOp>& ops) {
    const RECT bar{0, 0, kScreenWidth, kTopBarHeight};
    const Pixel ink = sysColour(kColourCaptionText);
    ops.push_back(PaintOp::shape(PaintOp::Fill, bar, sysColour(kColourActiveCaption)));
    SYSTEMTIME now = toSystemTime(deviceNow());
    char time[16];
    std::snprintf(time, sizeof time, "%02u:%02u", now.wHour, now.wMinute);
    std::u16string clock = widen(time);
    // The time six pixels from the right edge, the title six from the left and cut four short of it.
    constexpr UINT format = DT_SINGLELINE | DT_VCENTER;
    int clockRight = kScreenWidth - 6;
    PaintOp title = PaintOp::shape(PaintOp::Text, {6, 0, clockRight - textWidth(clock) - 4, kTopBarHeight}, ink);
    title.format = format | DT_LEFT;
    title.text = frontTitle();
    ops.push_back(std::move(title));
    PaintOp shown = PaintOp::shape(PaintOp::Text, {bar.left, 0, clockRight, kTopBarHeight}, ink);
    shown.format = format | DT_RIGHT;
    shown.text = clock;
    ops.push_back(std::move(shown));
}

} // namespace host::shell
