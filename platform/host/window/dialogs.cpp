// dialogs.cpp - modal dialogs from in-memory templates, the default dialog handling and the message box.
#include "window.h"

#include "bytes.h"
#include "module.h"
#include "resourcefile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace host {

namespace {

// A message box wraps its text at this width; its icon's static has this identifier and style.
constexpr int kMessageWidth = 256;
constexpr int kMessageIconId = 1088;
constexpr DWORD kIconStatic = 0x0003; // SS_ICON

// A name or a number: 0 (none), 0xFFFF followed by a number, or a text.
struct NameOrNumber {
    bool isNumber = false;
    WORD number = 0;
    std::u16string name;
};

bool readNameOrNumber(ByteReader& in, NameOrNumber& out) {
    return readOrdinalOrText(in, out.isNumber, out.number, out.name);
}

struct DialogItem {
    DWORD style = 0, exStyle = 0, id = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    NameOrNumber cls, title;
    const BYTE* creationData = nullptr;
};

struct DialogTemplate {
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    NameOrNumber dialogClass;
    std::u16string title;
    std::vector<DialogItem> items;
};

// Reads a whole dialog template (DLGTEMPLATE or DLGTEMPLATEEX) before anything is created; false
// when any field, text or item runs past the end.
bool readTemplate(ByteReader in, DialogTemplate& out) {
    WORD first = 0, second = 0, count = 0;
    if (!in.u16(first) || !in.u16(second)) {
        return false;
    }
    bool extended = first == 1 && second == 0xFFFF;
    if (extended) {
        DWORD help = 0;
        in.u32(help);
        in.u32(out.exStyle);
        in.u32(out.style);
    } else {
        out.style = first | (static_cast<DWORD>(second) << 16);
        in.u32(out.exStyle);
    }
    NameOrNumber menu; // the Pocket PC shell gives dialogs soft-key bars instead
    if (!in.u16(count) || !in.i16(out.x) || !in.i16(out.y) || !in.i16(out.cx) || !in.i16(out.cy) ||
        !readNameOrNumber(in, menu) || !readNameOrNumber(in, out.dialogClass) || !in.text16(out.title)) {
        return false;
    }
    if (out.style & DS_SETFONT) {
        // The point size and face: the base units are those of the device's dialog font.
        std::u16string face;
        if (!in.skip(extended ? 6 : 2) || !in.text16(face)) {
            return false;
        }
    }
    // Each item takes at least 18 bytes: a count beyond what is left is damage.
    if (count > in.remaining() / 18) {
        return false;
    }
    out.items.resize(count);
    for (DialogItem& item : out.items) {
        if (!in.align(4)) {
            return false;
        }
        if (extended) {
            DWORD help = 0;
            in.u32(help);
            in.u32(item.exStyle);
            in.u32(item.style);
        } else {
            in.u32(item.style);
            in.u32(item.exStyle);
        }
        in.i16(item.x);
        in.i16(item.y);
        in.i16(item.cx);
        in.i16(item.cy);
        if (extended) {
            in.u32(item.id);
        } else {
            WORD id = 0;
            in.u16(id);
            item.id = id;
        }
        WORD extra = 0;
        if (!readNameOrNumber(in, item.cls) || !readNameOrNumber(in, item.title) || !in.u16(extra)) {
            return false;
        }
        if (extra && !in.bytes(extra, item.creationData)) {
            return false;
        }
    }
    return in.ok();
}

int dialogUnitsX(int units) { return (units * kDialogBaseX + (units >= 0 ? 2 : -2)) / 4; }
int dialogUnitsY(int units) { return (units * kDialogBaseY + (units >= 0 ? 4 : -4)) / 8; }

std::u16string predefinedClass(WORD atom) {
    switch (atom) {
    case 0x0080: return u"BUTTON";
    case 0x0081: return u"EDIT";
    case 0x0082: return u"STATIC";
    case 0x0083: return u"LISTBOX";
    case 0x0084: return u"SCROLLBAR";
    case 0x0085: return u"COMBOBOX";
    default: return u"";
    }
}

HWND topLevel(HWND window) {
    auto w = findWindow(window);
    while (w && w->parent) {
        w = findWindow(w->parent);
    }
    return w ? w->handle : nullptr;
}

// The first control a dialog gives the focus to: visible, enabled, with WS_TABSTOP.
HWND firstTabStop(const Window& dialog) {
    for (HWND child : dialog.children) {
        auto c = findWindow(child);
        if (c && (c->style & WS_TABSTOP) && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED)) {
            return child;
        }
    }
    return nullptr;
}

