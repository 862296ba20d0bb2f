// png.h - reads a PNG file as 0x00RRGGBB pixels, for the tests that compare screens with their references.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testing_png {

// Decodes a PNG through libpng's simplified interface and packs each pixel into one integer, so
// that two images can be compared as plain numbers.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // row-major, top row first
};

inline bool read(const std::string& path, Image& out, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    // PNG_FORMAT_RGB has to be set before this line, because PNG_IMAGE_SIZE works out the buffer
    // from the format: three bytes a pixel, rows without padding.
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        return false;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    // Pixel i starts at byte 3 * i; the bytes 12 34 56 (hex) become 0x00123456.
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        out.pixels[i] = static_cast<uint32_t>(bytes[i * 3]) << 16 | static_cast<uint32_t>(bytes[i * 3 + 1]) << 8 |
                        bytes[i * 3 + 2];
    }
    return true;
}

} // namespace testing_png
