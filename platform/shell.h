// shell.h - the Pocket PC shell's soft-key menu bar (AYGSHELL), the same on every build.
//
// The shell builds the bar from a menu-bar resource (RT_RCDATA: menu number, button count, then
// per button seven 16-bit words: image, command, state, style, string number, 0, sub-menu index)
// and the menu of that number. SHCreateMenuBar answers nonzero on success.
#pragma once

typedef struct tagSHMENUBARINFO {
    DWORD cbSize;
    HWND hwndParent;
    DWORD dwFlags;
    UINT nToolBarId;
    HINSTANCE hInstRes;
    int nBmpId;
    int cBmpImages;
    HWND hwndMB;
    COLORREF clrBk;
} SHMENUBARINFO, *PSHMENUBARINFO;

BOOL SHCreateMenuBar(SHMENUBARINFO* info);
