// loading.h - the loading window: the dialog's owner and the target of the single-copy search.
#pragma once

#include "platform.h"

#define LOADING_TEXT_CHARS 30

extern WCHAR loadingText[LOADING_TEXT_CHARS]; // painted in the middle of the window

LRESULT CALLBACK mainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
