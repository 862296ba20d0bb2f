// gdi.h - the window system's GDI: device contexts, the primitives a display driver serves, system colours, fonts.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>
#include <vector>

// DrawTextW flags beyond those the programs use.
#ifndef DT_BOTTOM
#define DT_BOTTOM 0x00000008u
#endif
#ifndef DT_NOCLIP
#define DT_NOCLIP 0x00000100u
#endif

namespace host {

// A colour as the framebuffer holds it: 0x00RRGGBB.
using Pixel = uint32_t;
constexpr Pixel rgb(int r, int g, int b) {
    return static_cast<Pixel>((r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF));
}

// The system colours, by GetSysColor's indices.
enum SysColour : int {
    kColourScrollbar = 0,
    kColourDesktop = 1,
    kColourActiveCaption = 2,
    kColourInactiveCaption = 3,
    kColourMenu = 4,
    kColourWindow = 5,
    kColourWindowFrame = 6,
    kColourMenuText = 7,
    kColourWindowText = 8,
    kColourCaptionText = 9,
    kColourHighlight = 13,
    kColourHighlightText = 14,
    kColourBtnFace = 15,
    kColourBtnShadow = 16,
    kColourGrayText = 17,
    kColourBtnText = 18,
    kColourBtnHighlight = 20,
    kColour3dDkShadow = 21,
    kColour3dLight = 22,
};
Pixel sysColour(int index);
// The colour a brush paints: a stock brush (GetStockObject) or a system colour's, (HBRUSH)(index + 1).
// False for the null brush and for a handle that is no brush.
bool brushColour(HBRUSH brush, Pixel& colour);

// A drawing target: `pixels` holds width x height colours, row-major, top row first.
struct Surface {
    Pixel* pixels = nullptr;
    int width = 0, height = 0;
};

// ---- Fonts (font.cpp) -------------------------------------------------------------------------

// The fonts the device draws with, rasterised by FreeType without smoothing: the dialog font,
// "MS Sans Serif" 8 points at 96 dots an inch, and the menu font, "Tahoma" 8 points; a free
// sans-serif font of the host where their files are absent.
enum class Face : uint8_t { Dialog, Menu };
struct FontMetrics {
    int height = 13;  // ascent + descent, tmHeight
    int ascent = 11;
    int averageWidth = 6; // of "A".."Z" "a".."z", as the dialog base units take it
};
const FontMetrics& fontMetrics(Face face);
inline const FontMetrics& dialogFont() { return fontMetrics(Face::Dialog); }
// Width of a line of text in pixels.
int textWidth(const std::u16string& text, Face face = Face::Dialog);
// Draws a line of text with its top at `top`, clipped to `clip` (surface coordinates).
void drawTextLine(Surface& surface, int left, int top, const std::u16string& text, Pixel colour, const RECT& clip,
                  Face face = Face::Dialog);

// ---- Paint records ----------------------------------------------------------------------------

// The glyphs of the system's symbol font that controls draw: the arrows of spin and scroll
// buttons and the check box's mark.
enum class SymbolGlyph : uint8_t { Left, Right, Up, Down, Check };

// One primitive a window drew in its last paint pass, in its client coordinates. The window
// system keeps them as the window's picture and puts them on the screen when it composes a frame;
// a display driver is served these (display/drivers.h).
struct PaintOp {
    enum Type : uint8_t { Fill, Frame, Line, Text, Bitmap, FocusRect, Edge, Symbol };
    Type type = Fill;
    RECT rect{};       // Line: from (left, top) to (right, bottom), the end excluded; Symbol: the glyph's box
    Pixel colour = 0;
    Pixel back = 0;    // Bitmap: the background colour of a monochrome one
    UINT format = 0;   // Text: DrawTextW flags
    Face face = Face::Dialog; // Text: the font
    SymbolGlyph glyph = SymbolGlyph::Check; // Symbol: which
    bool sunken = false;        // Edge: sunken rather than raised
    uint8_t thickness = 1;      // Edge: 1 or 2 pixels
    std::u16string text;
    HMODULE module = nullptr; // Bitmap: the module and resource number of the picture
    int bitmap = 0;

