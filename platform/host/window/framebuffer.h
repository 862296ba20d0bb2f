// framebuffer.h - the screen in pixels: the frame the window system composes from its windows' paint passes.
//
// The frame is 240 x 320 pixels, 32 bits each as 0x00RRGGBB (the top byte zero), row-major, the
// top row first: pixel (x, y) is pixels()[y * kScreenWidth + x]. A display driver shows it; the
// window system composes it when the driver asks (render()), from what each window drew in its
// last WM_PAINT: the shell's top bar, then the top-level windows back to front, each with its
// children, clipped to its rectangle and its parents'.
#pragma once

#include "gdi.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace host::framebuffer {

constexpr int kWidth = 240;
constexpr int kHeight = 320;

// The frame's display list: what the windows drew, in the order it goes on the screen. Each part
// is one paint record (a window's last paint pass, the shell's top bar, the erase of a window not
// painted yet) with its client area's top left corner on the screen and the part of the screen
// it may touch. The frame is the parts replayed (gdi::replay) one after the other; the terminal
// driver maps the same parts to character cells.
struct Scene {
    struct Part {
        const std::vector<PaintOp>* ops = nullptr;
        POINT origin{};
        RECT clip{};
    };
    std::vector<Part> parts;
    std::deque<std::vector<PaintOp>> own; // the records the scene made itself; parts point into them
};
// Collects the scene as the windows stand now. Valid until a window paints again or goes.
void collect(Scene& scene);

// The last frame composed.
const uint32_t* pixels();

// Composes the frame now; true when it differs from the last one composed.
bool render();

// The shell paints its top bar (title and time) above every window: `paint` records it in screen
// coordinates.
void setTopBarPainter(void (*paint)(std::vector<PaintOp>& ops));

// A window driver shows the frame: `present` is called with the pixels after every render()
// that changed them (from presentIfChanged()). One hook at a time; null removes it.
using PresentHook = void (*)(const uint32_t* pixels, void* context);
void setPresentHook(PresentHook present, void* context);
// Renders, and calls the present hook when the frame changed.
void presentIfChanged();

// Each shown window's rectangle in screen pixels, one line each, top-level windows foremost
// first, each followed by its children in z-order:
//     <class> <id> "<text>" <left> <top> <right> <bottom>
// The text in UTF-8 with " and \ escaped by a backslash and line ends as \n.
std::string windowRectangles();

} // namespace host::framebuffer
