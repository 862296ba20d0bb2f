// cells.cpp - maps the frame's display list to character cells: shapes to cell colours and box lines, text runs to characters.
#include "cells.h"

#include "window.h"

#include <algorithm>
#include <cmath>

namespace host::cells {

namespace {

using framebuffer::kHeight;
using framebuffer::kWidth;
using gdi::intersect;
using gdi::moved;

Pixel shapes[kWidth * kHeight];

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int ceilDiv(int a, int b) { return -floorDiv(-a, b); }

// The cells whose middle lies inside a rectangle of screen pixels: columns [left, right), rows
// [top, bottom), within the screen.
struct Span {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool holds(int column, int row) const { return column >= left && column < right && row >= top && row < bottom; }
};

Span spanOf(const RECT& r) {
    Span s;
    s.left = std::clamp(ceilDiv(static_cast<int>(r.left) - kCellWidth / 2, kCellWidth), 0, kColumns);
    s.right = std::clamp(ceilDiv(static_cast<int>(r.right) - kCellWidth / 2, kCellWidth), 0, kColumns);
    s.top = std::clamp(ceilDiv(static_cast<int>(r.top) - kCellHeight / 2, kCellHeight), 0, kRows);
    s.bottom = std::clamp(ceilDiv(static_cast<int>(r.bottom) - kCellHeight / 2, kCellHeight), 0, kRows);
    return s;
}

// The colour most of the pixels of a box have, else their mean (a picture's detail).
Pixel dominant(int x0, int y0, int width, int height) {
    constexpr int kKept = 6;
    Pixel seen[kKept];
    int counts[kKept] = {};
    int kinds = 0;
    long r = 0, g = 0, b = 0;
    for (int y = y0; y < y0 + height; ++y) {
        for (int x = x0; x < x0 + width; ++x) {
            Pixel p = shapes[y * kWidth + x];
            r += p >> 16 & 0xFF;
            g += p >> 8 & 0xFF;
            b += p & 0xFF;
            int i = 0;
            while (i < kinds && seen[i] != p) {
                ++i;
            }
            if (i < kinds) {
                ++counts[i];
            } else if (kinds < kKept) {
                seen[kinds] = p;
                counts[kinds++] = 1;
            }
        }
    }
    int n = width * height;
    int best = static_cast<int>(std::max_element(counts, counts + std::max(kinds, 1)) - counts);
    if (kinds > 0 && 2 * counts[best] >= n) {
        return seen[best];
    }
    return rgb(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

bool near(Pixel a, Pixel b) {
    for (int shift : {16, 8, 0}) {
        if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 40) {
            return false;
        }
    }
    return true;
}

void clearCell(Cell& c) {
    c.ch = 0;
    c.box = false;
    c.focus = false;
}

void put(Grid& grid, int column, int row, char32_t ch, Pixel ink, bool box = false) {
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows) {
        return;
    }
    Cell& c = grid.cells[row][column];
    // Where two lines cross or meet, the cell keeps the first; characters of text go over lines.
    if (box && c.box && c.ch != ch) {
        return;
    }
    c.ch = ch;
    c.ink = ink;
    c.box = box;
    c.focus = false;
}

// A frame or edge: a box of lines on the cells its sides pass through when it spans three rows or
// more (a side outside the clip left out), else brackets on the row of its middle, in the cells
// at its ends whose middle lies inside it.
void frame(Grid& grid, const RECT& r, const RECT& clip, Pixel ink) {
    Span inside = spanOf(intersect(r, clip));
    auto at = [&](int column, int row, char32_t ch) {
        if (column >= inside.left - 1 && column <= inside.right && row >= 0 && row < kRows) {
            put(grid, column, row, ch, ink, true);
        }
    };
    int left = floorDiv(r.left, kCellWidth), right = floorDiv(r.right - 1, kCellWidth);
    int top = floorDiv(r.top, kCellHeight), bottom = floorDiv(r.bottom - 1, kCellHeight);
    if (bottom - top < 2) {
        Span s = spanOf(r);
        int row = floorDiv(static_cast<int>(r.top + r.bottom) / 2, kCellHeight);
        if (s.right - s.left >= 2 && row >= floorDiv(clip.top, kCellHeight) && row <= floorDiv(clip.bottom - 1, kCellHeight)) {
            if (r.left >= clip.left) {
                at(s.left, row, U'[');
            }
            if (r.right <= clip.right) {
                at(s.right - 1, row, U']');
            }
        }
        return;
    }
    bool hasLeft = r.left >= clip.left, hasRight = r.right <= clip.right;
    bool hasTop = r.top >= clip.top, hasBottom = r.bottom <= clip.bottom;
    int firstColumn = std::max(left + 1, floorDiv(clip.left, kCellWidth));
    int lastColumn = std::min(right - 1, floorDiv(clip.right - 1, kCellWidth));
    int firstRow = std::max(top + 1, floorDiv(clip.top, kCellHeight));
    int lastRow = std::min(bottom - 1, floorDiv(clip.bottom - 1, kCellHeight));
    for (int column = firstColumn; column <= lastColumn; ++column) {
        if (hasTop) {
            at(column, top, U'─');
        }
        if (hasBottom) {
            at(column, bottom, U'─');
        }
    }
    for (int row = firstRow; row <= lastRow; ++row) {
        if (hasLeft) {
            at(left, row, U'│');
        }
        if (hasRight) {
            at(right, row, U'│');
        }
    }
    if (hasTop && hasLeft) {
        at(left, top, U'┌');
    }
    if (hasTop && hasRight) {
        at(right, top, U'┐');
    }
    if (hasBottom && hasLeft) {
        at(left, bottom, U'└');
    }
    if (hasBottom && hasRight) {
        at(right, bottom, U'┘');
    }
}

// A horizontal line at least two cells long, or a vertical one a cell long, as a line of cells;
// shorter ones are only the pixels they colour.
void line(Grid& grid, const RECT& r, const Span& clip, Pixel ink) {
    if (r.top == r.bottom && std::abs(r.right - r.left) >= 2 * kCellWidth) {
        Span s = spanOf({std::min(r.left, r.right), r.top, std::max(r.left, r.right), r.top + 1});
        int row = floorDiv(r.top, kCellHeight);
        for (int column = s.left; column < s.right; ++column) {
            if (clip.holds(column, row)) {
                put(grid, column, row, U'─', ink, true);
            }
        }
    } else if (r.left == r.right && std::abs(r.bottom - r.top) >= kCellHeight) {
        Span s = spanOf({r.left, std::min(r.top, r.bottom), r.left + 1, std::max(r.top, r.bottom)});
        int column = floorDiv(r.left, kCellWidth);
        for (int row = s.top; row < s.bottom; ++row) {
            if (clip.holds(column, row)) {
                put(grid, column, row, U'│', ink, true);
            }
        }
    }
}

// A line of characters from `column` on one row, within the columns [from, to).
void write(Grid& grid, int row, int column, const std::u16string& text, int from, int to, Pixel ink) {
    for (size_t i = 0; i < text.size(); ++i) {
        int at = column + static_cast<int>(i);
        char16_t c = text[i];
        if (at >= from && at < to && c != u'\r' && c != u'\n') {
            put(grid, at, row, c >= 0xD800 && c < 0xE000 ? U'?' : static_cast<char32_t>(c), ink);
        }
    }
}

int length(const std::u16string& text) { return static_cast<int>(text.size()); }

// Where a line of `count` characters starts within [from, to), as `format` aligns it.
int aligned(UINT format, int count, int from, int to) {
    if (format & DT_CENTER) {
        return from + (to - from - count) / 2;
    }
    return format & DT_RIGHT ? to - count : from;
}

// A text run: each line laid out as DrawTextW lays it out, on the row that holds its middle,
// from the first cell whose middle is at or after its first pixel (right-aligned: to the last
// cell whose middle is at or before its end; centred: about its middle). Text that wraps is
// wrapped again to the width of its cells, a line a row from its first line's row, since cells
// are taller than the font's lines.
void text(Grid& grid, const PaintOp& op, const RECT& r, const RECT& clip) {
    RECT within = (op.format & DT_NOCLIP) ? clip : intersect(r, clip);
    if (within.right <= within.left || within.bottom <= within.top) {
        return;
    }
    // The columns and rows the text may write are those any of its pixels may touch.
    Span cells;
    cells.left = std::clamp(floorDiv(within.left, kCellWidth), 0, kColumns);
    cells.right = std::clamp(ceilDiv(within.right, kCellWidth), 0, kColumns);
    int firstRow = std::max(0, floorDiv(within.top, kCellHeight));
    int lastRow = std::min(kRows - 1, floorDiv(within.bottom - 1, kCellHeight));
    std::vector<gdi::Laid> laid;
    gdi::layOut(op.text, r, op.format, &laid, op.face);
    if (laid.empty()) {
        return;
    }
    const int half = fontMetrics(op.face).height / 2;
    if ((op.format & DT_WORDBREAK) && !(op.format & DT_SINGLELINE)) {
        int row = floorDiv(laid.front().top + half, kCellHeight);
        auto characters = [](const std::u16string& line, Face) { return length(line); };
        for (const std::u16string& l : gdi::splitLines(op.text, true, cells.right - cells.left, characters)) {
            if (row >= firstRow && row <= lastRow) {
                write(grid, row, aligned(op.format, length(l), cells.left, cells.right), l, cells.left, cells.right,
                      op.colour);
            }
            ++row;
        }
        return;
    }
    for (const gdi::Laid& l : laid) {
        int row = floorDiv(l.top + half, kCellHeight);
        if (row < firstRow || row > lastRow) {
            continue;
        }
        int count = length(l.text);
        int column = 0;
        if (op.format & DT_CENTER) {
            int middle = 2 * l.left + textWidth(l.text, op.face); // twice its middle pixel
            column = static_cast<int>(std::lround((middle - count * kCellWidth) / (2.0 * kCellWidth)));
        } else if (op.format & DT_RIGHT) {
            int end = l.left + textWidth(l.text, op.face);
            column = floorDiv(end - kCellWidth / 2, kCellWidth) - count + 1;
        } else {
            column = ceilDiv(l.left - kCellWidth / 2, kCellWidth);
        }
        write(grid, row, column, l.text, cells.left, cells.right, op.colour);
    }
}

// A glyph of the symbol font in the cell of its middle.
void symbol(Grid& grid, const PaintOp& op, const RECT& r, const RECT& clip) {
    int x = static_cast<int>(r.left + r.right - 1) / 2, y = static_cast<int>(r.top + r.bottom - 1) / 2;
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) {
        return;
    }
    char32_t ch = U'x';
    switch (op.glyph) {
    case SymbolGlyph::Left: ch = U'◂'; break;
    case SymbolGlyph::Right: ch = U'▸'; break;
    case SymbolGlyph::Up: ch = U'▴'; break;
    case SymbolGlyph::Down: ch = U'▾'; break;
    case SymbolGlyph::Check: break;
    }
    put(grid, floorDiv(x, kCellWidth), floorDiv(y, kCellHeight), ch, op.colour);
}

// The focus rectangle marks the characters of text inside it; with none there, all its cells.
void focus(Grid& grid, const RECT& r, const RECT& clip) {
    Span s = spanOf(intersect(r, clip));
    if (s.right <= s.left) {
        return;
    }
    if (s.bottom <= s.top) {
        int row = floorDiv(static_cast<int>(r.top + r.bottom) / 2, kCellHeight);
        if (row < 0 || row >= kRows) {
            return;
        }
        s.top = row;
        s.bottom = row + 1;
    }
    bool anyText = false;
    for (int row = s.top; row < s.bottom; ++row) {
        for (int column = s.left; column < s.right; ++column) {
            const Cell& c = grid.cells[row][column];
            anyText = anyText || (c.ch && !c.box);
        }
    }
    for (int row = s.top; row < s.bottom; ++row) {
        // Text marked from its first character to its last, the spaces between words with it.
        int first = s.right, last = s.left - 1;
        for (int column = s.left; column < s.right; ++column) {
            const Cell& c = grid.cells[row][column];
            if (!anyText || (c.ch && !c.box)) {
                first = std::min(first, column);
                last = std::max(last, column);
            }
        }
        for (int column = first; column <= last; ++column) {
            Cell& c = grid.cells[row][column];
            if (!c.ch) {
                c.ch = U' ';
                c.ink = c.back;
            }
            c.focus = true;
        }
    }
}

} // namespace

