// menubar.cpp - the shell's soft-key menu bar (SHCreateMenuBar) and the pop-up menus it opens.
#include "window.h"

#include "bytes.h"
#include "framebuffer.h"
#include "topbar.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// When the resource is not found, `data` and `size` keep the caller's values.
bool loadResource(HMODULE module, UINT number, LPCWSTR type, const void*& data, size_t& size) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(number), type);
    if (!found) {
        return false;
    }
    data = LockResource(LoadResource(module, found));
    size = SizeofResource(module, found);
    return data != nullptr;
}

// Pop-ups nest at most this deep; deeper nesting is damage (and would run down the stack).
constexpr int kMenuDepth = 16;

// Menu items of one level of a MENU resource, up to the item flagged MF_END.
bool parseMenuItems(ByteReader& in, std::vector<MenuItem>& items, int depth) {
    // The menu itself is depth 0, so levels 0 to 16 are read and a pop-up one level deeper fails
    // the whole menu.
    if (depth > kMenuDepth) {
        return false;
    }
    while (true) {
        WORD flags = 0;
        // Data that runs out before an item flagged MF_END fails the parse; the nested calls pass
        // that failure up.
        if (!in.u16(flags)) {
            return false;
        }
        MenuItem item;
        // MF_END only marks the last item of a level in the resource, so it is not kept in the
        // item.
        item.flags = flags & ~MF_END;
        // A pop-up entry has no id word: its text follows the flags directly, and then come its
        // own items. An ordinary entry has flags, id and text.
        if (flags & MF_POPUP) {
            if (!in.text16(item.text) || !parseMenuItems(in, item.popup, depth + 1)) {
                return false;
            }
        } else {
            WORD id = 0;
            if (!in.u16(id) || !in.text16(item.text)) {
                return false;
            }
            item.id = id;
        }
        items.push_back(std::move(item));
        // Tests the flags of this level's item. The nested call has stopped at its own MF_END, so
        // the reader now stands at the next item of this level.
        if (flags & MF_END) {
            return true;
        }
    }
}

// A standard MENU resource: a header (version 0, then the size of what follows it before the
// items) and the items.
bool parseMenu(const void* data, size_t size, std::vector<MenuItem>& items) {
    ByteReader in(data, size);
    WORD version = 0, headerSize = 0;
    if (!in.u16(version) || !in.u16(headerSize) || version != 0 || !in.skip(headerSize)) {
        return false;
    }
    return parseMenuItems(in, items, 0);
}

void closePopup(Window& bar) {
    HWND popup = bar.popup;
    bar.popup = nullptr;
    bar.popupButton = -1;
    invalidate(bar);
    if (popup) {
        DestroyWindow(popup);
    }
}

HWND commandTarget(const Window& barOrPopup) { return barOrPopup.buddy; }

// The bar: one raised key per half of the bar, the open one sunken.
void paintBar(const Window& bar) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(bar.handle, &paint);
    RECT client = paint.rcPaint;
    gdi::fillRect(dc, client, sysColour(kColourBtnFace));
    int half = client.right / 2;
    for (size_t i = 0; i < bar.buttons.size() && i < 2; ++i) {
        RECT key{static_cast<LONG>(i) * half + 2, 2, static_cast<LONG>(i + 1) * half - 2, client.bottom - 2};
        bool open = bar.popupButton == static_cast<int>(i);
        gdi::edge(dc, key, open, 2);
        gdi::setTextColour(dc, sysColour(kColourBtnText));
        DrawTextW(dc, bar.buttons[i].text.c_str(), -1, &key, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (open) {
            gdi::focusRect(dc, {key.left + 2, key.top + 2, key.right - 2, key.bottom - 2});
        }
    }
    EndPaint(bar.handle, &paint);
}