// Creates a dialog and its controls from the `size` bytes of a template; WM_INITDIALOG has been
// sent when it returns. A damaged template creates nothing and fails with ERROR_INVALID_PARAMETER.
HWND createDialog(HINSTANCE instance, const void* bytes, size_t size, HWND owner, DLGPROC proc, LPARAM param,
                  bool modeless = false) {
    DialogTemplate t;
    if (!readTemplate(ByteReader(bytes, size), t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Dialog coordinates count from the owner's client area.
    int originX = 0, originY = 0;
    HWND ownerTop = topLevel(owner);
    if (auto o = findWindow(ownerTop)) {
        originX = o->rect.left;
        originY = o->rect.top;
    }
    LPCWSTR classArg = kDialogClass;
    if (t.dialogClass.isNumber) {
        classArg = MAKEINTRESOURCEW(t.dialogClass.number);
    } else if (!t.dialogClass.name.empty()) {
        classArg = t.dialogClass.name.c_str();
    }
    DWORD createStyle = t.style & ~WS_VISIBLE & ~WS_CHILD;
    HWND dialog = CreateWindowExW(t.exStyle, classArg, t.title.c_str(), createStyle, originX + dialogUnitsX(t.x),
                                  originY + dialogUnitsY(t.y), dialogUnitsX(t.cx), dialogUnitsY(t.cy), ownerTop,
                                  nullptr, instance, nullptr);
    auto d = findWindow(dialog);
    if (!d) {
        return nullptr;
    }
    d->kind = Kind::Dialog;
    d->dialogProc = proc;

    for (const DialogItem& item : t.items) {
        std::u16string cls = item.cls.isNumber ? predefinedClass(item.cls.number) : item.cls.name;
        // A numbered title reaches the control as 0xFFFF and the number, as on the device.
        char16_t numbered[3] = {0xFFFF, item.title.number, 0};
        LPCWSTR name = item.title.isNumber ? numbered : item.title.name.c_str();
        HWND control = CreateWindowExW(item.exStyle, cls.c_str(), name, item.style | WS_CHILD, dialogUnitsX(item.x),
                                       dialogUnitsY(item.y), dialogUnitsX(item.cx), dialogUnitsY(item.cy), dialog,
                                       reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id & 0xFFFF)), instance,
                                       const_cast<BYTE*>(item.creationData));
        if (!findWindow(dialog)) {
            return nullptr; // a control's creation ended the dialog
        }
        if (!control && !(t.style & DS_NOFAILCREATE)) {
            DestroyWindow(dialog);
            return nullptr;
        }
    }

    HWND focus = firstTabStop(*d);
    if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param) && focus && findWindow(focus)) {
        SetFocus(focus);
    }
    // A modal dialog is shown by its loop; a modeless one as its template asks.
    if (modeless && (t.style & WS_VISIBLE) && findWindow(dialog)) {
        ShowWindow(dialog, SW_SHOWNORMAL);
    }
    return findWindow(dialog) ? dialog : nullptr;
}

// The template `name` of `instance`'s module, with its size; NULL when it is not there.
const void* findTemplate(HINSTANCE instance, LPCWSTR name, size_t& size) {
    HRSRC found = FindResourceW(instance, name, RT_DIALOG);
    if (!found) {
        return nullptr;
    }
    size = SizeofResource(instance, found);
    return LockResource(LoadResource(instance, found));
}

// Runs a modal window: disables its owner, shows it, loops until it ends, then re-enables the
// owner and destroys the window.
INT_PTR runModal(HWND dialog, HWND owner) {
    bool disabledOwner = false;
    if (owner && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        disabledOwner = true;
    }
    auto d = findWindow(dialog);
    if (d && !d->ended) {
        d->modal = true;
        ShowWindow(dialog, SW_SHOWNORMAL);
        runModalLoop(dialog);
    }
    INT_PTR result = d && d->ended ? d->result : 0;
    if (disabledOwner) {
        EnableWindow(owner, TRUE);
    }
    if (findWindow(dialog)) {
        DestroyWindow(dialog);
    }
    return result;
}

