// dialogs.cpp - modal dialogs from in-memory templates, the default dialog handling and the message box.
#include "window.h"

#include <cstring>

namespace host {

namespace {

// Reads a dialog template; templates are only WORD-aligned, so every field is copied out.
class TemplateReader {
public:
    explicit TemplateReader(const void* start) : base_(static_cast<const BYTE*>(start)), p_(base_) {}

    WORD word() {
        WORD v;
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        return v;
    }
    DWORD dword() {
        DWORD v;
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        return v;
    }
    short coordinate() { return static_cast<short>(word()); }
    BYTE byte() { return *p_++; }
    void skip(size_t bytes) { p_ += bytes; }
    void alignDword() { p_ = base_ + ((p_ - base_ + 3) & ~static_cast<ptrdiff_t>(3)); }
    const BYTE* position() const { return p_; }

    std::u16string text() {
        std::u16string out;
        for (WORD c; (c = word()) != 0;) {
            out += static_cast<char16_t>(c);
        }
        return out;
    }

    // A name or a number: 0 (none), 0xFFFF followed by a number, or a text.
    struct NameOrNumber {
        bool isNumber = false;
        WORD number = 0;
        std::u16string name;
    };
    NameOrNumber nameOrNumber() {
        NameOrNumber out;
        WORD first;
        std::memcpy(&first, p_, sizeof first);
        if (first == 0) {
            p_ += 2;
        } else if (first == 0xFFFF) {
            p_ += 2;
            out.isNumber = true;
            out.number = word();
        } else {
            out.name = text();
        }
        return out;
    }

private:
    const BYTE* base_;
    const BYTE* p_;
};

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

// Creates a dialog and its controls from a template; WM_INITDIALOG has been sent when it returns.
HWND createDialog(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner, DLGPROC proc, LPARAM param) {
    TemplateReader in(dialogTemplate);
    WORD first = in.word();
    WORD second = in.word();
    bool extended = first == 1 && second == 0xFFFF; // DLGTEMPLATEEX
    DWORD style, exStyle;
    WORD count;
    if (extended) {
        in.dword(); // help id
        exStyle = in.dword();
        style = in.dword();
    } else {
        style = first | (static_cast<DWORD>(second) << 16);
        exStyle = in.dword();
    }
    count = in.word();
    int x = in.coordinate(), y = in.coordinate(), cx = in.coordinate(), cy = in.coordinate();
    in.nameOrNumber(); // menu: the Pocket PC shell gives dialogs soft-key bars instead
    auto dialogClass = in.nameOrNumber();
    std::u16string title = in.text();
    if (style & DS_SETFONT) {
        in.word(); // point size: the base units are those of the device's dialog font
        if (extended) {
            in.word();
            in.byte();
            in.byte();
        }
        in.text();
    }

    // Dialog coordinates count from the owner's client area.
    int originX = 0, originY = 0;
    HWND ownerTop = topLevel(owner);
    if (auto o = findWindow(ownerTop)) {
        originX = o->rect.left;
        originY = o->rect.top;
    }
    LPCWSTR classArg = kDialogClass;
    std::u16string className;
    if (dialogClass.isNumber) {
        classArg = MAKEINTRESOURCEW(dialogClass.number);
    } else if (!dialogClass.name.empty()) {
        className = dialogClass.name;
        classArg = className.c_str();
    }
    DWORD createStyle = style & ~WS_VISIBLE & ~WS_CHILD;
    HWND dialog = CreateWindowExW(exStyle, classArg, title.c_str(), createStyle, originX + dialogUnitsX(x),
                                  originY + dialogUnitsY(y), dialogUnitsX(cx), dialogUnitsY(cy), ownerTop,
                                  nullptr, instance, nullptr);
    auto d = findWindow(dialog);
    if (!d) {
        return nullptr;
    }
    d->kind = Kind::Dialog;
    d->dialogProc = proc;

    for (WORD i = 0; i < count; ++i) {
        in.alignDword();
        DWORD itemStyle, itemExStyle, id;
        if (extended) {
            in.dword(); // help id
            itemExStyle = in.dword();
            itemStyle = in.dword();
        } else {
            itemStyle = in.dword();
            itemExStyle = in.dword();
        }
        int ix = in.coordinate(), iy = in.coordinate(), icx = in.coordinate(), icy = in.coordinate();
        id = extended ? in.dword() : in.word();
        auto itemClass = in.nameOrNumber();
        auto itemTitle = in.nameOrNumber();
        WORD extra = in.word();
        const void* creationData = extra ? in.position() : nullptr;
        in.skip(extra);

        std::u16string cls = itemClass.isNumber ? predefinedClass(itemClass.number) : itemClass.name;
        // A numbered title reaches the control as 0xFFFF and the number, as on the device.
        char16_t numbered[3] = {0xFFFF, itemTitle.number, 0};
        LPCWSTR name = itemTitle.isNumber ? numbered : itemTitle.name.c_str();
        HWND control = CreateWindowExW(itemExStyle, cls.c_str(), name, itemStyle | WS_CHILD, dialogUnitsX(ix),
                                       dialogUnitsY(iy), dialogUnitsX(icx), dialogUnitsY(icy), dialog,
                                       reinterpret_cast<HMENU>(static_cast<uintptr_t>(id & 0xFFFF)), instance,
                                       const_cast<void*>(creationData));
        if (!control && !(style & DS_NOFAILCREATE)) {
            DestroyWindow(dialog);
            return nullptr;
        }
    }

    HWND focus = firstTabStop(*d);
    if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param) && focus && findWindow(focus)) {
        SetFocus(focus);
    }
    return findWindow(dialog) ? dialog : nullptr;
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

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                DLGPROC dialogProc, LPARAM initParam) {
    if (!dialogTemplate) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (owner && !findWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    HWND ownerTop = topLevel(owner);
    HWND dialog = createDialog(instance, dialogTemplate, ownerTop, dialogProc, initParam);
    if (!dialog) {
        return -1;
    }
    return runModal(dialog, ownerTop);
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
    constexpr int left = 10, top = 100, width = kScreenWidth - 2 * left, height = 120;
    HWND box = CreateWindowExW(0, kDialogClass, caption ? caption : u"Error", WS_POPUP | WS_CAPTION, left, top,
                               width, height, ownerTop, nullptr, nullptr, nullptr);
    auto b = findWindow(box);
    if (!b) {
        return 0;
    }
    b->messageBox = true;
    b->dialogProc = messageBoxProc;
    CreateWindowExW(0, u"STATIC", text ? text : u"", WS_CHILD | WS_VISIBLE | SS_LEFT, 8, 8, width - 16, 64, box,
                    reinterpret_cast<HMENU>(static_cast<uintptr_t>(0xFFFF)), nullptr, nullptr);
    HWND ok = CreateWindowExW(0, u"BUTTON", u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                              (width - 60) / 2, height - 32, 60, 24, box,
                              reinterpret_cast<HMENU>(static_cast<uintptr_t>(IDOK)), nullptr, nullptr);
    if (SendMessageW(box, WM_INITDIALOG, reinterpret_cast<WPARAM>(ok), 0) && ok) {
        SetFocus(ok);
    }
    INT_PTR result = runModal(box, ownerTop);
    return static_cast<int>(result);
}
