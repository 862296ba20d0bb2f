// entry.cpp - the run-time start-up on Win32: the wide-character entry hands its values to the program's WinMain.
#include "platform.h"

extern "C" int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine,
                               int showCommand) {
    return WinMain(instance, previous, commandLine, showCommand);
}
