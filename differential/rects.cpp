// rects.cpp - on Win32: prints the rectangle of every window NoxaVeltUI shows (its dialog's controls, the open pop-up menu, a message box), as the pixel comparison reads them.
//
// Run beside NoxaVeltUI.exe in the same desktop: it finds the program's windows by their classes,
// waits at most a few seconds for the dialog, and prints one line per window:
//
//     SCOPE CLASS ID "TEXT" LEFT TOP RIGHT BOTTOM
//
// SCOPE is `dialog` (the settings dialog's controls, in its client coordinates; its first line is
// the dialog's client area itself, without the desktop's stand-in soft-key bar), `menu` (the open
// pop-up and each of its entries as class `item`, relative to the top-right corner of the soft key
// that opened it) or `box` (a message box's controls, in its client coordinates; its first line is
// its client area). Lines of scope `screen` say where each client area lies on the screen, to
// locate it in a screenshot; they differ by design between devices. Texts are UTF-8 with `\n` for
// a line break and `\"` for a quote.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

#define BAR_CONTROL_ID 0x7FFF   // the desktop's stand-in soft-key bar (platform/win32/shell.cpp)
#define MENU_GET_HMENU 0x01E1   // MN_GETHMENU, sent to a pop-up menu's window
#define WAIT_STEPS 100
#define WAIT_STEP_MS 100

std::string utf8(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c == L'\n') {
            out += "\\n";
        } else if (c == L'\r') {
            continue;
        } else if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            char bytes[8];
            int n = WideCharToMultiByte(CP_UTF8, 0, &c, 1, bytes, sizeof bytes, NULL, NULL);
            out.append(bytes, n > 0 ? n : 0);
        }
    }
    return out;
}

std::wstring classOf(HWND window) {
    wchar_t name[64] = {0};
    GetClassNameW(window, name, 64);
    return name;
}

// A window's text through WM_GETTEXT, which another process's controls answer too (an edit
// control's text is its own, not the title the window manager keeps).
// A picture static's text is its picture's resource number, printed as "#NUMBER".
std::wstring textOf(HWND window) {
    wchar_t text[512] = {0};
    DWORD_PTR length = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 512, (LPARAM)text, SMTO_ABORTIFHUNG, 1000, &length);
    if (text[0] == 0xFFFF) {
        return L"#" + std::to_wstring((unsigned)text[1]);
    }
    return text;
}

void print(const char* scope, const std::wstring& kind, int id, const std::wstring& text,
           const RECT& rect) {
    std::printf("%s %s %d \"%s\" %ld %ld %ld %ld\n", scope, utf8(kind).c_str(), id,
                utf8(text).c_str(), rect.left, rect.top, rect.right, rect.bottom);
}

