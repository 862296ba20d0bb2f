// shell.cpp - stand-ins on desktop Win32 for the Pocket PC shell services: the soft-key menu bar, the window search's forward flag, and the start-up's common controls.
#include "platform.h"

#include <memory>
#include <vector>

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
#define BAR_CONTROL_ID 0x7FFF
#define FIRST_BUTTON_ID 100

const WCHAR barClass[] = L"NoxaVeltSoftKeyBar";

// What a bar window keeps: its owner window, the menu its pop-ups come from, and per soft key
// the command it sends or the pop-up it opens.
struct SoftKey {
    WORD command;
    HMENU popup;
    HWND button;
};
struct Bar {
    HWND owner;
    HMENU menu;
    std::vector<SoftKey> keys;
};

Bar* barOf(HWND window) {
    return reinterpret_cast<Bar*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void pressKey(HWND window, Bar* bar, size_t index) {
    const SoftKey& key = bar->keys[index];
    if (!key.popup) {
        SendMessageW(bar->owner, WM_COMMAND, MAKEWPARAM(key.command, 0), 0);
        return;
    }
    // The pop-up opens above its key, against the key's right edge, as on the handheld.
    RECT place;
    GetWindowRect(key.button, &place);
    UINT chosen = (UINT)TrackPopupMenuEx(
        key.popup, TPM_RIGHTALIGN | TPM_BOTTOMALIGN | TPM_RETURNCMD | TPM_NONOTIFY, place.right,
        place.top, window, NULL);
    if (chosen != 0) {
        SendMessageW(bar->owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    }
}

// The handheld has one soft-key bar along the screen's bottom, the front window's: a newer bar
// hides the one before it until it goes, as the settings dialog's covers the loading window's.
std::vector<HWND> shownBars;

void showBarOnTop(HWND window) {
    if (!shownBars.empty()) {
        ShowWindow(shownBars.back(), SW_HIDE);
    }
    shownBars.push_back(window);
}

void forgetBar(HWND window) {
    bool onTop = !shownBars.empty() && shownBars.back() == window;
    std::erase(shownBars, window);
    if (onTop && !shownBars.empty()) {
        ShowWindow(shownBars.back(), SW_SHOWNA);
    }
}

LRESULT CALLBACK barProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Bar* bar = barOf(window);
    switch (message) {
    case WM_DESTROY:
        forgetBar(window);
        break;
    case WM_COMMAND:
        if (bar && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) >= FIRST_BUTTON_ID &&
            LOWORD(wParam) < FIRST_BUTTON_ID + bar->keys.size()) {
            pressKey(window, bar, LOWORD(wParam) - FIRST_BUTTON_ID);
            return 0;
        }
        break;
    case WM_NCDESTROY:
        if (bar) {
            if (bar->menu) {
                DestroyMenu(bar->menu);
            }
            delete bar;
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool registerBarClass(HINSTANCE instance) {
    WNDCLASSW windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = barProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(NULL, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = barClass;
    return RegisterClassW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Reads the menu-bar resource into `buttons`; false when it is missing or cut short.
bool readBarData(HINSTANCE module, UINT id, WORD& menuId, std::vector<BarButton>& buttons) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_RCDATA);
    if (!found) {
        return false;
    }
    const WORD* words = static_cast<const WORD*>(LockResource(LoadResource(module, found)));
    DWORD size = SizeofResource(module, found);
    if (!words || size < 2 * sizeof(WORD)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    menuId = words[0];
    WORD count = words[1];
    if (size < 2 * sizeof(WORD) + count * sizeof(BarButton)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    buttons.resize(count);
    memcpy(buttons.data(), words + 2, count * sizeof(BarButton));
    return true;
}

} // namespace

// The desktop has no shell bar below the screen: the stand-in is a child window along the
// bottom of the parent, which grows by the bar's height so that its client area keeps the size
// it was laid out for. Each soft key is a push button with the key's string; a key with a
// sub-menu opens that pop-up of the menu, and each command reaches the parent as WM_COMMAND with
// the command number and notification 0, as from the handheld's bar.
BOOL SHCreateMenuBar(SHMENUBARINFO* info) {
    if (!info || info->cbSize < sizeof(SHMENUBARINFO) || !IsWindow(info->hwndParent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HINSTANCE module = info->hInstRes;
    WORD menuId = 0;
    std::vector<BarButton> buttons;
    if (!readBarData(module, info->nToolBarId, menuId, buttons)) {
        return FALSE;
    }
    auto bar = std::make_unique<Bar>();
    bar->owner = info->hwndParent;
    bar->menu = NULL;
    if (menuId != 0) {
        bar->menu = LoadMenuW(module, MAKEINTRESOURCEW(menuId));
        if (!bar->menu) {
            return FALSE;
        }
    }
    std::vector<std::vector<WCHAR>> texts;
    for (const BarButton& button : buttons) {
        std::vector<WCHAR> text(BUTTON_TEXT_CHARS, 0);
        HMENU popup = NULL;
        if (button.subMenu != NO_SUB_MENU) {
            popup = bar->menu ? GetSubMenu(bar->menu, button.subMenu) : NULL;
        }
        if (LoadStringW(module, button.string, text.data(), BUTTON_TEXT_CHARS) == 0 ||
            (button.subMenu != NO_SUB_MENU && !popup)) {
            if (bar->menu) {
                DestroyMenu(bar->menu);
            }
            return FALSE;
        }
        bar->keys.push_back({button.command, popup, NULL});
        texts.push_back(text);
    }

    HINSTANCE instance = GetModuleHandleW(NULL);
    if (!registerBarClass(instance)) {
        if (bar->menu) {
            DestroyMenu(bar->menu);
        }
        return FALSE;
    }
    HWND parent = info->hwndParent;
    RECT client;
    RECT frame;
    GetClientRect(parent, &client);
    GetWindowRect(parent, &frame);
    int height = GetSystemMetrics(SM_CYMENU) + 6;
    int width = client.right - client.left;
    HWND window =
        CreateWindowExW(0, barClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, client.bottom,
                        width, height, parent, (HMENU)(UINT_PTR)BAR_CONTROL_ID, instance, NULL);
    if (!window) {
        if (bar->menu) {
            DestroyMenu(bar->menu);
        }
        return FALSE;
    }
    Bar* kept = bar.release();
    SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)kept);
    HFONT font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    int count = (int)kept->keys.size();
    for (int i = 0; i < count; ++i) {
        int left = width * i / count;
        int right = width * (i + 1) / count;
        HWND button =
            CreateWindowExW(0, L"BUTTON", texts[i].data(), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                            left + 1, 2, right - left - 2, height - 4, window,
                            (HMENU)(UINT_PTR)(FIRST_BUTTON_ID + i), instance, NULL);
        SendMessageW(button, WM_SETFONT, (WPARAM)font, FALSE);
        kept->keys[i].button = button;
        if (!(buttons[i].state & TBSTATE_ENABLED)) {
            EnableWindow(button, FALSE);
        }
    }
    SetWindowPos(parent, NULL, 0, 0, frame.right - frame.left, frame.bottom - frame.top + height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    showBarOnTop(window);
    info->hwndMB = window;
    return TRUE;
}

// ---- Spin boxes --------------------------------------------------------------------------------

namespace {

const WCHAR originalProcProperty[] = L"NoxaVeltUpDownProc";

// The handheld pairs an up-down with the list box before it into a spin box: an arrow moves the
// list's selection by one entry (wrapping round with UDS_WRAP) and the list tells its parent
// LBN_SELCHANGE, as for a tap. The desktop's up-down only counts in its own range (100 down to 0
// unless set) and notifies with WM_NOTIFY and WM_HSCROLL, so its arrows are taken over here
// whenever its buddy is a list box.
HWND listBuddy(HWND upDown) {
    HWND list = (HWND)SendMessageW(upDown, UDM_GETBUDDY, 0, 0);
    WCHAR kind[16];
    memset(kind, 0, sizeof kind);
    if (!list || GetClassNameW(list, kind, 16) == 0 || lstrcmpiW(kind, L"ListBox") != 0) {
        return NULL;
    }
    return list;
}

void spinList(HWND upDown, HWND list, LPARAM point) {
    LONG style = GetWindowLongW(upDown, GWL_STYLE);
    RECT client;
    GetClientRect(upDown, &client);
    int x = (short)LOWORD(point);
    int y = (short)HIWORD(point);
    bool up = (style & UDS_HORZ) ? x >= client.right / 2 : y < client.bottom / 2;
    int count = (int)SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (count <= 0) {
        return;
    }
    int current = (int)SendMessageW(list, LB_GETCURSEL, 0, 0);
    int next = current < 0 ? (up ? 0 : count - 1) : current + (up ? 1 : -1);
    if (next < 0 || next >= count) {
        if (!(style & UDS_WRAP)) {
            return;
        }
        next = next < 0 ? count - 1 : 0;
    }
    SetFocus(list);
    SendMessageW(list, LB_SETCURSEL, (WPARAM)next, 0);
    if (GetWindowLongW(list, GWL_STYLE) & LBS_NOTIFY) {
        SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE),
                     (LPARAM)list);
    }
}

LRESULT CALLBACK spinBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC original = (WNDPROC)GetPropW(window, originalProcProperty);
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_LBUTTONUP) {
        if (HWND list = listBuddy(window)) {
            if (message != WM_LBUTTONUP) {
                spinList(window, list, lParam);
            }
            return 0;
        }
    }
    if (message == WM_NCDESTROY) {
        RemovePropW(window, originalProcProperty);
        SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)original);
    }
    return original ? CallWindowProcW(original, window, message, wParam, lParam)
                    : DefWindowProcW(window, message, wParam, lParam);
}