INT_PTR CALLBACK messageBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(box, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

void runModalLoop(HWND dialog) {
    while (true) {
        auto d = findWindow(dialog);
        if (!d || d->ended || d->destroying) {
            return;
        }
        MSG msg;
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam)); // for the loop outside
            return;
        }
        if (got == -1) {
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The dialog class's window procedure: the dialog procedure first, then the default handling.
LRESULT CALLBACK dialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto d = findWindow(window);
    if (d && d->dialogProc) {
        INT_PTR answer = d->dialogProc(window, message, wParam, lParam);
        if (message == WM_INITDIALOG) {
            return answer;
        }
        if (answer) {
            return 0; // handled; the dialog result slot (DWL_MSGRESULT) is never set here
        }
    }
    switch (message) {
    case WM_INITDIALOG:
        return 0;
    case WM_PAINT:
        if (d && d->messageBox) {
            // A message box stands out of the window behind it with a raised frame.
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            gdi::edge(dc, paint.rcPaint, false, 2);
            EndPaint(window, &paint);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_CLOSE:
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace host

using namespace host;

// A template in a module's resources is read within the resource; one the program built in its
// own memory is read as the program laid it out.
size_t templateBound(const void* dialogTemplate) {
    size_t size = 0;
    return resourceExtent(dialogTemplate, size) ? size : SIZE_MAX / 2;
}

INT_PTR modalDialog(HINSTANCE instance, const void* dialogTemplate, size_t size, HWND owner,
                    DLGPROC dialogProc, LPARAM initParam) {
    if (owner && !findWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    HWND ownerTop = topLevel(owner);
    HWND dialog = createDialog(instance, dialogTemplate, size, ownerTop, dialogProc, initParam);
    if (!dialog) {
        return -1;
    }
    return runModal(dialog, ownerTop);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                DLGPROC dialogProc, LPARAM initParam) {
    if (!dialogTemplate) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    return modalDialog(instance, dialogTemplate, templateBound(dialogTemplate), owner, dialogProc, initParam);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC dialogProc, LPARAM initParam) {
    size_t size = 0;
    const void* dialogTemplate = findTemplate(instance, name, size);
    if (!dialogTemplate) {
        return -1;
    }
    return modalDialog(instance, dialogTemplate, size, owner, dialogProc, initParam);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC dialogProc, LPARAM initParam) {
    size_t size = 0;
    const void* dialogTemplate = findTemplate(instance, name, size);
    if (!dialogTemplate) {
        return nullptr;
    }
    if (owner && !findWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return createDialog(instance, dialogTemplate, size, topLevel(owner), dialogProc, initParam, true);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    auto d = findWindow(dialog);
    if (!d || d->kind != Kind::Dialog) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    d->ended = true;
    d->result = result;
    PostMessageW(dialog, WM_NULL, 0, 0); // wakes the modal loop when it is waiting
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    auto d = findWindow(dialog);
    if (!d) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (HWND child : d->children) {
        auto c = findWindow(child);
        if (c && c->id == id) {
            return child;
        }
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) {
        return FALSE;
    }
    return SendMessageW(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int max) {
    if (text && max > 0) {
        text[0] = 0;
    }
    HWND item = GetDlgItem(dialog, id);
    if (!item || !text || max <= 0) {
        return 0;
    }
    return static_cast<UINT>(SendMessageW(item, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(text)));
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT) {
    HWND ownerTop = topLevel(owner);
    // The box takes its text's size: lines wrapped at kMessageWidth pixels (the whole width when
    // a line had to be wrapped), a margin round it, the button below, and the whole centred on
    // the screen between the bars. The button is centred on the box's frame, three pixels a side.
    std::u16string message = text ? text : u"";
    std::vector<gdi::Laid> lines;
    const RECT limit{0, 0, kMessageWidth, 0};
    int textHeight = gdi::layOut(message, limit, DT_WORDBREAK, &lines);
    int textWidth = 0;
    size_t paragraphs = 1 + static_cast<size_t>(std::count(message.begin(), message.end(), u'\n'));
    for (const auto& line : lines) {
        textWidth = std::max(textWidth, host::textWidth(line.text));
    }
    if (lines.size() > paragraphs) {
        textWidth = kMessageWidth;
    }
    constexpr int margin = 12, gap = 8, buttonWidth = 52, buttonHeight = 26, frame = 3;
    int width = margin + textWidth + margin;
    int buttonTop = gap + textHeight + gap;
    int height = buttonTop + buttonHeight + gap;
    int left = (kScreenWidth - width) / 2;
    int top = kTopBarHeight + (kScreenHeight - kMenuBarHeight - kTopBarHeight - height) / 2;
    HWND box = CreateWindowExW(0, kDialogClass, caption ? caption : u"Error", WS_POPUP | WS_CAPTION, left, top,
                               width, height, ownerTop, nullptr, nullptr, nullptr);
    auto b = findWindow(box);
    if (!b) {
        return 0;
    }
    b->messageBox = true;
    b->dialogProc = messageBoxProc;
    // Where the icon of a box that has one stands: shown with none.
    CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE | kIconStatic, margin, 27, 24, 26, box,
                    reinterpret_cast<HMENU>(static_cast<uintptr_t>(kMessageIconId)), nullptr, nullptr);
    HWND ok = CreateWindowExW(0, u"BUTTON", u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                              (width + 2 * frame - buttonWidth) / 2, buttonTop, buttonWidth, buttonHeight, box,
                              reinterpret_cast<HMENU>(static_cast<uintptr_t>(IDOK)), nullptr, nullptr);
    CreateWindowExW(0, u"STATIC", message.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, margin, gap, textWidth,
                    textHeight, box, reinterpret_cast<HMENU>(static_cast<uintptr_t>(0xFFFF)), nullptr, nullptr);
    if (SendMessageW(box, WM_INITDIALOG, reinterpret_cast<WPARAM>(ok), 0) && ok) {
        SetFocus(ok);
    }
    INT_PTR result = runModal(box, ownerTop);
    return static_cast<int>(result);
}
