// pngfile.cpp - PNG files of frames through libpng, written whole under a temporary name.
#include "pngfile.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace host::display {

namespace {

// libpng reports its errors by longjmp; the handler keeps the message for the caller.
struct Failure {
    // Borrowed from writePng's caller, and used only while that call runs.
    std::string* error;
};

// libpng requires that its error handler not return, so this ends by jumping back to the setjmp in
// writePng.
void onError(png_structp png, png_const_charp message) {
    auto failure = static_cast<Failure*>(png_get_error_ptr(png));
    if (failure && failure->error) {
        *failure->error = message ? message : "PNG error";
    }
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void onWarning(png_structp, png_const_charp) {}

} // namespace

bool writePng(const std::string& path, const uint32_t* pixels, int width, int height, std::string& error) {
    if (!pixels || width <= 0 || height <= 0) {
        error = "no frame";
        return false;
    }
    std::string temporary = path + ".part";
    FILE* file = std::fopen(temporary.c_str(), "wbe");
    if (!file) {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    // Built before setjmp: a longjmp runs no destructors, so no C++ object may be created between
    // the setjmp and the libpng calls that can jump.
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    Failure failure{&error};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Volatile because a plain local changed after setjmp has an indeterminate value once longjmp
    // returns there.
    volatile bool written = false;
    // setjmp gives 0 on the first pass; a libpng error comes back here with 1 and falls to the
    // else branch, keeping the message onError stored.
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y) {
            const uint32_t* source = pixels + static_cast<ptrdiff_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                // The casts keep the low eight bits: 0x00336699 becomes the bytes 0x33, 0x66,
                // 0x99, and the top byte is ignored.
                row[static_cast<size_t>(x) * 3] = static_cast<png_byte>(source[x] >> 16);
                row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(source[x] >> 8);
                row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(source[x]);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        written = true;
    } else if (error.empty()) {
        error = "libpng cannot write";
    }
    // Reached on success and failure alike, so either structure may be null here.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // The file is closed in every case, but a close error is reported only when nothing failed
    // earlier, so the first message survives.
    if (std::fclose(file) != 0 && written) {
        error = temporary + ": " + std::strerror(errno);
        written = false;
    }
    // rename replaces a file already at `path`, such as the empty one saveScreen creates to claim
    // its name.
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        written = false;
    }
    if (!written) {
        ::unlink(temporary.c_str());
    }
    return written;
}

} // namespace host::display
