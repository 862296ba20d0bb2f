// menubar.cpp - fuzz target: the shell's menu-bar data (RT_RCDATA) as SHCreateMenuBar reads it.
//
// Input: the data, resource 105 of a module that also holds the program's menu 105 and strings.
#include "bar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string rest = fuzzing::programResource(4, 105) + fuzzing::programResource(6, 7) +
                                    fuzzing::programResource(6, 2501);
    HMODULE module = fuzzing::image(fuzzing::marker() + rest + fuzzing::entry(10, 105, data, size));
    if (module) {
        fuzzing::runMenuBar(module, 105);
        FreeLibrary(module);
    }
    return 0;
}
