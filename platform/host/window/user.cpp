// user.cpp - the person at the simulated device: posted taps, and readers of what the windows show.
#include "user.h"

#include "toplevel.h"
#include "window.h"

namespace host::user {

namespace {

// Plays the person at the screen: it finds a window or control in the process's live window list,
// works out the point a finger would touch and posts a press and a release there. Nothing is
// handled during the call; the control reacts when the program's loop dispatches the two messages.
// The readers use the same lookups and return copies of window state, with empty or default values
// when the window is absent. Bars and pop-ups are passed over when looking for the front window or
// a control, and have lookups of their own.
bool isChrome(const Window& w) { return w.kind == Kind::MenuBar || w.kind == Kind::MenuPopup; }

// Only direct children are searched, and the first window in z-order that has the identifier wins.
// The control itself may be hidden or disabled here; postTap refuses it later.
WindowPtr controlWindow(int id) {
    for (HWND top : topLevelOrder()) {
        auto t = findWindow(top);
        if (!t || isChrome(*t) || !shownOnScreen(*t)) {
            continue;
        }
        for (HWND child : t->children) {
            auto c = findWindow(child);
            if (c && c->id == id) {
                return c;
            }
        }
    }
    return nullptr;
}

// A press and release at a point of the window's client area.
bool postTap(const WindowPtr& w, int x, int y) {
    // A true result means the messages were posted. deliverToWindow checks reachability again at
    // dispatch, so a window disabled in between still gets no tap.
    if (!w || !reachable(*w)) {
        return false;
    }
    PostMessageW(w->handle, WM_LBUTTONDOWN, MK_LBUTTON, pointParam(x, y));
    PostMessageW(w->handle, WM_LBUTTONUP, 0, pointParam(x, y));
    return true;
}

int width(const Window& w) { return w.rect.right - w.rect.left; }
int height(const Window& w) { return w.rect.bottom - w.rect.top; }

bool tapCenter(const WindowPtr& w) { return w && postTap(w, width(*w) / 2, height(*w) / 2); }

// The tap lands a quarter of the way in from the wanted arrow's end. A horizontal control 32 wide
// gets x = 24 for up and 8 for down; a vertical one 26 high gets y = 6 for up and 19 for down.
bool spin(int id, bool up) {
    auto w = controlWindow(id);
    if (!w || w->kind != Kind::UpDown) {
        return false;
    }
    int x = width(*w) / 2, y = height(*w) / 2;
    if (w->style & UDS_HORZ) {
        x = up ? width(*w) * 3 / 4 : width(*w) / 4;
    } else {
        y = up ? height(*w) / 4 : height(*w) * 3 / 4;
    }
    return postTap(w, x, y);
}

// The bar commanding the front window (its newest live one).
WindowPtr frontBar() {
    HWND target = front();
    if (!target) {
        return nullptr;
    }
    WindowPtr found;
    // allWindows is in creation order, so letting later matches overwrite earlier ones leaves the
    // newest bar.
    for (const auto& w : allWindows()) {
        if (w->kind == Kind::MenuBar && w->buddy == target && !w->destroying) {
            found = w;
        }
    }
    return found;
}

WindowPtr frontMessageBox() {
    for (HWND top : topLevelOrder()) {
        auto t = findWindow(top);
        if (t && t->messageBox && shownOnScreen(*t)) {
            return t;
        }
    }
    return nullptr;
}

} // namespace

bool tap(HWND control) { return tapCenter(findWindow(control)); }
bool tap(int id) { return tapCenter(controlWindow(id)); }
bool spinUp(int id) { return spin(id, true); }
bool spinDown(int id) { return spin(id, false); }

// With topIndex 5, entry 7 is tapped at y = 2 * 16 + 8 = 40. An entry scrolled off above gives a
// negative y, such as -40 for entry 2, which survives because pointParam and pointY carry signed
// 16-bit values.
bool pick(int listId, int index) {
    auto w = controlWindow(listId);
    if (!w || w->kind != Kind::ListBox || index < 0 || index >= static_cast<int>(w->items.size())) {
        return false;
    }
    // The tap lands on the entry's row counted from the list's first shown entry.
    return postTap(w, width(*w) / 2, (index - w->topIndex) * kListRowHeight + kListRowHeight / 2);
}

bool pressSoftKey(int key) {
    auto bar = frontBar();
    if (!bar || key < 0 || key >= static_cast<int>(bar->buttons.size())) {
        return false;
    }
    // postTap checks the bar through its parents only, not its buddy, so a commanded window
    // disabled by a modal dialog has to be checked here.
    auto target = findWindow(bar->buddy);
    if (!target || !reachable(*target)) {
        return false;
    }
    // Each key takes half of the 240-pixel screen, so the taps land at x = 60 and x = 180, both at
    // y = 13.
    return postTap(bar, key * (kScreenWidth / 2) + kScreenWidth / 4, kMenuBarHeight / 2);
}

bool pressLeftSoftKey() { return pressSoftKey(0); }
bool pressRightSoftKey() { return pressSoftKey(1); }

bool pickMenu(int position) {
    auto popup = openPopup();
    if (!popup || position < 0 || position >= static_cast<int>(popup->entries.size())) {
        return false;
    }
    // menuEntryRect reads only the right edge of the client rectangle, so the height can stay 0.
    // Entry 2 spans 37 to 54 and is tapped at y = 45.
    RECT row = menuEntryRect({0, 0, width(*popup), 0}, position);
    return postTap(popup, width(*popup) / 2, (row.top + row.bottom) / 2);
}

// When several entries have the same text, the first is picked.
bool pickMenu(const std::u16string& text) {
    auto popup = openPopup();
    if (!popup) {
        return false;
    }
    for (size_t i = 0; i < popup->entries.size(); ++i) {
        if (popup->entries[i].text == text) {
            return pickMenu(static_cast<int>(i));
        }
    }
    return false;
}

// Looks for the IDOK button only; a box without one is left open and the result is false.
bool dismissMessageBox() {
    auto box = frontMessageBox();
    if (!box) {
        return false;
    }
    for (HWND child : box->children) {
        auto c = findWindow(child);
        if (c && c->id == IDOK) {
            return tapCenter(c);
        }
    }
    return false;
}

HWND front() {
    for (HWND top : topLevelOrder()) {
        auto t = findWindow(top);
        if (t && !isChrome(*t) && shownOnScreen(*t)) {
            return top;
        }
    }
    return nullptr;
}

HWND control(int id) {
    auto w = controlWindow(id);
    return w ? w->handle : nullptr;
}

// A null or dead handle gives an empty text, which also covers text(id) when control(id) finds
// nothing.
std::u16string text(HWND window) {
    auto w = findWindow(window);
    return w ? w->text : std::u16string();
}

std::u16string text(int id) { return text(control(id)); }

std::vector<std::u16string> entries(int listId) {
    auto w = controlWindow(listId);
    return w && w->kind == Kind::ListBox ? w->items : std::vector<std::u16string>{};
}

int selection(int listId) {
    auto w = controlWindow(listId);
    return w && w->kind == Kind::ListBox ? w->selection : -1;
}

// A control that is not a button reads as unchecked, the same as an absent one.
int checkState(int id) {
    auto w = controlWindow(id);
    return w && w->kind == Kind::Button ? w->check : BST_UNCHECKED;
}

bool checked(int id) { return checkState(id) == BST_CHECKED; }

HWND focus() { return focusWindow(); }

MessageBoxView messageBox() {
    MessageBoxView out;
    auto box = frontMessageBox();
    if (!box) {
        return out;
    }
    out.shown = true;
    out.caption = box->text;
    out.owner = box->owner;
    for (HWND child : box->children) {
        auto c = findWindow(child);
        if (c && c->kind == Kind::Static && c->id == 0xFFFF) { // the text's static, not the icon's
            out.text = c->text;
            break;
        }
    }
    return out;
}

std::vector<std::u16string> softKeys() {
    std::vector<std::u16string> out;
    if (auto bar = frontBar()) {
        for (const auto& b : bar->buttons) {
            out.push_back(b.text);
        }
    }
    return out;
}

bool menuOpen() { return openPopup() != nullptr; }

std::vector<std::u16string> menuEntries() {
    std::vector<std::u16string> out;
    if (auto popup = openPopup()) {
        for (const auto& e : popup->entries) {
            out.push_back(e.text);
        }
    }
    return out;
}

Painting painting(HWND window) {
    Painting out;
    if (auto w = findWindow(window)) {
        out.passes = w->paintPasses;
        out.background = w->erasedWith;
        for (const auto& p : w->painted) {
            out.items.push_back({p.text, p.rect, p.format, p.bitmap});
        }
    }
    return out;
}

bool needsPaint(HWND window) {
    auto w = findWindow(window);
    return w && w->invalid;
}

// `shown` takes the parents into account, while `enabled` reflects only the window's own style
// bit. An unknown handle returns the defaults, with `exists` false.
WindowView view(HWND window) {
    WindowView out;
    auto w = findWindow(window);
    if (!w) {
        return out;
    }
    out.exists = true;
    out.className = w->className;
    out.text = w->text;
    out.style = w->style;
    out.id = w->id;
    out.screen = screenRect(*w);
    out.shown = shownOnScreen(*w);
    out.enabled = !(w->style & WS_DISABLED);
    out.parent = w->parent;
    out.owner = w->owner;
    out.bitmap = w->bitmapId;
    out.buddy = w->buddy;
    return out;
}

std::vector<HWND> windows() { return topLevelOrder(); }

std::vector<HWND> children(HWND window) {
    auto w = findWindow(window);
    return w ? w->children : std::vector<HWND>{};
}

HWND foreground() { return run::foreground(); }

// findWindow knows only this process's windows, so a foreground window of another process gives
// false. Otherwise the local z-order is brought into line with the shared foreground, which
// another process may have changed.
bool inFront() {
    HWND h = run::foreground();
    if (!h || !findWindow(h)) {
        return false;
    }
    bringToTop(h);
    return true;
}

} // namespace host::user
