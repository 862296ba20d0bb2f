// main.cpp - NoxaVeltUI's entry: one copy, the loading window, the clock and the settings dialog.
#include "main.h"

#include "config.h"
#include "loading.h"
#include "resource.h"
#include "settings.h"

#define FRENCH_FRANCE 0x040C
#define INSTANCE_ATTEMPTS 5
#define INSTANCE_LOOK_PAUSE_MS 500
#define CLOCK_PERIOD_MS 1000

// Both the window class and the mutex name; the same in every language.
static const WCHAR programClass[] = TEXT("NoxaVelt");

HMODULE selectResourceModule(HINSTANCE instance) {
    if (GetUserDefaultUILanguage() == FRENCH_FRANCE) {
        return instance;
    }
    HMODULE english = LoadLibraryW(TEXT("english.dll"));
    // Without the satellite the program's own French resources still give a working program.
    return english != NULL ? english : instance;
}

HRESULT ensureSingleInstance(LPCWSTR className, LPCWSTR title, int* found) {
    *found = 0;
    for (int attempt = 0; attempt < INSTANCE_ATTEMPTS; ++attempt) {
        SetLastError(ERROR_SUCCESS);
        HANDLE mutex = CreateMutexW(NULL, FALSE, className);
        if (mutex == NULL) {
            return E_FAIL;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return S_OK; // the first copy: the handle stays open until the process ends
        }
        CloseHandle(mutex);
        HWND other = FindWindowW(className, title);
        if (other == NULL) {
            Sleep(INSTANCE_LOOK_PAUSE_MS);
            other = FindWindowW(className, title);
        }
        if (other != NULL) {
            // The lowest bit brings forward the windows it owns too (the settings dialog).
            SetForegroundWindow((HWND)((ULONG_PTR)other | 1));
            *found = 1;
            return S_OK;
        }
    }
    return E_FAIL;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand) {
    (void)previous;
    (void)commandLine;

    resourceModule = selectResourceModule(instance);
    memset(activeText, 0, sizeof activeText);
    memset(inactiveText, 0, sizeof inactiveText);
    LoadStringW(resourceModule, IDS_ACTIVE, activeText, STATE_TEXT_CHARS);
    LoadStringW(resourceModule, IDS_INACTIVE, inactiveText, STATE_TEXT_CHARS);

    WCHAR title[TITLE_CHARS];
    memset(title, 0, sizeof title);
    if (LoadStringW(resourceModule, IDS_TITLE, title, TITLE_CHARS) == 0) {
        return 0;
    }

    int found = 0;
    HRESULT status = ensureSingleInstance(programClass, title, &found);
    if (FAILED(status) || found != 0) {
        return 0;
    }

    WNDCLASSW windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = mainWndProc;
    windowClass.hInstance = resourceModule;
    windowClass.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    windowClass.lpszClassName = programClass;
    if (RegisterClassW(&windowClass) == 0) {
        return 0;
    }

    HWND window =
        CreateWindowExW(0, programClass, title, WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, resourceModule, NULL);
    if (window == NULL) {
        return 0;
    }
    ShowWindow(window, showCommand);
    UpdateWindow(window);

    ConfigIndex = locateConfig(interfaceConfigPaths, INTERFACE_PROBE_SHARE);
    SetTimer(NULL, 0, CLOCK_PERIOD_MS, clockTick);

    // Without its template the dialog cannot run: the program then closes as after "Quitter".
    HRSRC resource = FindResourceW(resourceModule, MAKEINTRESOURCEW(IDD_SETTINGS), RT_DIALOG);
    HGLOBAL data = resource != NULL ? LoadResource(resourceModule, resource) : NULL;
    LPCDLGTEMPLATEW dialogTemplate = data != NULL ? (LPCDLGTEMPLATEW)LockResource(data) : NULL;
    if (dialogTemplate != NULL) {
        DialogBoxIndirectParamW(resourceModule, dialogTemplate, window, settingsDialogProc, 0);
    }

    DestroyWindow(window);

    MSG msg;
    memset(&msg, 0, sizeof msg);
    while (GetMessageW(&msg, NULL, 0, 0) != 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return (int)msg.wParam;
}
