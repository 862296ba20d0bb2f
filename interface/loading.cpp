// loading.cpp - the loading window: an "OK" soft key and "Chargement de NoxaVELT" on white.
#include "loading.h"

#include "resource.h"
#include "settings.h"

WCHAR loadingText[LOADING_TEXT_CHARS];

LRESULT CALLBACK mainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        if (!createSoftKeys(window, IDR_LOADING_BAR)) {
            return -1; // creation refused
        }
        memset(loadingText, 0, sizeof loadingText);
        if (LoadStringW(resourceModule, IDS_LOADING, loadingText, LOADING_TEXT_CHARS) == 0) {
            return -1;
        }
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        RECT client;
        memset(&paint, 0, sizeof paint);
        memset(&client, 0, sizeof client);
        HDC dc = BeginPaint(window, &paint);
        GetClientRect(window, &client);
        DrawTextW(dc, loadingText, -1, &client, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
        EndPaint(window, &paint);
        return 1;
    }
    case WM_COMMAND:
        // Only the "OK" soft key itself: IDOK with notification code 0.
        if (wParam == IDOK) {
            DestroyWindow(window);
            return 1;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_DESTROY:
        PostQuitMessage(0);
        return 1;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
