// framebuffer.cpp - composes the screen's frame from the windows' paint passes, and lists their rectangles.
#include "framebuffer.h"

#include "window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace host::framebuffer {

namespace {

// render() builds the next picture in composing and copies it here when it is finished, so
// pixels() and the present hook are not given a half-drawn frame.
uint32_t frame[kWidth * kHeight];
uint32_t composing[kWidth * kHeight];
// The frame starts as all zeros, so the first render() needs this flag to report a change even if
// it composes an all-zero picture.
bool composedOnce = false;
void (*topBarPainter)(std::vector<PaintOp>&) = nullptr;
Scene current;
PresentHook presentHook = nullptr;
void* presentContext = nullptr;

// A window, then its children, within `clip` (screen coordinates).
void collectWindow(const Window& w, Scene& scene, const RECT& clip) {
    // The clip narrows at each level of nesting. An empty intersection ends the whole branch,
    // since children could show nothing outside it.
    RECT at = screenRect(w);
    RECT within = gdi::intersect(at, clip);
    if (within.right <= within.left || within.bottom <= within.top) {
        return;
    }
    if (w.paintPasses == 0) {
        // Not painted yet: its class brush's colour, as the erase before its first WM_PAINT.
        Pixel background = 0;
        if (brushColour(w.background, background)) {
            // The rectangle starts at 0, 0 because replay adds the origin: a window at {10, 20,
            // 110, 60} records {0, 0, 100, 40} with origin 10, 20. The part points into a deque,
            // whose elements stay in place when more are appended; a vector's would move.
            scene.own.push_back({PaintOp::shape(PaintOp::Fill, {0, 0, at.right - at.left, at.bottom - at.top}, background)});
            scene.parts.push_back({&scene.own.back(), {at.left, at.top}, within});
        }
    }
    // Pushed before the children so that they cover their parent. This is a pointer to the
    // window's own record, not a copy.
    scene.parts.push_back({&w.drawn, {at.left, at.top}, within});
    // Children paint from the top of the z-order down, as their WM_PAINT comes to them: where
    // siblings overlap (none clips the others), the one further down is seen.
    for (auto it = w.children.begin(); it != w.children.end(); ++it) {
        auto child = findWindow(*it);
        if (child && !child->destroying && (child->style & WS_VISIBLE)) {
            collectWindow(*child, scene, within);
        }
    }
}

void appendQuoted(std::string& out, const std::u16string& text) {
    out += '"';
    for (char c : std::string(narrow(text.c_str()))) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    out += '"';
}

// The rectangle is written unclipped, unlike in collectWindow(), so a child reaching outside its
// parent is listed at full size.
void listWindow(const Window& w, std::string& out) {
    RECT r = screenRect(w);
    out += narrow(w.className.c_str());
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, " %d ", w.id);
    out += numbers;
    appendQuoted(out, w.text);
    // Four 64-bit numbers of up to 20 characters, with spaces, line end and terminator, take 86 of
    // the 96 bytes.
    std::snprintf(numbers, sizeof numbers, " %ld %ld %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top),
                  static_cast<long>(r.right), static_cast<long>(r.bottom));
    out += numbers;
    for (HWND h : w.children) {
        auto child = findWindow(h);
        if (child && !child->destroying && (child->style & WS_VISIBLE)) {
            listWindow(*child, out);
        }
    }
}

} // namespace

const uint32_t* pixels() { return frame; }

void collect(Scene& scene) {
    scene.parts.clear();
    scene.own.clear();
    const RECT whole{0, 0, kWidth, kHeight};
    // The bar is the first part, so a window overlapping it is drawn over it.
    if (topBarPainter) {
        scene.own.emplace_back();
        topBarPainter(scene.own.back());
        scene.parts.push_back({&scene.own.back(), {0, 0}, whole});
    }
    auto order = topLevelOrder();
    // The order runs foremost first; walking it backwards puts the front window last, on top.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        auto w = findWindow(*it);
        if (w && !w->destroying && shownOnScreen(*w)) {
            collectWindow(*w, scene, whole);
        }
    }
}

bool render() {
    Surface screen{composing, kWidth, kHeight};
    std::fill(std::begin(composing), std::end(composing), sysColour(kColourWindow));
    collect(current);
    for (const Scene::Part& part : current.parts) {
        gdi::replay(*part.ops, screen, part.origin, part.clip);
    }
    // Any call that finds a difference consumes it: a presentIfChanged() straight after a direct
    // render() sees equal frames and does not call the hook.
    bool differs = !composedOnce || std::memcmp(frame, composing, sizeof frame) != 0;
    if (differs) {
        std::memcpy(frame, composing, sizeof frame);
        composedOnce = true;
    }
    return differs;
}

void setTopBarPainter(void (*paint)(std::vector<PaintOp>& ops)) { topBarPainter = paint; }

void setPresentHook(PresentHook present, void* context) {
    presentHook = present;
    presentContext = context;
}

void presentIfChanged() {
    // render() comes first in the condition, so the frame is kept current even with no hook set.
    if (render() && presentHook) {
        presentHook(frame, presentContext);
    }
}

std::string windowRectangles() {
    std::string out;
    for (HWND top : topLevelOrder()) {
        auto w = findWindow(top);
        if (w && !w->destroying && shownOnScreen(*w)) {
            listWindow(*w, out);
        }
    }
    return out;
}

} // namespace host::framebuffer
