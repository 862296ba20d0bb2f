// rects_hook.cpp - on Win32: the hook noxavelt_rects puts into NoxaVeltUI's thread to read the open pop-up menu's entries, which another process cannot read.
//
// The helper installs noxaRectsHook as a WH_CALLWNDPROC hook on the thread that owns the pop-up
// and sends the pop-up its registered message with the helper's window; the system loads this
// module into NoxaVeltUI for it. The hook answers with WM_COPYDATA: one line per entry, "ID LEFT
// TOP RIGHT BOTTOM TEXT" in screen coordinates, UTF-16.
#include <windows.h>

#include <cwchar>

#define MENU_GET_HMENU 0x01E1 // MN_GETHMENU
#define ANSWER_CHARS 4096
#define ENTRY_CHARS 128

namespace {

void answer(HWND popup, HWND asker) {
    static wchar_t text[ANSWER_CHARS];
    size_t used = 0;
    text[0] = 0;
    HMENU menu = (HMENU)SendMessageW(popup, MENU_GET_HMENU, 0, 0);
    int count = menu ? GetMenuItemCount(menu) : 0;
    for (int i = 0; i < count && used < ANSWER_CHARS; ++i) {
        RECT rect;
        wchar_t entry[ENTRY_CHARS] = {0};
        if (!GetMenuItemRect(NULL, menu, i, &rect)) {
            continue;
        }
        GetMenuStringW(menu, i, entry, ENTRY_CHARS, MF_BYPOSITION);
        int n = swprintf(text + used, ANSWER_CHARS - used, L"%d %ld %ld %ld %ld %ls\n",
                         (int)GetMenuItemID(menu, i), rect.left, rect.top, rect.right, rect.bottom,
                         entry);
        if (n < 0) {
            break;
        }
        used += (size_t)n;
    }
    COPYDATASTRUCT data;
    data.dwData = 0;
    data.cbData = (DWORD)(used * sizeof(wchar_t));
    data.lpData = text;
    DWORD_PTR result = 0;
    SendMessageTimeoutW(asker, WM_COPYDATA, (WPARAM)popup, (LPARAM)&data, SMTO_ABORTIFHUNG, 2000,
                        &result);
}

} // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK noxaRectsHook(int code, WPARAM wParam,
                                                                LPARAM lParam) {
    static const UINT asked = RegisterWindowMessageW(L"NoxaVeltRects");
    if (code == HC_ACTION) {
        const CWPSTRUCT* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (message->message == asked) {
            answer(message->hwnd, (HWND)message->wParam);
        }
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}
