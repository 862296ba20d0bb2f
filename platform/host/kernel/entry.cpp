// entry.cpp - the run-time start-up of a program on the simulated device: main() calls WinMain.
#include "device.h"

#include <string>

int main(int argc, char** argv) {
    host::startProcess(argc > 0 ? argv[0] : nullptr);
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        line += argv[i];
    }
    std::u16string commandLine = host::widen(line);
    return WinMain(host::programInstance(), nullptr, commandLine.data(), SW_SHOW);
}
