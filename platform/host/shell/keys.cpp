// keys.cpp - the device's keys and taps, through the same actions as the tests' user driver, one a turn of the program's loop.
#include "keys.h"

#include "user.h"
#include "window.h"

#include <deque>
#include <fcntl.h>
#include <unistd.h>

namespace host::keys {

namespace {

// The open pop-up and the entry Enter would choose: the first that can be chosen when it opens.
HWND menu = nullptr;
int row = 0;

// Notices a pop-up opening, closing or being replaced by comparing its handle with the last one
// seen, so `row` survives while the same pop-up stays open. Where no entry can be chosen, `row` is
// left at 0.
void followMenu() {
    auto popup = openPopup();
    HWND now = popup ? popup->handle : nullptr;
    if (now == menu) {
        return;
    }
    menu = now;
    row = 0;
    if (popup) {
        for (size_t i = 0; i < popup->entries.size(); ++i) {
            if (pickable(popup->entries[i])) {
                row = static_cast<int>(i);
                break;
            }
        }
    }
}

// Steps from `row` past entries that cannot be chosen, wrapping at both ends. The last try, i ==
// count, lands on `row` itself, so a lone choosable entry stays chosen and a menu with none leaves
// `row` alone.
void moveInMenu(int step) {
    auto popup = openPopup();
    if (!popup || popup->entries.empty()) {
        return;
    }
    int count = static_cast<int>(popup->entries.size());
    for (int i = 1; i <= count; ++i) {
        // The remainder of a negative number is negative in C++, hence the added count: row 0,
        // step -1 and 5 entries give -1, then 4.
        int next = ((row + step * i) % count + count) % count;
        if (pickable(popup->entries[next])) {
            row = next;
            return;
        }
    }
}

void closeMenu() {
    for (const auto& w : allWindows()) {
        if (w->kind == Kind::MenuBar && w->popup && w->popupButton >= 0) {
            user::pressSoftKey(w->popupButton); // the same soft key again folds the menu up
            return;
        }
    }
}

// Only direct children count, in the order the dialog holds them, which is the order Tab walks.
std::vector<WindowPtr> tabStops(HWND dialog) {
    std::vector<WindowPtr> stops;
    if (auto d = findWindow(dialog)) {
        for (HWND h : d->children) {
            auto c = findWindow(h);
            if (c && (c->style & WS_TABSTOP) && reachable(*c)) {
                stops.push_back(c);
            }
        }
    }
    return stops;
}

void moveFocus(bool back) {
    auto stops = tabStops(user::front());
    if (stops.empty()) {
        return;
    }
    HWND focused = focusWindow();
    int at = -1;
    for (size_t i = 0; i < stops.size(); ++i) {
        if (stops[i]->handle == focused) {
            at = static_cast<int>(i);
        }
    }
    int count = static_cast<int>(stops.size());
    // Going back adds count - 1 rather than subtracting 1, so the sum never turns negative: from
    // stop 0 of 3, (0 + 2) % 3 is 2. When the focus is on no stop, Tab starts at the first and
    // BackTab at the last.
    int next = at < 0 ? (back ? count - 1 : 0) : (at + (back ? count - 1 : 1)) % count;
    SetFocus(stops[next]->handle);
}

// The up-down that drives the focused control (or is focused itself).
WindowPtr focusedSpin() {
    HWND focused = focusWindow();
    auto f = findWindow(focused);
    if (f && f->kind == Kind::UpDown) {
        return f;
    }
    for (const auto& w : allWindows()) {
        // Without the test of `focused`, an up-down with no buddy would match when nothing has the
        // focus.
        if (w->kind == Kind::UpDown && focused && w->buddy == focused && shownOnScreen(*w)) {
            return w;
        }
    }
    return nullptr;
}

void spinFocused(bool up) {
    if (auto spin = focusedSpin()) {
        up ? user::spinUp(spin->id) : user::spinDown(spin->id);
    }
}

// Space passes true and Enter false, so Enter leaves buttons with a check state as they are.
void pressFocused(bool checkBoxes) {
    if (auto f = findWindow(focusWindow()); f && f->kind == Kind::Button && (checkBoxes || !hasCheckState(f->style))) {
        user::tap(f->handle);
    }
}

void tapAt(int x, int y) {
    for (HWND top : topLevelOrder()) {
        auto w = findWindow(top);
        if (!w || w->destroying || !shownOnScreen(*w)) {
            continue;
        }
        RECT r = screenRect(*w);
        // Right and bottom edges lie outside, so a point on the border of two adjoining windows
        // belongs to one of them.
        if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) {
            continue;
        }
        if (w->kind == Kind::MenuPopup) {
            user::pickMenu(menuEntryAt(y - static_cast<int>(r.top)));
        } else if (w->kind == Kind::MenuBar) {
            user::pressSoftKey(x >= kScreenWidth / 2 ? 1 : 0);
        } else {
            // The first shown child under the point ends the search, even if it is of a kind that
            // does nothing with a tap.
            for (HWND h : w->children) {
                auto c = findWindow(h);
                if (!c || !shownOnScreen(*c)) {
                    continue;
                }
                RECT cr = screenRect(*c);
                if (x < cr.left || x >= cr.right || y < cr.top || y >= cr.bottom) {
                    continue;
                }
                if (c->kind == Kind::UpDown) {
                    // A horizontal up-down goes up on its right half, a vertical one on its upper
                    // half.
                    bool up = (c->style & UDS_HORZ) ? x >= (cr.left + cr.right) / 2 : y < (cr.top + cr.bottom) / 2;
                    up ? user::spinUp(c->id) : user::spinDown(c->id);
                } else if (c->kind == Kind::Button) {
                    user::tap(c->handle);
                } else if (c->kind == Kind::ListBox) {
                    // With topIndex 3, a tap two and a half row heights below the top edge picks 3
                    // + 2 = 5.
                    user::pick(c->id, c->topIndex + (y - static_cast<int>(cr.top)) / kListRowHeight);
                }
                break;
            }
        }
        return; // the foremost window under the finger takes the tap
    }
}

// `tap` tells which fields count: x and y for a tap, `key` otherwise.
struct Event {
    bool tap = false;
    Key key = Key::Other;
    int x = 0, y = 0;
};

void handle(const Event& event) {
    if (!devicePoweredOn()) {
        wakeDevice(); // any key is the power button of a device that is off
        return;
    }
    // Has to run before `menu` and `row` are used below, since the pop-up may have changed since
    // the last event.
    followMenu();
    if (event.tap) {
        tapAt(event.x, event.y);
        return;
    }
    // Soft keys are handled ahead of the menu and message box branches, which swallow whatever
    // keys they do not use.
    switch (event.key) {
    case Key::LeftSoftKey:
        user::pressLeftSoftKey();
        return;
    case Key::RightSoftKey:
        user::pressRightSoftKey();
        return;
    default:
        break;
    }
    if (menu) {
        if (event.key == Key::Up || event.key == Key::Down) {
            moveInMenu(event.key == Key::Up ? -1 : 1);
        } else if (event.key == Key::Enter) {
            user::pickMenu(row);
        } else if (event.key == Key::Escape) {
            closeMenu();
        }
        return;
    }
    if (user::messageBox().shown) {
        if (event.key == Key::Enter || event.key == Key::Escape || event.key == Key::Space) {
            user::dismissMessageBox();
        }
        return;
    }
    switch (event.key) {
    case Key::Tab:
    case Key::BackTab:
        moveFocus(event.key == Key::BackTab);
        break;
    case Key::Left:
    case Key::Right:
        spinFocused(event.key == Key::Right);
        break;
    case Key::Space:
    case Key::Enter:
        pressFocused(event.key == Key::Space);
        break;
    default:
        break;
    }
}

// Keys typed ahead wait here; a byte in `ready` wakes the loop's wait for the next one.
std::deque<Event> typedAhead;
// Read end, then write end; both are -1 until the first event makes the pipe.
int ready[2] = {-1, -1};

void handleNext() {
    char byte;
    // Empties the pipe; being non-blocking, it ends the loop with an error instead of waiting.
    while (::read(ready[0], &byte, 1) > 0) {
    }
    if (typedAhead.empty()) {
        return;
    }
    Event event = typedAhead.front();
    // Removed before it is handled, so a nested call would find the next event and not this one
    // again.
    typedAhead.pop_front();
    handle(event);
    // The read above took the wake bytes of all waiting events. With three queued, the first call
    // drains three bytes, handles one event and writes one byte for the two left.
    if (!typedAhead.empty()) {
        ssize_t wrote = ::write(ready[1], "k", 1);
        (void)wrote;
    }
}

void queue(const Event& event) {
    if (ready[0] < 0) {
        if (::pipe2(ready, O_NONBLOCK | O_CLOEXEC) != 0 || !addInputSource(ready[0], handleNext)) {
            handle(event); // no queue to wait in: at once
            return;
        }
    }
    typedAhead.push_back(event);
    // A full pipe refuses the byte, but it is readable already, so the wake is not lost.
    ssize_t wrote = ::write(ready[1], "k", 1);
    (void)wrote;
}

} // namespace

void press(Key key) { queue({false, key, 0, 0}); }

void tap(int x, int y) { queue({true, Key::Other, x, y}); }

// Looks at the pop-up afresh, so the answer holds even when no key has come since it opened; -1
// means none is open.
int menuRow() {
    followMenu();
    return menu ? row : -1;
}

} // namespace host::keys
