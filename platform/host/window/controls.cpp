// controls.cpp - the device's controls: static, edit, list box, check box and push button, up-down.
#include "window.h"

#include "bitmap.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// The message is sent, not posted, so the parent's handler has run when this returns and may have
// changed or destroyed windows. Callers therefore do it last, after their own state is up to date.
// A control without a parent tells nobody.
void notifyParent(const Window& control, WORD code) {
    if (control.parent) {
        SendMessageW(control.parent, WM_COMMAND, MAKEWPARAM(control.id, code), reinterpret_cast<LPARAM>(control.handle));
    }
}

RECT clientOf(const Window& w) { return {0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top}; }

// Paints the control's own text in its client area with the given DrawTextW format, on the face
// colour, the text in `ink`.
void paintText(HWND window, const std::u16string& text, UINT format, Pixel face, Pixel ink, int indent = 0) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    gdi::fillRect(dc, paint.rcPaint, face);
    RECT r = paint.rcPaint;
    r.left += indent;
    gdi::setTextColour(dc, ink);
    if (!text.empty()) {
        DrawTextW(dc, text.c_str(), -1, &r, format);
    }
    EndPaint(window, &paint);
}

// A check box: the sunken 13-pixel box at the left, its mark, the text after it, and the focus
// rectangle around the text.
void paintCheckBox(const Window& w) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(w.handle, &paint);
    RECT client = paint.rcPaint;
    gdi::fillRect(dc, client, sysColour(kColourBtnFace));
    constexpr int box = 13;
    RECT square{0, 0, box, box};
    gdi::fillRect(dc, square, w.enabled && !(w.style & WS_DISABLED) ? sysColour(kColourWindow) : sysColour(kColourBtnFace));
    gdi::edge(dc, square, true, 2);
    if (w.check != BST_UNCHECKED) {
        Pixel ink = w.check == BST_INDETERMINATE ? sysColour(kColourBtnShadow) : sysColour(kColourBtnText);
        gdi::symbol(dc, SymbolGlyph::Check, 3, 3, ink);
    }
    RECT text{client.left + box + 4, client.top, client.right, client.bottom};
    gdi::setTextColour(dc, sysColour(kColourBtnText));
    std::vector<gdi::Laid> lines;
    int height = gdi::layOut(w.text, text, DT_LEFT | DT_SINGLELINE | DT_VCENTER, &lines);
    DrawTextW(dc, w.text.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (w.handle == focusWindow() && !lines.empty()) {
        RECT around{lines[0].left - 1, lines[0].top, lines[0].left + textWidth(w.text) + 1, lines[0].top + height};
        gdi::focusRect(dc, around);
    }
    EndPaint(w.handle, &paint);
}

// A push button: raised, sunken while pressed, its text centred, the focus rectangle inside.
void paintPushButton(const Window& w) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(w.handle, &paint);
    RECT client = paint.rcPaint;
    gdi::fillRect(dc, client, sysColour(kColourBtnFace));
    gdi::edge(dc, client, w.pressed, 2);
    RECT text = client;
    if (w.pressed) {
        text.left += 1;
        text.top += 1;
        text.right += 1;
        text.bottom += 1;
    }
    gdi::setTextColour(dc, sysColour(kColourBtnText));
    DrawTextW(dc, w.text.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (w.handle == focusWindow()) {
        gdi::focusRect(dc, {client.left + 3, client.top + 3, client.right - 3, client.bottom - 3});
    }
    EndPaint(w.handle, &paint);
}

// The pixel size of a bitmap resource, read as LoadBitmapW reads it.
bool bitmapSize(HMODULE module, LPCWSTR name, int& width, int& height) {
    // Unlike LoadBitmapW, this makes no handle, so there is nothing to delete afterwards. The
    // sizes are written only on success.
    HRSRC found = FindResourceW(module, name, RT_BITMAP);
    if (!found) {
        return false;
    }
    const void* data = LockResource(LoadResource(module, found));
    BitmapLayout layout;
    if (!data || !readBitmapLayout(data, SizeofResource(module, found), layout)) {
        return false;
    }
    width = layout.width;
    height = layout.height;
    return true;
}

// Counts whole rows only: a list 50 pixels high with rows of 16 would show 3. The minimum of one
// keeps a very low list scrolling and painting its selected row.
int visibleRows(const Window& list) {
    return std::max(1, static_cast<int>((list.rect.bottom - list.rect.top) / kListRowHeight));
}

// Scrolls no further than needed. With 5 rows and topIndex 0, selecting 7 gives topIndex 3, which
// puts it on the last row; selecting 2 after that gives topIndex 2, which puts it on the first.
void scrollToSelection(Window& list) {
    if (list.selection < 0) {
        return;
    }
    int rows = visibleRows(list);
    if (list.selection < list.topIndex) {
        list.topIndex = list.selection;
    } else if (list.selection >= list.topIndex + rows) {
        list.topIndex = list.selection - rows + 1;
    }
}

