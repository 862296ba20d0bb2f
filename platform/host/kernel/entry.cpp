// entry.cpp - the run-time start-up of a program on the simulated device: main() calls WinMain.
#include "device.h"

#include <cstdio>

int main(int argc, char** argv) {
    host::dropSuperuserOverride();
    host::startProcess(argc > 0 ? argv[0] : nullptr);
    // The command line: the arguments after the program's name, joined by spaces.
    size_t bytes = 1;
    for (int i = 1; i < argc; ++i) {
        bytes += std::strlen(argv[i]) + 1;
    }
    char* line = static_cast<char*>(std::malloc(bytes));
    char16_t* commandLine = static_cast<char16_t*>(std::malloc(bytes * sizeof(char16_t)));
    if (!line || !commandLine) {
        std::fputs("out of memory\n", stderr);
        return 1;
    }
    size_t size = 0;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line[size++] = ' ';
        }
        size_t n = std::strlen(argv[i]);
        std::memcpy(line + size, argv[i], n);
        size += n;
    }
    // UTF-8 never takes fewer bytes than UTF-16 takes units, so the text fits.
    host::widenInto(std::string_view(line, size), commandLine, bytes);
    std::free(line);
    int code = WinMain(host::programInstance(), nullptr, commandLine, SW_SHOW);
    std::free(commandLine);
    return code;
}
