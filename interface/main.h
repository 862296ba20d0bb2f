// main.h - the start-up of NoxaVeltUI: its resource module and the single running copy.
#pragma once

#include "platform.h"

#define TITLE_CHARS 20

// The program's own module on a French (France) device, else "english.dll" when it loads.
HMODULE selectResourceModule(HINSTANCE instance);

// S_OK as the first copy (the named mutex is then held for the process's life) or when another
// copy was found and brought to the front (`found` = 1); E_FAIL when the mutex cannot be had or
// the copy holding it shows no window within five attempts.
HRESULT ensureSingleInstance(LPCWSTR className, LPCWSTR title, int* found);
