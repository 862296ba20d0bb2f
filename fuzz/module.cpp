// module.cpp - fuzz target: a satellite module file as LoadLibraryW reads it.
//
// Input: the file, loaded from the device's \Windows folder. A file that does not hold together
// is refused with ERROR_BAD_EXE_FORMAT; from one that loads every string reads safely.
#include "fuzz_device.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::FuzzDevice device;
    static const bool folder = (device->makeFolder("\\Windows"), true);
    (void)folder;
    device->writeFile("\\Windows\\fuzz.dll", std::string(reinterpret_cast<const char*>(data), size));
    SetLastError(0);
    HMODULE module = LoadLibraryW(u"\\Windows\\fuzz.dll");
    if (!module) {
        DWORD error = GetLastError();
        if (error != ERROR_BAD_EXE_FORMAT) {
            std::abort();
        }
        return 0;
    }
    WCHAR buffer[64];
    for (UINT id : {102u, 103u, 104u, 40003u, 40006u, 40007u, 40008u, 40009u, 40010u}) {
        LoadStringW(module, id, buffer, 64);
    }
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(5))) {
        auto bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
        volatile BYTE sink = 0;
        for (DWORD i = 0, n = SizeofResource(module, found); i < n; ++i) {
            sink = bytes[i];
        }
        (void)sink;
    }
    FreeLibrary(module);
    return 0;
}
