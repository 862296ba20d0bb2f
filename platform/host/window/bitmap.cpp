// bitmap.cpp - bitmaps: the packed bitmap reader, LoadBitmapW and DeleteObject.
#include "bitmap.h"

#include "bytes.h"
#include "device.h"

#include <climits>
#include <map>
#include <memory>

namespace host {

// Fills `out` step by step while reading, so after a false return it may be half filled and must
// not be used. The order is fixed: the header gives the depth, the depth bounds the colour table,
// and the table's end is where the pixels start.
bool readBitmapLayout(const void* data, size_t size, BitmapLayout& out) {
    ByteReader in(data, size);
    uint32_t header = 0;
    if (!in.u32(header)) {
        return false;
    }
    uint16_t planes = 0, bits = 0;
    uint32_t compression = 0, used = 0;
    int64_t width = 0, height = 0;
    if (header == 12) { // BITMAPCOREHEADER: unsigned 16-bit sizes, 3-byte colour entries
        uint16_t w = 0, h = 0;
        if (!in.u16(w) || !in.u16(h) || !in.u16(planes) || !in.u16(bits)) {
            return false;
        }
        width = w;
        height = h;
        out.entrySize = 3;
    } else if (header >= 40) {
        int32_t w = 0, h = 0;
        uint32_t imageSize = 0, important = 0;
        int32_t xDensity = 0, yDensity = 0;
        // The final seek skips what a longer header holds beyond these 40 bytes: a 108-byte header
        // skips 68 more. A header said to be longer than the data becomes size + 1, a position
        // past the end.
        if (!in.i32(w) || !in.i32(h) || !in.u16(planes) || !in.u16(bits) || !in.u32(compression) ||
            !in.u32(imageSize) || !in.i32(xDensity) || !in.i32(yDensity) || !in.u32(used) ||
            !in.u32(important) || !in.seek(header > size ? size + 1 : header)) {
            return false;
        }
        width = w;
        height = h;
        out.entrySize = 4;
    } else {
        return false;
    }
    out.topDown = height < 0;
    height = height < 0 ? -height : height; // 64-bit: the most negative height negates safely
    // The upper limit keeps the later sums small: at 32767 pixels of 32 bits a row is 131068
    // bytes. A negative width is refused, while a negative height has already been turned into
    // topDown.
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF || planes != 1 ||
        compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
        return false;
    }
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.bits = bits;
    out.palette = in.offset();
    // Up to 2^bits entries that pixels name; any table beside a colour bitmap is only a hint.
    size_t entries = used;
    if (bits <= 8) {
        size_t most = size_t{1} << bits;
        // Zero means a full table, such as 16 entries at 4 bits. A count of 20 at 4 bits is
        // refused, since no pixel could name the last four.
        if (entries == 0) {
            entries = most;
        } else if (entries > most) {
            return false;
        }
        out.colours = entries;
    } else {
        // Pixels hold their own colours here, so none may look up the table, but its `used`
        // entries still count in `entries` and are skipped to reach the pixels.
        out.colours = 0;
    }
    // Dividing the remaining bytes avoids the overflow that multiplying a huge count could cause;
    // once this passes, the product below fits.
    if (entries > in.remaining() / out.entrySize) {
        return false;
    }
    out.pixels = out.palette + entries * out.entrySize;
    // Rows are rounded up to whole 32-bit units: 10 pixels of 24 bits are 240 bits, (240 + 31) /
    // 32 = 8 units, so 32 bytes.
    out.stride = (static_cast<size_t>(out.width) * bits + 31) / 32 * 4;
    if (!in.seek(out.pixels) || static_cast<size_t>(out.height) > in.remaining() / out.stride) {
        return false;
    }
    return true;
}