    static PaintOp shape(Type type, const RECT& rect, Pixel colour) {
        PaintOp op;
        op.type = type;
        op.rect = rect;
        op.colour = colour;
        return op;
    }
};

// ---- Drawing on a window's device context -----------------------------------------------------

namespace gdi {

// The part two rectangles share (empty when right <= left or bottom <= top), and a rectangle moved by an offset.
RECT intersect(const RECT& a, const RECT& b);
RECT moved(RECT r, POINT by);

// The colour DrawTextW writes with on this device context until its paint pass ends (SetTextColor);
// black at the start of a pass.
void setTextColour(HDC dc, Pixel colour);
Pixel textColour(HDC dc);
// SelectObject of a font: the dialog font at the start of a pass.
void selectFont(HDC dc, Face face);
Face selectedFont(HDC dc);

void fillRect(HDC dc, const RECT& rect, Pixel colour);
void frameRect(HDC dc, const RECT& rect, Pixel colour); // a one-pixel frame inside the rectangle
void line(HDC dc, int x0, int y0, int x1, int y1, Pixel colour);
void pixel(HDC dc, int x, int y, Pixel colour);
// SetBkColor: the colour a monochrome bitmap's set bits take (white at the start of a pass).
void setBackColour(HDC dc, Pixel colour);
// DrawTextW with a colour: the text's lines laid out in the rectangle as `format` asks.
int drawText(HDC dc, const std::u16string& text, RECT rect, UINT format, Pixel colour);
// A bitmap resource at (x, y). A monochrome bitmap is drawn as the device draws one: its black
// pixels in the text colour, its white ones in the background colour.
void drawBitmap(HDC dc, HMODULE module, int number, int x, int y);
void focusRect(HDC dc, const RECT& rect); // DrawFocusRect: a dotted frame
// A raised or sunken edge of `width` pixels (1 or 2), as DrawEdge draws a button's or a field's.
void edge(HDC dc, const RECT& rect, bool sunken, int width);
// A glyph of the symbol font with its box's top left corner at (x, y): an arrow (3 x 5 pixels
// pointing left or right, 5 x 3 up or down, drawn smooth in greys) or the check mark (7 x 7, in
// `colour`).
void symbol(HDC dc, SymbolGlyph glyph, int x, int y, Pixel colour);
// A glyph's box with its top left corner at (x, y).
RECT glyphBox(SymbolGlyph glyph, int x, int y);

// Lays out the text of DrawTextW: the lines and where each starts, within `rect`; returns the
// height the text takes. Lines wrap at spaces with DT_WORDBREAK; DT_SINGLELINE keeps one line.
struct Laid {
    std::u16string text;
    int left = 0, top = 0;
};
// The lines of a text: its paragraphs (at line ends, a CR before one dropped), each with `wrap`
// laid out in words kept whole while the line fits `width` as `measure` counts it; a word longer
// than a line stands alone on its line.
using Measure = int (*)(const std::u16string& text, Face face);
std::vector<std::u16string> splitLines(const std::u16string& text, bool wrap, int width, Measure measure,
                                       Face face = Face::Dialog);
int layOut(const std::u16string& text, const RECT& rect, UINT format, std::vector<Laid>* lines,
           Face face = Face::Dialog);

// Puts a window's paint records on a surface: `origin` is its client area's top left corner on
// the surface, `clip` what of the surface it may touch. With `shapesOnly` the text, the symbols
// and the focus rectangle are left out (the terminal writes them as characters).
void replay(const std::vector<PaintOp>& ops, Surface& surface, POINT origin, const RECT& clip, bool shapesOnly = false);

} // namespace gdi

} // namespace host