// `rect` (screen coordinates) in `window`'s client coordinates.
RECT inClient(HWND window, RECT rect) {
    MapWindowPoints(NULL, window, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

RECT clientOnScreen(HWND window, int height) {
    RECT client;
    GetClientRect(window, &client);
    client.bottom = height;
    MapWindowPoints(window, NULL, reinterpret_cast<POINT*>(&client), 2);
    return client;
}

struct Found {
    HWND dialog = NULL;
    HWND box = NULL;
    HWND menu = NULL;
};

BOOL CALLBACK topLevel(HWND window, LPARAM context) {
    Found& found = *reinterpret_cast<Found*>(context);
    if (!IsWindowVisible(window)) {
        return TRUE;
    }
    std::wstring kind = classOf(window);
    HWND owner = GetWindow(window, GW_OWNER);
    if (kind == L"#32768") {
        found.menu = window;
    } else if (kind == L"#32770" && owner && classOf(owner) == L"NoxaVelt") {
        found.dialog = window;
    } else if (kind == L"#32770") {
        found.box = window; // owned by the dialog; told apart below
    }
    return TRUE;
}

Found find() {
    Found found;
    EnumWindows(topLevel, reinterpret_cast<LPARAM>(&found));
    if (found.box && GetWindow(found.box, GW_OWNER) != found.dialog) {
        found.box = NULL;
    }
    return found;
}

std::vector<HWND> childrenOf(HWND window) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

void printControls(const char* scope, HWND window, int height) {
    RECT client;
    GetClientRect(window, &client);
    client.bottom = height;
    print(scope, classOf(window), 0, textOf(window), client);
    for (HWND child : childrenOf(window)) {
        if (!IsWindowVisible(child) || GetDlgCtrlID(child) == BAR_CONTROL_ID) {
            continue;
        }
        RECT rect;
        GetWindowRect(child, &rect);
        print(scope, classOf(child), GetDlgCtrlID(child), textOf(child), inClient(window, rect));
    }
}

// The dialog's height without the stand-in bar the desktop adds along its bottom.
int dialogHeight(HWND dialog) {
    RECT client;
    GetClientRect(dialog, &client);
    HWND bar = GetDlgItem(dialog, BAR_CONTROL_ID);
    if (bar && IsWindowVisible(bar)) {
        RECT rect;
        GetWindowRect(bar, &rect);
        return inClient(dialog, rect).top;
    }
    return client.bottom;
}

// The soft key whose pop-up is open: the bar's button whose top-right corner is nearest the
// pop-up's bottom-right corner (the pop-up opens above its key, against the key's right edge).
bool openingKey(HWND dialog, const RECT& popup, RECT& key) {
    HWND bar = GetDlgItem(dialog, BAR_CONTROL_ID);
    if (!bar) {
        return false;
    }
    long best = -1;
    for (HWND button : childrenOf(bar)) {
        RECT rect;
        GetWindowRect(button, &rect);
        long distance = labs(rect.right - popup.right) + labs(rect.top - popup.bottom);
        if (best < 0 || distance < best) {
            best = distance;
            key = rect;
        }
    }
    return best >= 0;
}

RECT fromKey(RECT rect, const RECT& key) {
    OffsetRect(&rect, -key.right, -key.top);
    return rect;
}

// The entries' rectangles, read inside NoxaVeltUI by the hook of rects_hook.cpp (a pop-up's menu
// cannot be read from another process): "ID LEFT TOP RIGHT BOTTOM TEXT" lines, screen coordinates.
std::wstring entries;

LRESULT CALLBACK askerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        const COPYDATASTRUCT* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        entries.assign(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool readEntries(HWND popup) {
    HMODULE module = LoadLibraryW(L"noxavelt_rects_hook.dll");
    HOOKPROC hook = module ? (HOOKPROC)(void*)GetProcAddress(module, "noxaRectsHook") : NULL;
    if (!hook) {
        return false;
    }
    WNDCLASSW windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = askerProc;
    windowClass.hInstance = GetModuleHandleW(NULL);
    windowClass.lpszClassName = L"NoxaVeltRectsAsker";
    RegisterClassW(&windowClass);
    HWND asker = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 NULL, windowClass.hInstance, NULL);
    HHOOK installed =
        SetWindowsHookExW(WH_CALLWNDPROC, hook, module, GetWindowThreadProcessId(popup, NULL));
    if (!asker || !installed) {
        return false;
    }
    DWORD_PTR result = 0;
    SendMessageTimeoutW(popup, RegisterWindowMessageW(L"NoxaVeltRects"), (WPARAM)asker, 0,
                        SMTO_ABORTIFHUNG, 3000, &result);
    UnhookWindowsHookEx(installed);
    DestroyWindow(asker);
    return !entries.empty();
}

void printMenu(HWND dialog, HWND popup) {
    RECT frame;
    GetWindowRect(popup, &frame);
    RECT key = {0, 0, 0, 0};
    if (!openingKey(dialog, frame, key)) {
        key = frame;
        key.top = frame.bottom;
        key.left = key.right;
    }
    print("menu", L"#32768", 0, L"", fromKey(frame, key));
    if (!readEntries(popup)) {
        std::printf("menu entries unreadable\n");
        return;
    }
    size_t start = 0;
    while (start < entries.size()) {
        size_t end = entries.find(L'\n', start);
        if (end == std::wstring::npos) {
            end = entries.size();
        }
        std::wstring line = entries.substr(start, end - start);
        start = end + 1;
        int id = 0;
        RECT rect;
        int used = 0;
        if (swscanf(line.c_str(), L"%d %ld %ld %ld %ld %n", &id, &rect.left, &rect.top,
                    &rect.right, &rect.bottom, &used) >= 5) {
            print("menu", L"item", id, line.substr((size_t)used), fromKey(rect, key));
        }
    }
}

} // namespace

int main() {
    Found found;
    for (int step = 0; step < WAIT_STEPS; ++step) {
        found = find();
        if (found.dialog) {
            break;
        }
        Sleep(WAIT_STEP_MS);
    }
    if (!found.dialog) {
        std::printf("dialog missing\n");
        return 1;
    }
    int height = dialogHeight(found.dialog);
    print("screen", L"dialog", 0, L"", clientOnScreen(found.dialog, height));
    printControls("dialog", found.dialog, height);
    if (found.menu) {
        printMenu(found.dialog, found.menu);
    }
    if (found.box) {
        RECT client;
        GetClientRect(found.box, &client);
        print("screen", L"box", 0, L"", clientOnScreen(found.box, client.bottom));
        printControls("box", found.box, client.bottom);
    }
    return 0;
}
