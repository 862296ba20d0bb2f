// gdi.cpp - device contexts and their primitives: each window's paint pass recorded, then put on a surface.
#include "gdi.h"

#include "bitmap.h"
#include "window.h"

#include <algorithm>
#include <map>

namespace host {

// An index with no case of its own gets light grey, so callers can pass any number and still have
// a colour to draw with.
Pixel sysColour(int index) {
    // The colours of the desktop system the device is compared with.
    switch (index) {
    case kColourDesktop: return rgb(37, 111, 149);
    case kColourActiveCaption: return rgb(0, 0, 128);
    case kColourInactiveCaption: return rgb(128, 128, 128);
    case kColourMenu: return rgb(255, 255, 255);
    case kColourWindow: return rgb(255, 255, 255);
    case kColourWindowFrame: return rgb(0, 0, 0);
    case kColourMenuText: return rgb(0, 0, 0);
    case kColourWindowText: return rgb(0, 0, 0);
    case kColourCaptionText: return rgb(255, 255, 255);
    case kColourHighlight: return rgb(48, 150, 250);
    case kColourHighlightText: return rgb(255, 255, 255);
    case kColourBtnFace: return rgb(245, 245, 245);
    case kColourBtnShadow: return rgb(166, 166, 166);
    case kColourGrayText: return rgb(166, 166, 166);
    case kColourBtnText: return rgb(0, 0, 0);
    case kColourBtnHighlight: return rgb(255, 255, 255);
    case kColour3dDkShadow: return rgb(106, 106, 106);
    case kColour3dLight: return rgb(227, 227, 227);
    default: return rgb(192, 192, 192);
    }
}

// Takes a brush in either of two forms, a stock handle or a system colour index plus one. The
// colour is written only when the result is true; on false the caller's value stands.
bool brushColour(HBRUSH brush, Pixel& colour) {
    if (!brush) {
        return false;
    }
    // Stock brushes: white, light grey, grey, dark grey, black, null.
    static const Pixel stock[] = {rgb(255, 255, 255), rgb(192, 192, 192), rgb(128, 128, 128), rgb(64, 64, 64),
                                  rgb(0, 0, 0)};
    for (int i = 0; i < 5; ++i) {
        if (brush == static_cast<HBRUSH>(GetStockObject(i))) {
            colour = stock[i];
            return true;
        }
    }
    // A window class may give a system colour as its index plus one, so that index 0 differs from
    // no brush. A value of 6 therefore asks for sysColour(5).
    uintptr_t value = reinterpret_cast<uintptr_t>(brush);
    if (value >= 1 && value <= 31) {
        colour = sysColour(static_cast<int>(value) - 1);
        return true;
    }
    return false;
}

namespace gdi {

namespace {

// The pointer leads into the window itself, so it is for immediate use while that window exists.
std::vector<PaintOp>* recordOf(HDC dc) {
    auto w = windowOfDc(dc);
    return w ? &w->drawn : nullptr;
}

// Drawing only appends to the window's record; no pixel changes until replay() runs. An operation
// on a DC without a window is dropped silently.
void record(HDC dc, PaintOp op) {
    if (auto ops = recordOf(dc)) {
        ops->push_back(std::move(op));
    }
}

// Writes with no bounds check: the rectangle must already lie within the surface, which replay()
// ensures by intersecting it with the clip.
void fill(Surface& s, const RECT& r, Pixel colour) {
    for (LONG y = r.top; y < r.bottom; ++y) {
        std::fill_n(s.pixels + static_cast<ptrdiff_t>(y) * s.width + r.left, r.right - r.left, colour);
    }
}

// A picture from a module's resources, decoded once.
struct Picture {
    // Both stay zero when the resource can't be decoded, and the picture then draws nothing.
    int width = 0, height = 0;
    bool monochrome = false; // one bit a pixel: drawn in the DC's colours
    std::vector<uint32_t> rgb;
};

// Failures are cached as well as successes, so a missing resource is looked up once for each
// module and number. The returned reference stays good as the cache grows, because a map doesn't
// move its elements.
const Picture& pictureOf(HMODULE module, int number) {
    static std::map<std::pair<HMODULE, int>, Picture> pictures;
    auto key = std::make_pair(module, number);
    auto found = pictures.find(key);
    if (found != pictures.end()) {
        return found->second;
    }
    Picture p;
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(number), RT_BITMAP);
    const void* data = resource ? LockResource(LoadResource(module, resource)) : nullptr;
    BitmapLayout layout;
    if (!data || !decodeBitmap(data, SizeofResource(module, resource), p.width, p.height, p.rgb) ||
        !readBitmapLayout(data, SizeofResource(module, resource), layout)) {
        // Decoding may have succeeded before the layout could not be read, so everything is reset
        // rather than leaving a half-valid picture.
        p = Picture{};
    }
    p.monochrome = layout.bits == 1;
    return pictures.emplace(key, std::move(p)).first->second;
}

// The arrows drawn smooth: 3 across, 5 along, pointing back (left, up) or on (right, down); 0
// leaves what is under them. Up and down take the pattern turned a quarter.
const Pixel backArrow[5][3] = {{0, rgb(231, 231, 231), rgb(123, 123, 123)},
                               {rgb(225, 225, 225), rgb(102, 102, 102), rgb(243, 243, 243)},
                               {rgb(76, 76, 76), rgb(239, 239, 239), 0},
                               {rgb(231, 231, 231), rgb(106, 106, 106), rgb(241, 241, 241)},
                               {0, rgb(233, 233, 233), rgb(120, 120, 120)}};
// Nearly the mirror image of backArrow, but some shades differ by a few steps, so one table can't
// be made by flipping the other.
const Pixel onArrow[5][3] = {{rgb(123, 123, 123), rgb(231, 231, 231), 0},
                             {rgb(245, 245, 245), rgb(103, 103, 103), rgb(221, 221, 221)},
                             {0, rgb(239, 239, 239), rgb(76, 76, 76)},
                             {rgb(244, 244, 244), rgb(107, 107, 107), rgb(227, 227, 227)},
                             {rgb(120, 120, 120), rgb(233, 233, 233), 0}};
// The check mark, 7 x 7: each column's ink, from its first row to its end.
const int8_t checkMark[7][2] = {{3, 6}, {4, 7}, {4, 7}, {3, 6}, {2, 5}, {1, 4}, {0, 3}};

// Plot is a template parameter so that replay() can pass its local lambda, which does the
// clipping. The colour applies to the check mark alone; the arrows carry their own greys.
template <typename Plot> void drawGlyph(SymbolGlyph glyph, int x, int y, Pixel colour, Plot& plot) {
    if (glyph == SymbolGlyph::Check) {
        for (int u = 0; u < 7; ++u) {
            // The second number is one past the last inked row: column 0 has {3, 6} and inks rows
            // 3, 4 and 5.
            for (int v = checkMark[u][0]; v < checkMark[u][1]; ++v) {
                plot(x + u, y + v, colour);
            }
        }
        return;
    }
    bool back = glyph == SymbolGlyph::Left || glyph == SymbolGlyph::Up;
    bool across = glyph == SymbolGlyph::Left || glyph == SymbolGlyph::Right; // the pattern as it stands
    const Pixel (&pattern)[5][3] = back ? backArrow : onArrow;
    for (int v = 0; v < 5; ++v) {
        for (int u = 0; u < 3; ++u) {
            if (Pixel shade = pattern[v][u]) {
                // Swapping u and v turns the pattern. The dark tip of backArrow, at v = 2 and u =
                // 0, lands at x, y + 2 for Left and at x + 2, y for Up.
                plot(across ? x + u : x + v, across ? y + v : y + u, shade);
            }
        }
    }
}

} // namespace

// Rectangles that don't meet give an inverted result, not a zero one: spans 0 to 10 and 20 to 30
// make left 20 and right 10. Callers must test right <= left and bottom <= top before using it.
RECT intersect(const RECT& a, const RECT& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

RECT moved(RECT r, POINT by) {
    r.left += by.x;
    r.right += by.x;
    r.top += by.y;
    r.bottom += by.y;
    return r;
}

// The colour is kept on the window, not in the record. Operations copy the colour they need when
// recorded, so a later change leaves earlier ones as they were.
void setTextColour(HDC dc, Pixel colour) {
    if (auto w = windowOfDc(dc)) {
        w->textColour = colour;
    }
}

Pixel textColour(HDC dc) {
    auto w = windowOfDc(dc);
    return w ? w->textColour : sysColour(kColourWindowText);
}

void selectFont(HDC dc, Face face) {
    if (auto w = windowOfDc(dc)) {
        w->font = face;
    }
}

Face selectedFont(HDC dc) {
    auto w = windowOfDc(dc);
    return w ? w->font : Face::Dialog;
}

// Coordinates are relative to the window's drawing origin; replay() moves them to the screen, so a
// window can move without its record changing.
void fillRect(HDC dc, const RECT& rect, Pixel colour) { record(dc, PaintOp::shape(PaintOp::Fill, rect, colour)); }

void frameRect(HDC dc, const RECT& rect, Pixel colour) { record(dc, PaintOp::shape(PaintOp::Frame, rect, colour)); }

// The rectangle carries two end points here, not a normalised area: left may exceed right, and
// sorting them would change the line's direction and which end pixel is left out.
void line(HDC dc, int x0, int y0, int x1, int y1, Pixel colour) {
    record(dc, PaintOp::shape(PaintOp::Line, {x0, y0, x1, y1}, colour));
}

// The rectangle is taken by value, so with DT_CALCRECT the caller learns just the height from the
// result; its own rectangle is not widened.
int drawText(HDC dc, const std::u16string& text, RECT rect, UINT format, Pixel colour) {
    Face face = selectedFont(dc);
    int height = layOut(text, rect, format, nullptr, face);
    if (!(format & DT_CALCRECT)) {
        PaintOp op = PaintOp::shape(PaintOp::Text, rect, colour);
        op.format = format;
        // The face is stored with the operation, as the window's selected font may have changed by
        // the time of replay.
        op.face = face;
        op.text = text;
        record(dc, std::move(op));
    }
    return height;
}

void drawBitmap(HDC dc, HMODULE module, int number, int x, int y) {
    // The picture is loaded now for its size, but the record keeps the module and number; replay()
    // finds the pixels through the same cache. The text and background colours are fixed here for
    // monochrome pictures.
    const Picture& p = pictureOf(module, number);
    PaintOp op = PaintOp::shape(PaintOp::Bitmap, {x, y, x + p.width, y + p.height}, textColour(dc));
    auto w = windowOfDc(dc);
    op.back = w ? w->backColour : sysColour(kColourWindow);
    op.module = module;
    op.bitmap = number;
    record(dc, std::move(op));
}

// A line leaves out its last pixel, so one from x to x + 1 plots x alone.
void pixel(HDC dc, int x, int y, Pixel colour) { line(dc, x, y, x + 1, y, colour); }

void setBackColour(HDC dc, Pixel colour) {
    if (auto w = windowOfDc(dc)) {
        w->backColour = colour;
    }
}

// The colour is unused: replay() inverts what is already on the surface.
void focusRect(HDC dc, const RECT& rect) { record(dc, PaintOp::shape(PaintOp::FocusRect, rect, 0)); }

void edge(HDC dc, const RECT& r, bool sunken, int width) {
    PaintOp op = PaintOp::shape(PaintOp::Edge, r, sysColour(kColour3dDkShadow));
    op.sunken = sunken;
    // There are colours for two rings, so a width of 0 becomes 1 and a width of 5 becomes 2.
    op.thickness = static_cast<uint8_t>(std::clamp(width, 1, 2));
    record(dc, std::move(op));
}

RECT glyphBox(SymbolGlyph glyph, int x, int y) {
    switch (glyph) {
    case SymbolGlyph::Left:
    case SymbolGlyph::Right: return {x, y, x + 3, y + 5};
    case SymbolGlyph::Up:
    case SymbolGlyph::Down: return {x, y, x + 5, y + 3};
    case SymbolGlyph::Check: break;
    }
    // The check mark leaves the switch and gets its 7 x 7 box here.
    return {x, y, x + 7, y + 7};
}

void symbol(HDC dc, SymbolGlyph glyph, int x, int y, Pixel colour) {
    PaintOp op = PaintOp::shape(PaintOp::Symbol, glyphBox(glyph, x, y), colour);
    op.glyph = glyph;
    record(dc, std::move(op));
}

// Breaks at line feeds, then, if asked, wraps each paragraph greedily at spaces. The measure is a
// parameter, so the width can be in whatever unit it returns. Empty text gives one empty line, and
// text ending in a line feed gives an empty last line.
std::vector<std::u16string> splitLines(const std::u16string& text, bool wrap, int width, Measure measure, Face face) {
    std::vector<std::u16string> lines;
    size_t at = 0;
    while (true) {
        size_t end = text.find(u'\n', at);
        std::u16string paragraph = text.substr(at, end == text.npos ? text.npos : end - at);
        if (!paragraph.empty() && paragraph.back() == u'\r') {
            paragraph.pop_back();
        }
        if (!wrap) {
            lines.push_back(paragraph);
        } else {
            std::u16string current;
            size_t word = 0;
            // Equality is allowed so that a paragraph ending in a space gets one more round with
            // an empty piece, which finds no further space and ends the loop.
            while (word <= paragraph.size()) {
                size_t space = paragraph.find(u' ', word);
                std::u16string piece = paragraph.substr(word, space == paragraph.npos ? paragraph.npos : space - word);
                std::u16string tried = current.empty() ? piece : current + u" " + piece;
                // If "one two" measures 40 and "one two three" 70, a width of 50 ends the line
                // after "two" and starts the next with "three". A word too wide by itself is kept
                // whole on its own line: with nothing before it, there is no earlier line to end.
                if (!current.empty() && measure(tried, face) > width) {
                    lines.push_back(current);
                    current = piece;
                } else {
                    // Spaces at the start of a line vanish, since an empty current is replaced by
                    // the piece; double spaces inside a line are kept.
                    current = tried;
                }
                if (space == paragraph.npos) {
                    break;
                }
                word = space + 1;
            }
            // Pushed even when empty, so a blank paragraph still takes up a line.
            lines.push_back(current);
        }
        if (end == text.npos) {
            break;
        }
        at = end + 1;
    }
    return lines;
}

// Serves both measuring and drawing, so the two agree on line breaks. With a null out it returns
// the height alone.
int layOut(const std::u16string& text, const RECT& rect, UINT format, std::vector<Laid>* out, Face face) {
    const int lineHeight = fontMetrics(face).height;
    int width = rect.right - rect.left;
    // DT_SINGLELINE wins over DT_WORDBREAK, and line feeds then stay in the text.
    std::vector<std::u16string> lines = (format & DT_SINGLELINE)
                                            ? std::vector<std::u16string>{text}
                                            : splitLines(text, format & DT_WORDBREAK, width, textWidth, face);
    int height = static_cast<int>(lines.size()) * lineHeight;
    int top = rect.top;
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) {
        // Vertical placement applies to single lines alone. From top 10 to bottom 40 with a line
        // height of 13, the line starts at 10 + 17 / 2 = 18.
        top = rect.top + (rect.bottom - rect.top - lineHeight) / 2;
    } else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM)) {
        top = rect.bottom - lineHeight;
    }
    if (out) {
        out->clear();
        for (size_t i = 0; i < lines.size(); ++i) {
            int w = textWidth(lines[i], face);
            // Centring is tested before right alignment and wins if both are set. Text wider than
            // the rectangle starts left of it, and the clip cuts off the excess when drawn.
            int left = format & DT_CENTER ? rect.left + (width - w) / 2 : format & DT_RIGHT ? rect.right - w : rect.left;
            out->push_back({lines[i], left, top + static_cast<int>(i) * lineHeight});
        }
    }
    return height;
}

