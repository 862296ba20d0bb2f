// cells.h - the terminal driver's screen: the frame's display list mapped to 60 x 20 character cells of 4 x 16 pixels.
#pragma once

#include "framebuffer.h"

#include <string>

namespace host::cells {

constexpr int kCellWidth = 4;
constexpr int kCellHeight = 16;
constexpr int kColumns = framebuffer::kWidth / kCellWidth;
constexpr int kRows = framebuffer::kHeight / kCellHeight;

// One character cell. Without a character it shows its colours, the upper half's over the lower
// half's (a half-block where they differ); a character is written in `ink` on `back`.
struct Cell {
    char32_t ch = 0;
    Pixel upper = 0, lower = 0, back = 0, ink = 0;
    bool box = false;   // ch is a box-drawing line or corner
    bool focus = false; // inside the focus rectangle: shown reversed
};

struct Grid {
    Cell cells[kRows][kColumns];
};

// Maps the scene to cells. The shapes are drawn in pixels and each cell takes the colours of its
// halves (the colour of most of a half's pixels, else their mean); frames and edges become box
// lines, or brackets round a single row; long lines become lines; text runs become characters
// at the cell of their position; the symbol font's glyphs their characters; the focus rectangle
// marks the characters inside it. A rectangle holds the cells whose middle lies inside it.
void map(const framebuffer::Scene& scene, Grid& grid);

// A row's characters in UTF-8, a cell without one as a space or, when its halves differ, "▀".
std::string rowText(const Grid& grid, int row);

} // namespace host::cells
