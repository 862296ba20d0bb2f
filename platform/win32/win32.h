// win32.h - the platform header on a Win32 build: the real system headers, plus the few Pocket PC names desktop Win32 lacks.
//
// platform.h includes this file when _WIN32 is defined. Every service then is the system's own,
// called straight through; WCHAR is the 16-bit wchar_t and TEXT() gives L"" literals. What the
// handheld's shell has and the desktop has not (the soft-key menu bar) is supplied by the sources
// beside this file, under the handheld's names.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>

#include <commctrl.h> // after windows.h, whose types it uses

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

static_assert(sizeof(WCHAR) == 2, "wide texts are UTF-16 code units");

// ---------------------------------------------------------------------------------------------
// Key injection: Windows CE's flag for an injected key without its click. The desktop gives the
// same bit another meaning (KEYEVENTF_UNICODE); with a virtual-key code and no scan code it only
// makes the desktop send a VK_PACKET of character 0, which no program here reads.
#ifndef KEYEVENTF_SILENT
#define KEYEVENTF_SILENT 0x0004u
#endif

// ---------------------------------------------------------------------------------------------
// The handheld's window search brings a window's owned windows forward too when the handle
// passed has its lowest bit set. On the desktop that bit is not part of the handle: the call
// clears it and, when it was set, brings forward the window's last active pop-up (its modal
// dialog, if one is shown).
BOOL noxaSetForegroundWindow(HWND window);
#define SetForegroundWindow noxaSetForegroundWindow

// ---------------------------------------------------------------------------------------------
// Shell soft-key menu bar: desktop Win32 has no AYGSHELL; the stand-in in shell.cpp builds a bar
// along the window's bottom from the same menu-bar data and menu.
#include "../shell.h"

// ---------------------------------------------------------------------------------------------
// The program's entry. Windows CE passes the command line as a wide string, the desktop's WinMain
// an 8-bit one (and the compiler gives that name C linkage), so the program's WinMain is renamed;
// the Win32 start-up (wWinMain, entry.cpp) calls it with the same four values.
#define WinMain noxaWinMain
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