// One arrow button of an up-down in `r`: a grey border with rounded corners on white, and the
// arrow's three-pixel glyph in its middle, pointing back (left, up) or on (right, down).
// `horizontal` buttons stand side by side: their pattern runs down them; a vertical up-down's
// buttons take the same pattern turned a quarter.
void paintArrowButton(HDC dc, const RECT& r, bool horizontal, bool back) {
    int across = horizontal ? r.right - r.left : r.bottom - r.top;
    int along = horizontal ? r.bottom - r.top : r.right - r.left;
    auto plot = [&](int u, int v, Pixel colour) {
        gdi::pixel(dc, horizontal ? r.left + u : r.left + v, horizontal ? r.top + v : r.top + u, colour);
    };
    const Pixel face = sysColour(kColourBtnFace), white = sysColour(kColourWindow);
    // The border's greys at the ends of the button (three rows) and along its sides.
    auto edgeRow = [&](int v, int u) -> Pixel {
        bool first = u == 0, second = u == 1, last = u == across - 1, nextToLast = u == across - 2;
        int end = v < 3 ? v : along - 1 - v;
        switch (end) {
        case 0:
            return first || last ? face
                 : second ? (v < 3 ? rgb(195, 195, 195) : rgb(196, 196, 196))
                 : nextToLast ? rgb(196, 196, 196) : rgb(176, 176, 176);
        case 1:
            return first ? rgb(195, 195, 195) : last ? rgb(196, 196, 196)
                 : second ? (v < 3 ? rgb(217, 217, 217) : rgb(216, 216, 216)) : nextToLast ? rgb(216, 216, 216)
                 : rgb(253, 253, 253);
        case 2: return first || last ? rgb(176, 176, 176) : second || nextToLast ? rgb(253, 253, 253) : white;
        default: return first || last ? rgb(174, 174, 174) : white;
        }
    };
    for (int v = 0; v < along; ++v) {
        for (int u = 0; u < across; ++u) {
            plot(u, v, edgeRow(v, u));
        }
    }
    // The arrow's glyph in its middle.
    int u0 = (across - 3) / 2, v0 = (along - 5) / 2;
    SymbolGlyph glyph = horizontal ? (back ? SymbolGlyph::Left : SymbolGlyph::Right) : (back ? SymbolGlyph::Up : SymbolGlyph::Down);
    gdi::symbol(dc, glyph, horizontal ? r.left + u0 : r.left + v0, horizontal ? r.top + v0 : r.top + u0,
                sysColour(kColourBtnText));
}

// Rounds down where plain division rounds towards zero, so a point just above the list is not
// taken for its first row: with b = 16, a = -1 gives -1, not 0. The divisor must be positive.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

} // namespace

