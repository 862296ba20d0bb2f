// bitmap.h - the device-independent bitmap reader of the window system, shared with the screen.
#pragma once

#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// A packed bitmap as an RT_BITMAP resource holds it: a BITMAPINFOHEADER (or a longer header of
// that family) or the older 12-byte BITMAPCOREHEADER, the colour table, then the pixel rows.
struct BitmapLayout {
    int width = 0, height = 0; // in pixels, both positive
    bool topDown = false;      // rows stored top first (a negative height in the header)
    int bits = 0;              // 1, 4, 8, 16, 24 or 32 per pixel
    size_t palette = 0;        // offset of the colour table
    size_t colours = 0;        // entries in it that pixels may name
    size_t entrySize = 4;      // 4 (RGBQUAD), 3 in a core bitmap (RGBTRIPLE)
    size_t pixels = 0;         // offset of the first stored row
    size_t stride = 0;         // bytes per row, a multiple of 4
};

// Reads and checks a bitmap's header: every count, offset and the rows lie within `size`. Only
// uncompressed bitmaps are read.
bool readBitmapLayout(const void* data, size_t size, BitmapLayout& out);

// The pixels as 0xRRGGBB, top row first; a palette index beyond the table reads as white.
bool decodeBitmap(const void* data, size_t size, int& width, int& height, std::vector<uint32_t>& rgb);

} // namespace host