void map(const framebuffer::Scene& scene, Grid& grid) {
    // The shapes in pixels, and each cell's colours from them.
    Surface surface{shapes, kWidth, kHeight};
    std::fill(std::begin(shapes), std::end(shapes), sysColour(kColourWindow));
    for (const framebuffer::Scene::Part& part : scene.parts) {
        gdi::replay(*part.ops, surface, part.origin, part.clip, true);
    }
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            Cell& c = grid.cells[row][column];
            clearCell(c);
            int x = column * kCellWidth, y = row * kCellHeight;
            c.upper = dominant(x, y, kCellWidth, kCellHeight / 2);
            c.lower = dominant(x, y + kCellHeight / 2, kCellWidth, kCellHeight / 2);
            c.back = c.upper == c.lower ? c.upper : dominant(x, y, kCellWidth, kCellHeight);
            if (near(c.upper, c.lower)) {
                c.upper = c.lower = c.back; // a shade apart: one colour, not a half-block
            }
            c.ink = c.back;
        }
    }
    // Then the characters, in the order they were drawn: what a later fill covers is gone.
    for (const framebuffer::Scene::Part& part : scene.parts) {
        RECT clip = intersect(part.clip, {0, 0, kWidth, kHeight});
        Span clipCells = spanOf(clip);
        for (const PaintOp& op : *part.ops) {
            RECT r = moved(op.rect, part.origin);
            switch (op.type) {
            case PaintOp::Fill: {
                Span s = spanOf(intersect(r, clip));
                for (int row = s.top; row < s.bottom; ++row) {
                    for (int column = s.left; column < s.right; ++column) {
                        clearCell(grid.cells[row][column]);
                    }
                }
                break;
            }
            case PaintOp::Frame:
            case PaintOp::Edge:
                frame(grid, r, clip, op.colour);
                break;
            case PaintOp::Line:
                line(grid, r, clipCells, op.colour);
                break;
            case PaintOp::Text:
                text(grid, op, r, clip);
                break;
            case PaintOp::Symbol:
                symbol(grid, op, r, clip);
                break;
            case PaintOp::FocusRect:
                focus(grid, r, clip);
                break;
            case PaintOp::Bitmap:
                break; // its pixels are in the cells' colours
            }
        }
    }
}

std::string rowText(const Grid& grid, int row) {
    std::string out;
    if (row < 0 || row >= kRows) {
        return out;
    }
    for (const Cell& c : grid.cells[row]) {
        char32_t ch = c.ch ? c.ch : c.upper != c.lower ? U'▀' : U' ';
        if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else if (ch < 0x800) {
            out += static_cast<char>(0xC0 | ch >> 6);
            out += static_cast<char>(0x80 | (ch & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | ch >> 12);
            out += static_cast<char>(0x80 | (ch >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    return out;
}

} // namespace host::cells