// A pop-up: white in a one-pixel grey line, one entry a row, greyed entries in grey.
void paintPopup(const Window& popup) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(popup.handle, &paint);
    RECT client = paint.rcPaint;
    gdi::fillRect(dc, client, sysColour(kColourMenu));
    gdi::frameRect(dc, client, sysColour(kColourBtnShadow));
    gdi::selectFont(dc, Face::Menu);
    for (size_t i = 0; i < popup.entries.size(); ++i) {
        const MenuItem& entry = popup.entries[i];
        RECT row = menuEntryRect(client, static_cast<int>(i));
        row.left += kMenuTextLeft;
        bool greyed = entry.flags & (MF_GRAYED | MF_DISABLED);
        gdi::setTextColour(dc, greyed ? sysColour(kColourGrayText) : sysColour(kColourMenuText));
        DrawTextW(dc, entry.text.c_str(), -1, &row, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
    EndPaint(popup.handle, &paint);
}

} // namespace

// The bar: a strip along the bottom of the screen, one soft key per half; it commands the
// window it was created for (kept in `buddy`).
LRESULT CALLBACK menuBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto bar = findWindow(window);
    if (!bar) {
        return 0;
    }
    switch (message) {
    case WM_LBUTTONUP: {
        auto target = findWindow(commandTarget(*bar));
        if (!target || !reachable(*target)) {
            return 0;
        }
        size_t index = static_cast<size_t>(pointX(lParam) >= kScreenWidth / 2 ? 1 : 0);
        int wasOpen = bar->popupButton;
        closePopup(*bar);
        if (index >= bar->buttons.size() || wasOpen == static_cast<int>(index)) {
            return 0;
        }
        const BarButton button = bar->buttons[index];
        if (!(button.state & TBSTATE_ENABLED)) {
            return 0;
        }
        if ((button.style & TBSTYLE_DROPDOWN) && button.subMenu >= 0 &&
            button.subMenu < static_cast<int>(bar->menu.size()) && (bar->menu[button.subMenu].flags & MF_POPUP)) {
            const auto& entries = bar->menu[button.subMenu].popup;
            int height = 2 * kMenuFrame + static_cast<int>(entries.size()) * kMenuRowHeight;
            int widest = 0;
            for (const MenuItem& entry : entries) {
                widest = std::max(widest, textWidth(entry.text, Face::Menu));
            }
            int width = 2 * kMenuFrame + kMenuTextLeft + widest + kMenuTextRight;
            int keyRight = static_cast<int>(index + 1) * kScreenWidth / 2;
            HWND popup = CreateWindowExW(0, kMenuPopupClass, u"", WS_POPUP, keyRight - width,
                                         kScreenHeight - kMenuBarHeight - height, width, height, bar->owner,
                                         nullptr, bar->instance, nullptr);
            if (auto p = findWindow(popup)) {
                p->entries = entries;
                p->bar = window;
                p->buddy = bar->buddy;
                bar->popup = popup;
                bar->popupButton = static_cast<int>(index);
                invalidate(*bar);
                ShowWindow(popup, SW_SHOW);
            }
            return 0;
        }
        SendMessageW(target->handle, WM_COMMAND, MAKEWPARAM(button.command, 0), 0);
        return 0;
    }
    case WM_DESTROY:
        closePopup(*bar);
        return 0;
    case WM_PAINT:
        paintBar(*bar);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// An open pop-up: one entry per row; a tap on an entry closes the pop-up and sends its command.
LRESULT CALLBACK menuPopupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto popup = findWindow(window);
    if (!popup) {
        return 0;
    }
    switch (message) {
    case WM_LBUTTONUP: {
        int row = menuEntryAt(pointY(lParam));
        HWND target = commandTarget(*popup);
        bool chosen = row >= 0 && row < static_cast<int>(popup->entries.size()) && pickable(popup->entries[row]);
        UINT command = chosen ? popup->entries[row].id : 0;
        if (row >= 0 && row < static_cast<int>(popup->entries.size()) && !chosen) {
            return 0; // a separator, a greyed entry or a nested pop-up: the menu stays open
        }
        if (auto bar = findWindow(popup->bar)) {
            closePopup(*bar);
        } else {
            DestroyWindow(window);
        }
        if (chosen) {
            SendMessageW(target, WM_COMMAND, MAKEWPARAM(command, 0), 0);
        }
        return 0;
    }
    case WM_DESTROY:
        if (auto bar = findWindow(popup->bar); bar && bar->popup == window) {
            bar->popup = nullptr;
            bar->popupButton = -1;
            invalidate(*bar);
        }
        return 0;
    case WM_PAINT:
        paintPopup(*popup);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

namespace {

// The shell's classes join the window system's when the program starts, as the shell's module
// registers them when it loads; its top bar joins the frame.
const bool classesAdded = (addShellClass(kMenuBarClass, 0, menuBarProc, Kind::MenuBar),
                           addShellClass(kMenuPopupClass, 0x8000, menuPopupProc, Kind::MenuPopup),
                           framebuffer::setTopBarPainter(shell::paintTopBar), true);

} // namespace

} // namespace host

using namespace host;

// Both resources are read and checked before the window is created, so a missing or damaged one
// leaves no bar behind. hwndMB is set only on success.
BOOL SHCreateMenuBar(SHMENUBARINFO* info) {
    if (!info || info->cbSize != sizeof(SHMENUBARINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto parent = findWindow(info->hwndParent);
    if (!parent) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The menu-bar data: menu number, button count, then seven words per button.
    const void* data = nullptr;
    size_t size = 0;
    if (!loadResource(info->hInstRes, info->nToolBarId, RT_RCDATA, data, size)) {
        return FALSE;
    }
    ByteReader in(data, size);
    WORD menuNumber = 0, count = 0;
    // Seven words of two bytes make 14 bytes per button, so two buttons need 28. Checking the
    // total here means the reads in the loop below cannot run past the end.
    if (!in.u16(menuNumber) || !in.u16(count) || !in.has(size_t{count} * 14)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    std::vector<BarButton> buttons;
    for (WORD i = 0; i < count; ++i) {
        WORD fields[7];
        for (auto& f : fields) {
            in.u16(f);
        }
        BarButton b;
        // The image number is signed: the word 0xFFFE becomes -2.
        b.image = static_cast<short>(fields[0]);
        b.command = fields[1];
        b.state = fields[2];
        b.style = fields[3];
        // 0xFFFF stands for no pop-up and becomes -1, which the tap handler's range test turns
        // down.
        b.subMenu = fields[6] == 0xFFFF ? -1 : fields[6];
        WCHAR text[64] = {};
        // String number 0 means a button without text. The buffer holds at most 63 characters and
        // the closing null.
        if (fields[4] && LoadStringW(info->hInstRes, fields[4], text, 64) > 0) {
            b.text = text;
        }
        buttons.push_back(std::move(b));
    }
    std::vector<MenuItem> menu;
    // With menu number 0 the list stays empty, so a drop-down button sends its command instead of
    // opening a pop-up.
    if (menuNumber) {
        const void* menuData = nullptr;
        size_t menuSize = 0;
        if (!loadResource(info->hInstRes, menuNumber, RT_MENU, menuData, menuSize) ||
            !parseMenu(menuData, menuSize, menu)) {
            return FALSE;
        }
    }
    HWND top = parent->handle;
    // Climbs to the outermost ancestor, which is passed as the parent of the bar's window.
    // Commands still go to the window the caller named, through `buddy` below.
    while (auto p = findWindow(top)) {
        if (!p->parent) {
            break;
        }
        top = p->parent;
    }
    HWND bar = CreateWindowExW(0, kMenuBarClass, u"", WS_POPUP, 0, kScreenHeight - kMenuBarHeight, kScreenWidth,
                               kMenuBarHeight, top, nullptr, info->hInstRes, nullptr);
    auto b = findWindow(bar);
    if (!b) {
        return FALSE;
    }
    // The bar gets its buttons, menu and target before it is shown, since its painting and tap
    // handling read them.
    b->buttons = std::move(buttons);
    b->menu = std::move(menu);
    b->buddy = info->hwndParent;
    // SW_SHOWNA shows the bar without activating it, so the active window does not change.
    ShowWindow(bar, SW_SHOWNA);
    info->hwndMB = bar;
    return TRUE;
}
