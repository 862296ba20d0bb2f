// shell.cpp - stand-ins on desktop Win32 for the Pocket PC shell services: the soft-key menu bar and the window search's forward flag.
#include "platform.h"

#undef SetForegroundWindow

namespace {

// One button of a menu-bar resource: seven 16-bit words.
struct BarButton {
    WORD image;
    WORD command;
    WORD state;
    WORD style;
    WORD string;
    WORD reserved;
    WORD subMenu;
};
static_assert(sizeof(BarButton) == 14, "menu-bar buttons are seven words");

#define NO_SUB_MENU 0xFFFF
#define BUTTON_TEXT_CHARS 64

// Removes the pop-up `popup` from `menu` without destroying it.
void detachPopup(HMENU menu, HMENU popup) {
    int count = GetMenuItemCount(menu);
    for (int position = 0; position < count; ++position) {
        if (GetSubMenu(menu, position) == popup) {
            RemoveMenu(menu, position, MF_BYPOSITION);
            return;
        }
    }
}

} // namespace

BOOL SHCreateMenuBar(SHMENUBARINFO* info) {
    if (!info || info->cbSize < sizeof(SHMENUBARINFO) || !IsWindow(info->hwndParent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HINSTANCE module = info->hInstRes;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(info->nToolBarId), RT_RCDATA);
    if (!found) {
        return FALSE;
    }
    const WORD* words = static_cast<const WORD*>(LockResource(LoadResource(module, found)));
    DWORD size = SizeofResource(module, found);
    if (!words || size < 2 * sizeof(WORD)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    WORD menuId = words[0];
    WORD count = words[1];
    if (size < 2 * sizeof(WORD) + count * sizeof(BarButton)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    BarButton buttons[16];
    if (count > sizeof buttons / sizeof buttons[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    memcpy(buttons, words + 2, count * sizeof(BarButton));

    HMENU menu = NULL;
    if (menuId != 0) {
        menu = LoadMenuW(module, MAKEINTRESOURCEW(menuId));
        if (!menu) {
            return FALSE;
        }
    }
    HMENU bar = CreateMenu();
    HMENU popups[16] = {};
    BOOL built = bar != NULL;
    for (WORD i = 0; built && i < count; ++i) {
        const BarButton& button = buttons[i];
        WCHAR text[BUTTON_TEXT_CHARS];
        memset(text, 0, sizeof text);
        if (LoadStringW(module, button.string, text, BUTTON_TEXT_CHARS) == 0) {
            built = FALSE;
            break;
        }
        UINT flags = MF_STRING | ((button.state & TBSTATE_ENABLED) ? MF_ENABLED : MF_GRAYED);
        if (button.subMenu == NO_SUB_MENU) {
            built = AppendMenuW(bar, flags, button.command, text);
        } else {
            popups[i] = menu ? GetSubMenu(menu, button.subMenu) : NULL;
            built = popups[i] && AppendMenuW(bar, flags | MF_POPUP, (UINT_PTR)popups[i], text);
        }
    }
    if (menu) {
        // The bar now owns the pop-ups it shows; the rest of the menu goes.
        for (WORD i = 0; built && i < count; ++i) {
            if (popups[i]) {
                detachPopup(menu, popups[i]);
            }
        }
        if (!built) {
            for (WORD i = 0; i < count; ++i) {
                if (popups[i] && bar) {
                    detachPopup(bar, popups[i]);
                }
            }
        }
        DestroyMenu(menu);
    }
    if (!built) {
        if (bar) {
            DestroyMenu(bar);
        }
        return FALSE;
    }

    // The handheld's bar lies below the window; here the window grows by the bar's height so
    // that its client area keeps the size it was laid out for.
    HWND parent = info->hwndParent;
    RECT before;
    GetClientRect(parent, &before);
    if (!SetMenu(parent, bar)) {
        DestroyMenu(bar);
        return FALSE;
    }
    RECT after;
    RECT frame;
    GetClientRect(parent, &after);
    GetWindowRect(parent, &frame);
    int grow = (before.bottom - before.top) - (after.bottom - after.top);
    if (grow > 0) {
        SetWindowPos(parent, NULL, 0, 0, frame.right - frame.left, frame.bottom - frame.top + grow,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    info->hwndMB = NULL; // the bar is the window's own menu, not a window of its own
    return TRUE;
}

void noxaStartUp() {
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_UPDOWN_CLASS;
    InitCommonControlsEx(&controls);
}

BOOL noxaSetForegroundWindow(HWND window) {
    ULONG_PTR bits = (ULONG_PTR)window;
    HWND plain = (HWND)(bits & ~(ULONG_PTR)1);
    if ((bits & 1) && IsWindow(plain)) {
        // The owner and what it owns come forward: activate its last active pop-up.
        HWND popup = GetLastActivePopup(plain);
        return SetForegroundWindow(popup ? popup : plain);
    }
    return SetForegroundWindow(window);
}