LRESULT CALLBACK staticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = findWindow(window);
    if (!w) {
        return 0;
    }
    switch (message) {
    case WM_CREATE: {
        auto create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if ((w->style & SS_TYPEMASK) == SS_BITMAP && create && create->lpszName) {
            // A picture static takes its bitmap from the module it was created under, named by
            // number (0xFFFF, number) or by name, and takes the bitmap's size.
            LPCWSTR name = create->lpszName;
            int number = 0;
            if (name[0] == 0xFFFF) {
                number = name[1];
                name = MAKEINTRESOURCEW(name[1]);
            }
            int width = 0, height = 0;
            if (bitmapSize(create->hInstance, name, width, height)) {
                w->bitmapId = number ? number : -1;
                w->rect.right = w->rect.left + width;
                w->rect.bottom = w->rect.top + height;
            }
        }
        return 0;
    }
    case WM_SETTEXT:
        invalidate(*w);
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_PAINT: {
        if ((w->style & SS_TYPEMASK) == SS_BITMAP) {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            gdi::fillRect(dc, paint.rcPaint, sysColour(kColourBtnFace));
            gdi::setBackColour(dc, sysColour(kColourBtnFace)); // the dialog's colour for statics
            if (w->bitmapId) {
                w->painted.push_back({u"", paint.rcPaint, 0, w->bitmapId});
                gdi::drawBitmap(dc, w->instance, w->bitmapId, 0, 0);
            }
            EndPaint(window, &paint);
            return 0;
        }
        UINT align = (w->style & SS_TYPEMASK) == SS_CENTER ? DT_CENTER
                     : (w->style & SS_TYPEMASK) == SS_RIGHT ? DT_RIGHT
                                                            : DT_LEFT;
        paintText(window, w->text, align | DT_WORDBREAK, sysColour(kColourBtnFace), sysColour(kColourWindowText));
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK editProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = findWindow(window);
    if (!w) {
        return 0;
    }
    switch (message) {
    case WM_SETTEXT: {
        invalidate(*w);
        HWND parent = w->parent;
        WPARAM id = static_cast<WPARAM>(w->id);
        LRESULT result = DefWindowProcW(window, message, wParam, lParam);
        // A text set by the program is announced as a typed one would be: EN_UPDATE before the
        // control shows it, then EN_CHANGE.
        if (parent) {
            SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, EN_UPDATE), reinterpret_cast<LPARAM>(window));
            SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE), reinterpret_cast<LPARAM>(window));
        }
        return result;
    }
    case WM_LBUTTONDOWN:
        SetFocus(window);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        invalidate(*w);
        return 0;
    case WM_PAINT: {
        // A read-only field shows on the button face.
        UINT align = (w->style & 3) == ES_CENTER ? DT_CENTER : (w->style & 3) == ES_RIGHT ? DT_RIGHT : DT_LEFT;
        Pixel face = (w->style & ES_READONLY) ? sysColour(kColourBtnFace) : sysColour(kColourWindow);
        paintText(window, w->text, align | DT_SINGLELINE, face, sysColour(kColourWindowText));
        return 0;
    }
    default:
        // Typing is not offered: the device's edits are the program's read-only fields.
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK listBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = findWindow(window);
    if (!w) {
        return 0;
    }
    int count = static_cast<int>(w->items.size());
    int index = static_cast<int>(wParam);
    switch (message) {
    case LB_ADDSTRING:
        w->items.emplace_back(lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
        invalidate(*w);
        return count;
    case LB_RESETCONTENT:
        w->items.clear();
        w->selection = -1;
        w->topIndex = 0;
        invalidate(*w);
        return 0;
    case LB_SETCURSEL:
        if (index == -1) {
            w->selection = -1;
            invalidate(*w);
            return LB_ERR;
        }
        if (index < 0 || index >= count) {
            return LB_ERR; // the selection stays as it was
        }
        w->selection = index;
        scrollToSelection(*w);
        invalidate(*w);
        return index;
    case LB_GETCURSEL:
        return w->selection >= 0 ? w->selection : LB_ERR;
    case LB_GETCOUNT:
        return count;
    case LB_GETTEXTLEN:
        return index >= 0 && index < count ? static_cast<LRESULT>(w->items[index].size()) : LB_ERR;
    case LB_GETTEXT: {
        if (index < 0 || index >= count || !lParam) {
            return LB_ERR;
        }
        // The caller sizes the buffer with LB_GETTEXTLEN, as the message requires.
        const auto& item = w->items[index];
        auto buffer = reinterpret_cast<LPWSTR>(lParam);
        std::copy(item.begin(), item.end(), buffer);
        buffer[item.size()] = 0;
        return static_cast<LRESULT>(item.size());
    }
    case WM_LBUTTONDOWN: {
        SetFocus(window);
        int row = w->topIndex + floorDiv(pointY(lParam), kListRowHeight);
        w->picking = row >= 0 && row < count;
        if (w->picking) {
            w->selection = row;
            scrollToSelection(*w);
            invalidate(*w);
        }
        return 0;
    }
    case WM_LBUTTONUP:
        if (w->picking) {
            w->picking = false;
            if (w->style & LBS_NOTIFY) {
                notifyParent(*w, LBN_SELCHANGE);
            }
        }
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        invalidate(*w);
        return 0;
    case WM_PAINT: {
        // Rows on the window colour, the selected one highlighted; the last row shown takes the
        // room left below it. The focus rectangle goes round the selected row (the first row
        // when none is selected).
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client = paint.rcPaint;
        gdi::fillRect(dc, client, sysColour(kColourWindow));
        int rows = visibleRows(*w);
        bool focused = window == focusWindow();
        for (int i = 0; i < rows; ++i) {
            int index = w->topIndex + i;
            RECT r = {0, i * kListRowHeight, client.right, i + 1 == rows ? client.bottom : (i + 1) * kListRowHeight};
            bool selected = index == w->selection && index < count;
            if (selected) {
                gdi::fillRect(dc, r, sysColour(kColourHighlight));
            }
            if (index < count) {
                gdi::setTextColour(dc, selected ? sysColour(kColourHighlightText) : sysColour(kColourWindowText));
                RECT text{r.left + 1, r.top, r.right, r.bottom};
                DrawTextW(dc, w->items[index].c_str(), -1, &text, DT_LEFT | DT_SINGLELINE);
            }
            if (focused && (selected || (w->selection < 0 && i == 0))) {
                gdi::focusRect(dc, r);
            }
        }
        EndPaint(window, &paint);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK buttonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = findWindow(window);
    if (!w) {
        return 0;
    }
    switch (message) {
    case BM_GETCHECK:
        return hasCheckState(w->style) ? w->check : BST_UNCHECKED;
    case BM_SETCHECK:
        if (hasCheckState(w->style)) {
            // Only a three-state box (BS_3STATE 5, BS_AUTO3STATE 6) shows BST_INDETERMINATE;
            // any other keeps a state above BST_CHECKED as checked.
            DWORD type = w->style & BS_TYPEMASK;
            bool threeState = type == 5 || type == 6;
            w->check = static_cast<int>(!threeState && wParam > BST_CHECKED ? BST_CHECKED : wParam);
            invalidate(*w);
        }
        return 0;
    case WM_SETTEXT:
        invalidate(*w);
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_LBUTTONDOWN:
        SetFocus(window);
        w->pressed = true;
        invalidate(*w);
        return 0;
    case WM_LBUTTONUP: {
        if (!w->pressed) {
            return 0;
        }
        w->pressed = false;
        invalidate(*w);
        RECT client = clientOf(*w);
        int x = pointX(lParam), y = pointY(lParam);
        if (x < client.left || x >= client.right || y < client.top || y >= client.bottom) {
            return 0; // released outside: no click
        }
        if ((w->style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
            w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            invalidate(*w);
        }
        notifyParent(*w, BN_CLICKED);
        return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        invalidate(*w);
        return 0;
    case WM_PAINT:
        // A check box draws its box at the left and its text after it.
        if (hasCheckState(w->style)) {
            paintCheckBox(*w);
        } else {
            paintPushButton(*w);
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK upDownProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = findWindow(window);
    if (!w) {
        return 0;
    }
    switch (message) {
    case WM_CREATE: {
        auto parent = findWindow(w->parent);
        if (!(w->style & UDS_AUTOBUDDY) || !parent) {
            return 0;
        }
        // The buddy is the control just before this one in z-order (template order).
        auto self = std::find(parent->children.begin(), parent->children.end(), window);
        if (self == parent->children.begin() || self == parent->children.end()) {
            return 0;
        }
        w->buddy = *(self - 1);
        auto buddy = findWindow(w->buddy);
        if (!buddy) {
            return 0;
        }
        // Aligned up-downs sit against the buddy's edge, inside its old width, at its height,
        // as wide as a scroll bar's arrow whatever width the template gave.
        int width = (w->style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) ? kAlignedUpDownWidth : w->rect.right - w->rect.left;
        if (w->style & UDS_ALIGNRIGHT) {
            buddy->rect.right -= width;
            w->rect = {buddy->rect.right, buddy->rect.top, buddy->rect.right + width, buddy->rect.bottom};
        } else if (w->style & UDS_ALIGNLEFT) {
            w->rect = {buddy->rect.left, buddy->rect.top, buddy->rect.left + width, buddy->rect.bottom};
            buddy->rect.left += width;
        }
        return 0;
    }
    case WM_LBUTTONDOWN: {
        auto buddy = findWindow(w->buddy);
        if (!buddy || buddy->kind != Kind::ListBox) {
            return 0;
        }
        RECT client = clientOf(*w);
        bool up = (w->style & UDS_HORZ) ? pointX(lParam) >= client.right / 2 : pointY(lParam) < client.bottom / 2;
        int count = static_cast<int>(buddy->items.size());
        if (count == 0) {
            return 0;
        }
        // A spin box moves its list's selection by one entry, wrapping round with UDS_WRAP.
        int current = buddy->selection;
        int next = current < 0 ? (up ? 0 : count - 1) : current + (up ? 1 : -1);
        if (next < 0 || next >= count) {
            if (!(w->style & UDS_WRAP)) {
                return 0;
            }
            next = next < 0 ? count - 1 : 0;
        }
        SetFocus(buddy->handle);
        SendMessageW(buddy->handle, LB_SETCURSEL, static_cast<WPARAM>(next), 0);
        if (buddy->style & LBS_NOTIFY) {
            notifyParent(*buddy, LBN_SELCHANGE);
        }
        return 0;
    }
    case WM_PAINT: {
        // Two arrow buttons side by side (UDS_HORZ) or one above the other, inside a white
        // line along the top and the sides.
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client = paint.rcPaint;
        gdi::fillRect(dc, client, sysColour(kColourWindow));
        bool horizontal = w->style & UDS_HORZ;
        if (horizontal) {
            int across = (client.right - 2) / 2;
            paintArrowButton(dc, {1, 1, 1 + across, client.bottom}, true, true);
            paintArrowButton(dc, {1 + across, 1, 1 + 2 * across, client.bottom}, true, false);
        } else {
            int across = (client.bottom - 2) / 2;
            paintArrowButton(dc, {1, 1, client.right - 1, 1 + across}, false, true);
            paintArrowButton(dc, {1, 1 + across, client.right - 1, 1 + 2 * across}, false, false);
        }
        EndPaint(window, &paint);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace host