void replay(const std::vector<PaintOp>& ops, Surface& s, POINT origin, const RECT& clipIn, bool shapesOnly) {
    // Bounding the clip by the surface lets everything below write pixels after testing against
    // the clip alone.
    RECT clip = intersect(clipIn, {0, 0, s.width, s.height});
    if (clip.right <= clip.left || clip.bottom <= clip.top) {
        return;
    }
    auto plot = [&](int x, int y, Pixel colour) {
        if (x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom) {
            s.pixels[static_cast<ptrdiff_t>(y) * s.width + x] = colour;
        }
    };
    // From the first point to the second, the last pixel left out, as LineTo draws.
    auto line = [&](int x0, int y0, int x1, int y1, Pixel colour) {
        // Bresenham's method with dy kept negative, so one loop serves every direction. From 0, 0
        // to 3, 1 the error starts at 2 and the pixels are 0, 0 then 1, 0 then 2, 1. Equal end
        // points draw nothing.
        int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, error = dx + dy;
        while (x0 != x1 || y0 != y1) {
            plot(x0, y0, colour);
            // Both tests use the error from before either step, so one pass can move in x and y
            // together, making a diagonal step.
            int e2 = 2 * error;
            if (e2 >= dy) {
                error += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                error += dx;
                y0 += sy;
            }
        }
    };
    // Shared by the text operations to reuse its storage; layOut() clears it before filling it.
    std::vector<Laid> lines;
    for (const PaintOp& op : ops) {
        // Fills, frames, lines, edges and bitmaps are still drawn for a caller that wants shapes
        // only.
        if (shapesOnly && (op.type == PaintOp::Text || op.type == PaintOp::Symbol || op.type == PaintOp::FocusRect)) {
            continue;
        }
        RECT r = moved(op.rect, origin);
        switch (op.type) {
        case PaintOp::Fill: {
            RECT c = intersect(r, clip);
            if (c.right > c.left && c.bottom > c.top) {
                fill(s, c, op.colour);
            }
            break;
        }
        case PaintOp::Frame:
            // The corners are plotted twice, which does no harm with a plain colour; the inverting
            // focus rectangle has to avoid it.
            for (LONG x = r.left; x < r.right; ++x) {
                plot(x, r.top, op.colour);
                plot(x, r.bottom - 1, op.colour);
            }
            for (LONG y = r.top; y < r.bottom; ++y) {
                plot(r.left, y, op.colour);
                plot(r.right - 1, y, op.colour);
            }
            break;
        case PaintOp::Line:
            line(r.left, r.top, r.right, r.bottom, op.colour);
            break;
        case PaintOp::Edge: {
            // Outer then inner ring: light at the top and left of a raised edge, dark at its
            // bottom and right.
            Pixel outerLight = op.sunken ? sysColour(kColourBtnShadow) : sysColour(kColourBtnHighlight);
            Pixel outerDark = op.sunken ? sysColour(kColourBtnHighlight) : sysColour(kColour3dDkShadow);
            Pixel innerLight = op.sunken ? sysColour(kColour3dDkShadow) : sysColour(kColour3dLight);
            Pixel innerDark = op.sunken ? sysColour(kColour3dLight) : sysColour(kColourBtnShadow);
            RECT ring = r;
            for (int i = 0; i < op.thickness; ++i) {
                Pixel light = i == 0 ? outerLight : innerLight;
                Pixel dark = i == 0 ? outerDark : innerDark;
                // With the last pixel left out, the four lines share the corners without overlap.
                // In a ring from 0 to 10, the light lines cover 0 to 8, the bottom one 0 to 9 and
                // the right one 0 to 8, so the top right and bottom left corners are dark.
                line(ring.left, ring.top, ring.right - 1, ring.top, light);
                line(ring.left, ring.top, ring.left, ring.bottom - 1, light);
                line(ring.left, ring.bottom - 1, ring.right, ring.bottom - 1, dark);
                line(ring.right - 1, ring.top, ring.right - 1, ring.bottom - 1, dark);
                ring = {ring.left + 1, ring.top + 1, ring.right - 1, ring.bottom - 1};
            }
            break;
        }
        case PaintOp::Symbol:
            drawGlyph(op.glyph, r.left, r.top, op.colour, plot);
            break;
        case PaintOp::Text: {
            // DT_NOCLIP lifts the limit of the text's own rectangle, but the window's clip still
            // holds.
            RECT within = (op.format & DT_NOCLIP) ? clip : intersect(r, clip);
            // Laid out in the full rectangle, not the clipped one, so that alignment and wrapping
            // don't shift when part of the window is hidden.
            layOut(op.text, r, op.format, &lines, op.face);
            for (const Laid& l : lines) {
                drawTextLine(s, l.left, l.top, l.text, op.colour, within, op.face);
            }
            break;
        }
        case PaintOp::Bitmap: {
            const Picture& p = pictureOf(op.module, op.bitmap);
            for (int y = 0; y < p.height; ++y) {
                for (int x = 0; x < p.width; ++x) {
                    Pixel colour = p.rgb[static_cast<size_t>(y) * p.width + x] & 0xFFFFFF;
                    if (p.monochrome) {
                        // White pixels take the recorded background colour and the rest take the
                        // text colour.
                        colour = colour == 0xFFFFFF ? op.back : op.colour;
                    }
                    plot(r.left + x, r.top + y, colour);
                }
            }
            break;
        }
        case PaintOp::FocusRect: {
            // Every other pixel of the frame inverted, as DrawFocusRect's pattern does.
            auto invert = [&](int x, int y) {
                // The parity is that of surface coordinates, so the dots depend on where the
                // rectangle lies on the screen. Inverting a pixel twice restores it, so the loops
                // below must visit each one once.
                if (((x + y) & 1) == 0 && x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom) {
                    Pixel& p = s.pixels[static_cast<ptrdiff_t>(y) * s.width + x];
                    p ^= 0xFFFFFF;
                }
            };
            for (LONG x = r.left; x < r.right; ++x) {
                invert(x, r.top);
                // In a rectangle one row high, top and bottom are the same row; a second pass
                // would undo the first.
                if (r.bottom - 1 > r.top) {
                    invert(x, r.bottom - 1);
                }
            }
            // Starts below the top row and stops above the bottom one, because the corners were
            // already inverted.
            for (LONG y = r.top + 1; y < r.bottom - 1; ++y) {
                invert(r.left, y);
                // The same guard for a rectangle one column wide.
                if (r.right - 1 > r.left) {
                    invert(r.right - 1, y);
                }
            }
            break;
        }
        }
    }
}

} // namespace gdi

} // namespace host
