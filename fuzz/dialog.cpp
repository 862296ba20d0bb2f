// dialog.cpp - fuzz target: a dialog template (RT_DIALOG) from a module, as DialogBoxParamW and
// CreateDialogParamW read it.
//
// Input: the template's bytes, resource 101 of a module that also holds the program's pictures,
// so that picture statics find their bitmaps. A damaged template must fail each call (-1, NULL),
// and DialogBoxIndirectParamW on the loaded resource must answer as DialogBoxParamW.
#include "image.h"
#include "fuzz_device.h"

#include <cstdlib>

namespace {

INT_PTR CALLBACK endAtOnce(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        EndDialog(dialog, 7);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK stayOpen(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

bool quitPending = false;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::FuzzDevice device;
    static const std::string pictures = fuzzing::programResource(2, 107) + fuzzing::programResource(2, 108) +
                                        fuzzing::programResource(2, 111);
    HMODULE module = fuzzing::image(fuzzing::marker() + pictures + fuzzing::entry(5, 101, data, size));
    if (!module) {
        return 0;
    }
    // A template naming a window class of its own never reaches the dialog procedure: the device
    // is told to end the modal loop a moment later.
    if (!quitPending) {
        quitPending = true;
        device->after(1000, [] {
            quitPending = false;
            PostQuitMessage(0);
        });
    }
    INT_PTR result = DialogBoxParamW(module, MAKEINTRESOURCEW(101), nullptr, endAtOnce, 0);
    if (result != -1 && result != 7 && result != 0) {
        std::abort();
    }
    // The interface's way: the template found, loaded and passed by address.
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(5));
    auto inMemory = static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(module, found)));
    if (DialogBoxIndirectParamW(module, inMemory, nullptr, endAtOnce, 0) != result) {
        std::abort();
    }
    HWND modeless = CreateDialogParamW(module, MAKEINTRESOURCEW(101), nullptr, stayOpen, 0);
    if (modeless) {
        DestroyWindow(modeless);
    }
    FreeLibrary(module);
    return 0;
}
