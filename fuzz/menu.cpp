// menu.cpp - fuzz target: a menu (RT_MENU) as the shell's menu bar reads it.
//
// Input: the menu, resource 105 of a module that also holds the program's menu-bar data 105
// (which names menu 105) and strings.
#include "bar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string rest = fuzzing::programResource(10, 105) + fuzzing::programResource(6, 7) +
                                    fuzzing::programResource(6, 2501);
    HMODULE module = fuzzing::image(fuzzing::marker() + rest + fuzzing::entry(4, 105, data, size));
    if (module) {
        fuzzing::runMenuBar(module, 105);
        FreeLibrary(module);
    }
    return 0;
}
