// emulated.cpp - the launcher's exec of a device program, through an emulator when POCKETPC_EMULATOR names one.
#include "emulated.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace host {

void execProgram(const char* path, const char* name) {
    const char* emulator = std::getenv("POCKETPC_EMULATOR");
    if (!emulator || !*emulator) {
        ::execl(path, name, static_cast<char*>(nullptr));
        return;
    }
    // The words in a copy of the setting; one too many for the buffers fails the exec.
    char line[4096];
    char* argv[64];
    size_t length = std::strlen(emulator);
    if (length >= sizeof line) {
        return;
    }
    std::memcpy(line, emulator, length + 1);
    size_t count = 0;
    for (char* word = std::strtok(line, " "); word; word = std::strtok(nullptr, " ")) {
        if (count + 2 >= sizeof argv / sizeof argv[0]) {
            return;
        }
        argv[count++] = word;
    }
    if (count == 0) {
        ::execl(path, name, static_cast<char*>(nullptr));
        return;
    }
    argv[count++] = const_cast<char*>(path);
    argv[count] = nullptr;
    ::execvp(argv[0], argv);
}

} // namespace host
