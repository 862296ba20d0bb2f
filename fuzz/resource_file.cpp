// resource_file.cpp - fuzz target: a compiled resource file (.res) as a module's resources.
//
// Input: the whole file. A file that does not hold together is refused; from one that does every
// resource reads within its data.
#include "image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HMODULE module = host::openResourceImage(data, size);
    if (!module) {
        return 0;
    }
    WCHAR buffer[64];
    for (UINT id : {0u, 15u, 102u, 103u, 104u, 40003u, 40006u, 40007u, 40008u, 40009u, 40010u}) {
        LoadStringW(module, id, buffer, 64);
    }
    volatile BYTE sink = 0;
    for (WORD type : {2, 3, 4, 5, 6, 10, 14}) {
        for (WORD name : {1, 7, 101, 105, 107, 108, 109, 111, 2501}) {
            HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(name), MAKEINTRESOURCEW(type));
            if (!found) {
                continue;
            }
            auto bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
            for (DWORD i = 0, n = SizeofResource(module, found); i < n; ++i) {
                sink = bytes[i];
            }
        }
    }
    (void)sink;
    FreeLibrary(module);
    return 0;
}
