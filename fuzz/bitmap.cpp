// bitmap.cpp - fuzz target: a bitmap (RT_BITMAP) as LoadBitmapW, a picture static and the
// screen's decoding read it.
//
// Input: the bitmap's bytes, resource 107 of a module. A damaged bitmap fails LoadBitmapW (NULL)
// and the decoding alike; the picture static is then created without a picture.
#include "bitmap.h"
#include "image.h"
#include "fuzz_device.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::FuzzDevice device;
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    bool decoded = host::decodeBitmap(data, size, width, height, rgb);
    if (decoded && rgb.size() != static_cast<size_t>(width) * height) {
        std::abort();
    }
    HMODULE module = fuzzing::image(fuzzing::marker() + fuzzing::entry(2, 107, data, size));
    if (!module) {
        return 0;
    }
    HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(107));
    if ((bitmap != nullptr) != decoded) {
        std::abort();
    }
    if (bitmap) {
        DeleteObject(bitmap);
    }
    const WCHAR title[] = {0xFFFF, 107, 0};
    HWND picture = CreateWindowExW(0, u"STATIC", title, WS_POPUP | SS_BITMAP, 0, 0, 10, 10, nullptr, nullptr,
                                   module, nullptr);
    if (picture) {
        DestroyWindow(picture);
    }
    FreeLibrary(module);
    return 0;
}