// A spin box's list shows one entry: on the handheld the list of a list-and-up-down pair is one
// row high. The desktop's list box keeps its font's row height and, without integral height,
// shows half of the next entry below; a list shorter than two rows gets one row of its height.
const WCHAR listProcProperty[] = L"NoxaVeltListProc";

void fitOneRow(HWND list) {
    if (!(GetWindowLongW(list, GWL_STYLE) & LBS_NOINTEGRALHEIGHT)) {
        return;
    }
    RECT client;
    GetClientRect(list, &client);
    LRESULT row = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
    if (row > 0 && client.bottom > row && client.bottom < 2 * row) {
        SendMessageW(list, LB_SETITEMHEIGHT, 0, MAKELPARAM(client.bottom, 0));
    }
}

LRESULT CALLBACK oneRowListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC original = (WNDPROC)GetPropW(window, listProcProperty);
    LRESULT result = original ? CallWindowProcW(original, window, message, wParam, lParam)
                              : DefWindowProcW(window, message, wParam, lParam);
    // A new font (the dialog's, set after creation) gives the rows the font's height again.
    if ((message == WM_CREATE && result == 0) || message == WM_SETFONT) {
        fitOneRow(window);
    }
    if (message == WM_NCDESTROY) {
        RemovePropW(window, listProcProperty);
        SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)original);
    }
    return result;
}

void subclass(HWND window, WNDPROC proc, LPCWSTR property) {
    LONG_PTR original = SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)proc);
    SetPropW(window, property, (HANDLE)original);
}

// Every up-down of this thread gets the spin-box arrows, and every list box its row height,
// from its creation on.
LRESULT CALLBACK creationHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        HWND window = (HWND)wParam;
        WCHAR kind[32];
        memset(kind, 0, sizeof kind);
        if (GetClassNameW(window, kind, 32) && lstrcmpiW(kind, UPDOWN_CLASSW) == 0) {
            subclass(window, spinBoxProc, originalProcProperty);
        } else if (lstrcmpiW(kind, L"ListBox") == 0) {
            subclass(window, oneRowListProc, listProcProperty);
        }
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

} // namespace

namespace {

// What the handheld has loaded before a program with windows starts: the common controls (the
// up-down of the spin boxes) and their spin-box behaviour. Runs before the program's entry, in
// every program that links the shell; a windowless program links none of it.
bool startUp() {
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_UPDOWN_CLASS;
    InitCommonControlsEx(&controls);
    SetWindowsHookExW(WH_CBT, creationHook, NULL, GetCurrentThreadId());
    return true;
}

const bool started = startUp();

} // namespace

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