// On failure the width, height and pixels of the caller stay as they were. The loops below index
// the data without further checks, relying on readBitmapLayout having found the table and all rows
// inside `size`.
bool decodeBitmap(const void* data, size_t size, int& width, int& height, std::vector<uint32_t>& rgb) {
    BitmapLayout layout;
    if (!readBitmapLayout(data, size, layout)) {
        return false;
    }
    auto bytes = static_cast<const BYTE*>(data);
    auto colour = [&](size_t index) -> uint32_t {
        if (index >= layout.colours) {
            return 0xFFFFFF;
        }
        const BYTE* entry = bytes + layout.palette + index * layout.entrySize;
        return static_cast<uint32_t>(entry[2]) << 16 | entry[1] << 8 | entry[0];
    };
    width = layout.width;
    height = layout.height;
    rgb.assign(static_cast<size_t>(width) * height, 0xFFFFFF);
    for (int y = 0; y < height; ++y) {
        // Bottom-up rows are read in reverse: with a height of 3, output row 0 comes from stored
        // row 2.
        const BYTE* line = bytes + layout.pixels + layout.stride * static_cast<size_t>(layout.topDown ? y : height - 1 - y);
        uint32_t* row = rgb.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            switch (layout.bits) {
            // The leftmost pixel is the highest bit: x = 10 is byte 1, shifted right by 5.
            case 1: row[x] = colour((line[x / 8] >> (7 - x % 8)) & 1); break;
            case 4: row[x] = colour((line[x / 2] >> (x % 2 ? 0 : 4)) & 15); break;
            case 8: row[x] = colour(line[x]); break;
            case 16: { // 5-5-5
                unsigned v = line[2 * x] | line[2 * x + 1] << 8;
                // Repeating the top bits in the low ones stretches 0..31 over the full 0..255: 31
                // becomes 248 | 7 = 255, and 16 becomes 132.
                auto scale = [](unsigned five) { return (five << 3) | (five >> 2); };
                row[x] = scale((v >> 10) & 31) << 16 | scale((v >> 5) & 31) << 8 | scale(v & 31);
                break;
            }
            default: { // 24 or 32: blue, green, red
                const BYTE* p = line + static_cast<size_t>(x) * (layout.bits / 8);
                row[x] = static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
                break;
            }
            }
        }
    }
    return true;
}

namespace {

struct Bitmap {
    int width = 0, height = 0;
};

std::map<HBITMAP, std::unique_ptr<Bitmap>> bitmaps;
// A reset clears the map but not this counter, so a handle kept from before the reset does not
// match a bitmap loaded after it.
uintptr_t nextBitmap = 0x10000;

OnReset forgetBitmaps([] { bitmaps.clear(); });

} // namespace

} // namespace host

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HRSRC found = FindResourceW(instance, name, RT_BITMAP);
    if (!found) {
        return nullptr; // FindResourceW said why
    }
    const void* data = LockResource(LoadResource(instance, found));
    host::BitmapLayout layout;
    // Only the layout is checked and only the size is kept; the pixels are not decoded or copied
    // here.
    if (!data || !host::readBitmapLayout(data, SizeofResource(instance, found), layout)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    auto handle = reinterpret_cast<HBITMAP>(host::nextBitmap);
    host::nextBitmap += 4;
    host::bitmaps[handle] = std::make_unique<host::Bitmap>(host::Bitmap{layout.width, layout.height});
    return handle;
}

// Null is never a key in the map, as handles start at 0x10000, so deleting null, or the same
// bitmap twice, ends in ERROR_INVALID_HANDLE.
BOOL DeleteObject(HGDIOBJ object) {
    auto bitmap = host::bitmaps.find(static_cast<HBITMAP>(object));
    if (bitmap != host::bitmaps.end()) {
        host::bitmaps.erase(bitmap);
        return TRUE;
    }
    // Stock objects may be deleted without harm; they stay.
    for (int stock = 0; stock < 20; ++stock) {
        // Without the null test, a null object would match any number for which GetStockObject
        // returns null.
        if (object && object == GetStockObject(stock)) {
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
