// font.cpp - the dialog and menu fonts rasterised by FreeType from their bitmap strikes: metrics and glyphs.
#include "gdi.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace host {

namespace {

// Where the font files are: the Debian packages'. The device's fonts are bitmap strikes of these
// TrueType files (the strike of `ppem` pixels to the em: 13 for "MS Sans Serif" 8 points at 96
// dots an inch, 11 for "Tahoma" 8 points); a scalable fallback is set to the 11-pixel em that 8
// points make at 96 dots an inch.
struct FontFile {
    const char* path;
    int ppem; // the strike to take; 0: scale the outlines
};
const FontFile kDialogFiles[] = {
    {"/usr/share/wine/fonts/ms_sans_serif.ttf", 13},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
    {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 0},
};
const FontFile kMenuFiles[] = {
    {"/usr/share/wine/fonts/tahoma.ttf", 11},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
    {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 0},
};

struct Glyph {
    int advance = 0;
    int left = 0, top = 0; // the bitmap's offset from the pen: right, and up from the baseline
    int width = 0, rows = 0;
    std::vector<uint8_t> ink; // width x rows, 1 where the glyph is drawn
};

struct Font {
    FT_Face face = nullptr;
    FontMetrics metrics;
    std::unordered_map<char16_t, Glyph> glyphs;
};

bool selectSize(FT_Face face, int ppem) {
    if (ppem > 0) {
        for (int i = 0; i < face->num_fixed_sizes; ++i) {
            if ((face->available_sizes[i].y_ppem + 32) / 64 == ppem) {
                return FT_Select_Size(face, i) == 0;
            }
        }
        return false;
    }
    return FT_Set_Pixel_Sizes(face, 0, 11) == 0;
}

const Glyph& glyphOf(Font& font, char16_t c) {
    auto found = font.glyphs.find(c);
    if (found != font.glyphs.end()) {
        return found->second;
    }
    Glyph g;
    if (font.face && FT_Load_Char(font.face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) == 0) {
        FT_GlyphSlot slot = font.face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int>(bitmap.width);
        g.rows = static_cast<int>(bitmap.rows);
        g.ink.assign(static_cast<size_t>(g.width) * g.rows, 0);
        for (int y = 0; y < g.rows; ++y) {
            const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
            for (int x = 0; x < g.width; ++x) {
                bool on = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x >> 3] >> (7 - (x & 7))) & 1
                                                                  : row[x] >= 128;
                g.ink[static_cast<size_t>(y) * g.width + x] = on ? 1 : 0;
            }
        }
    } else {
        g.advance = font.metrics.averageWidth; // no font: the text keeps its room, unseen
    }
    return font.glyphs.emplace(c, std::move(g)).first->second;
}

FT_Library library() {
    static FT_Library shared = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (FT_Init_FreeType(&shared) != 0) {
            shared = nullptr;
        }
    }
    return shared;
}

Font load(const FontFile* files, size_t count) {
    Font f;
    for (size_t i = 0; i < count && library(); ++i) {
        FT_Face face = nullptr;
        if (FT_New_Face(library(), files[i].path, 0, &face) != 0) {
            continue;
        }
        if (!selectSize(face, files[i].ppem)) {
            FT_Done_Face(face);
            continue;
        }
        f.face = face;
        break;
    }
    if (!f.face) {
        return f;
    }
    // Ascent and descent as the system takes them: the font's Windows ascent and descent (its
    // OS/2 table) at the em's pixels, else what FreeType gives for the size.
    const FT_Size_Metrics& size = f.face->size->metrics;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f.face, FT_SFNT_OS2));
    int ppem = size.y_ppem, units = f.face->units_per_EM;
    if (os2 && os2->version != 0xFFFF && units > 0 && os2->usWinAscent > 0) {
        f.metrics.ascent = (os2->usWinAscent * ppem + units / 2) / units;
        f.metrics.height = f.metrics.ascent + (os2->usWinDescent * ppem + units / 2) / units;
    } else {
        f.metrics.ascent = static_cast<int>((size.ascender + 63) >> 6);
        f.metrics.height = f.metrics.ascent + static_cast<int>((-size.descender + 63) >> 6);
    }
    // The average width as the system takes it for dialog base units: the widths of the 52
    // letters, (sum / 26 + 1) / 2.
    int sum = 0;
    for (char16_t c = u'A'; c <= u'Z'; ++c) {
        sum += glyphOf(f, c).advance + glyphOf(f, static_cast<char16_t>(c + 32)).advance;
    }
    f.metrics.averageWidth = (sum / 26 + 1) / 2;
    return f;
}

Font& font(Face face) {
    static Font dialog = load(kDialogFiles, sizeof kDialogFiles / sizeof kDialogFiles[0]);
    static Font menu = load(kMenuFiles, sizeof kMenuFiles / sizeof kMenuFiles[0]);
    return face == Face::Menu ? menu : dialog;
}

} // namespace

const FontMetrics& fontMetrics(Face face) { return font(face).metrics; }

int textWidth(const std::u16string& text, Face face) {
    Font& f = font(face);
    int width = 0;
    for (char16_t c : text) {
        width += glyphOf(f, c).advance;
    }
    return width;
}

void drawTextLine(Surface& surface, int left, int top, const std::u16string& text, Pixel colour, const RECT& clip,
                  Face face) {
    Font& f = font(face);
    int baseline = top + f.metrics.ascent;
    int x0 = std::max<int>(clip.left, 0), x1 = std::min<int>(clip.right, surface.width);
    int y0 = std::max<int>(clip.top, 0), y1 = std::min<int>(clip.bottom, surface.height);
    int pen = left;
    for (char16_t c : text) {
        const Glyph& g = glyphOf(f, c);
        int gx = pen + g.left, gy = baseline - g.top;
        for (int y = std::max(0, y0 - gy); y < g.rows && gy + y < y1; ++y) {
            Pixel* row = surface.pixels + static_cast<ptrdiff_t>(gy + y) * surface.width;
            const uint8_t* ink = g.ink.data() + static_cast<size_t>(y) * g.width;
            for (int x = std::max(0, x0 - gx); x < g.width && gx + x < x1; ++x) {
                if (ink[x]) {
                    row[gx + x] = colour;
                }
            }
        }
        pen += g.advance;
        if (pen >= x1) {
            break;
        }
    }
}

} // namespace host
