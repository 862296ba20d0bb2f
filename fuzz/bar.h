// bar.h - the menu-bar fuzz targets' common run: SHCreateMenuBar on a window from a module,
// then both soft keys pressed.
#pragma once

#include "image.h"
#include "shell.h"
#include "fuzz_device.h"

namespace fuzzing {

inline void runMenuBar(HMODULE module, UINT barNumber) {
    static fuzzing::FuzzDevice device;
    HWND window = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr,
                                  module, nullptr);
    SHMENUBARINFO info{};
    info.cbSize = sizeof info;
    info.hwndParent = window;
    info.nToolBarId = barNumber;
    info.hInstRes = module;
    if (SHCreateMenuBar(&info)) {
        // A tap on each half of the bar: a command, or a pop-up opened and closed again.
        for (LPARAM x : {10, 200, 200}) {
            SendMessageW(info.hwndMB, WM_LBUTTONUP, 0, x | (5 << 16));
        }
        DestroyWindow(info.hwndMB);
    }
    DestroyWindow(window);
}

} // namespace fuzzing
