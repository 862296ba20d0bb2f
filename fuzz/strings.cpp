// strings.cpp - fuzz target: a string-table block (RT_STRING) as LoadStringW reads it.
//
// Input: block 1 (strings 0 to 15); each is loaded into buffers of several sizes, and as the
// read-only pointer a zero-sized buffer asks for.
#include "image.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HMODULE module = fuzzing::image(fuzzing::marker() + fuzzing::entry(6, 1, data, size));
    if (!module) {
        return 0;
    }
    for (UINT id = 0; id < 17; ++id) {
        for (int bufferMax : {1, 2, 10, 300}) {
            WCHAR buffer[300];
            int copied = LoadStringW(module, id, buffer, bufferMax);
            if (copied < 0 || copied >= bufferMax || buffer[copied] != 0) {
                std::abort();
            }
        }
        const WCHAR* direct = nullptr;
        int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&direct), 0);
        volatile WCHAR sink = 0;
        for (int i = 0; i < length; ++i) {
            sink = direct[i]; // the text lies within the module's data
        }
        (void)sink;
    }
    FreeLibrary(module);
    return 0;
}
