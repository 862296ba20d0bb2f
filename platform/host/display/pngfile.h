// pngfile.h - writes a frame of 0x00RRGGBB pixels as a PNG file (libpng).
#pragma once

#include <cstdint>
#include <string>

namespace host::display {

// Writes `width` x `height` pixels (row-major, top row first) as an 8-bit RGB PNG. The file is
// written beside its place under a temporary name and renamed, so a reader never sees part of it.
// False with `error` set when it cannot be written.
bool writePng(const std::string& path, const uint32_t* pixels, int width, int height, std::string& error);

} // namespace host::display
