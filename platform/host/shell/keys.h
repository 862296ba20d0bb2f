// keys.h - the device's keys and the stylus: what each key and tap does on the screen, for every display driver.
//
// A display driver (the terminal, the desktop window) turns its own input into these keys and
// taps; they act through the same actions as the tests' user driver (user.h). Keys and taps are
// queued and handled one a turn of the program's message loop, so that what one posts (a menu
// opening, say) has happened before the next looks at the screen. On a device that is off any
// key or tap is the power button.
#pragma once

namespace host::keys {

enum class Key {
    LeftSoftKey,  // F1
    RightSoftKey, // F2
    Tab,          // the focus to the next control with a tab stop, in template order
    BackTab,      // to the previous one
    Left,         // the focused spin box's left (lower) arrow; also "-"
    Right,        // its right (upper) arrow; also "+"
    Up,           // in the open menu: the entry above
    Down,         // the entry below
    Space,        // ticks or clears the focused check box; closes a message box
    Enter,        // chooses the menu's entry, closes a message box, presses a focused push button
    Escape,       // folds the menu up, closes a message box
    Other,        // any other key: only the power button of a device that is off
};

void press(Key key);
// A tap at a point of the screen, in its pixels: the foremost window under it takes it.
void tap(int x, int y);

// The entry of the open pop-up menu that Enter would choose, -1 when no menu is open.
int menuRow();

} // namespace host::keys
