// manager.cpp - placeholder
#include "platform.h"
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) { return 0; }
