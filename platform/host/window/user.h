// user.h - a person at the simulated device: taps and soft keys on the windows of this process, and what the screen shows.
//
// Actions post the input a finger or a key would produce (WM_LBUTTONDOWN/WM_LBUTTONUP at a point
// of the control); the control's own procedure handles it when the program's message loop
// dispatches it, so notifications reach dialog procedures from DispatchMessageW, as on the
// device. An action returns false when a person could not do it now: no such control, or it is
// hidden, or it or its window is disabled (behind a modal dialog or message box). Tests call
// actions from events scheduled with testing::Device::at/after while the program's loop runs.
//
// Controls are named by their identifier in the foremost window that has one with that
// identifier (a message box in front of a dialog, for instance, holds IDOK), or by handle.
#pragma once

#include "platform.h"

#include <string>
#include <vector>

namespace host::user {

// ---- Actions ---------------------------------------------------------------------------------

bool tap(HWND control);             // a button or check box: press and release on it
bool tap(int id);
bool spinUp(int id);                // an up-down arrow: right (UDS_HORZ) or upper arrow
bool spinDown(int id);              // left or lower arrow
bool pick(int listId, int index);   // a tap on a list entry (the list scrolls to it)
bool pressSoftKey(int key);         // 0 = left, 1 = right soft key of the front window's bar
bool pressLeftSoftKey();
bool pressRightSoftKey();
bool pickMenu(int position);              // an entry of the open pop-up, counted from 0
bool pickMenu(const std::u16string& text); // the entry with exactly this text
bool dismissMessageBox();                 // the OK of the foremost message box

// ---- What the screen shows -------------------------------------------------------------------

HWND front();                   // the foremost shown top-level window (bars and pop-ups aside)
HWND control(int id);           // see above; null when none
std::u16string text(HWND window);
std::u16string text(int id);
std::vector<std::u16string> entries(int listId); // list entries in their order
int selection(int listId);                        // -1: no selection (or no such list)
int checkState(int id);                           // BST_UNCHECKED, BST_CHECKED, BST_INDETERMINATE
bool checked(int id);
HWND focus();                                     // the focused control, or null

struct MessageBoxView {
    bool shown = false;
    std::u16string text;
    std::u16string caption;
    HWND owner = nullptr;
};
MessageBoxView messageBox(); // the foremost message box

std::vector<std::u16string> softKeys(); // texts of the front window's soft keys, left first
bool menuOpen();
std::vector<std::u16string> menuEntries(); // the open pop-up's entries; empty when none

// What a window drew in its last paint pass.
struct PaintedText {
    std::u16string text;
    RECT rect;          // client coordinates
    UINT format;        // DrawTextW flags
    int bitmap;         // a picture's resource number instead of a text (text empty)
};
struct Painting {
    int passes = 0;                // BeginPaint calls so far
    HGDIOBJ background = nullptr;  // class brush the background was erased with
    std::vector<PaintedText> items;
};
Painting painting(HWND window);
bool needsPaint(HWND window);

// Everything a screen needs to draw a window.
struct WindowView {
    bool exists = false;
    std::u16string className;
    std::u16string text;
    DWORD style = 0;
    int id = 0;
    RECT screen{};        // screen coordinates
    bool shown = false;   // it and its parents visible
    bool enabled = false;
    HWND parent = nullptr;
    HWND owner = nullptr;
    int bitmap = 0;       // picture statics: the bitmap's resource number
    HWND buddy = nullptr; // up-downs: the list they drive; bars and pop-ups: the window they command
};
WindowView view(HWND window);
std::vector<HWND> windows();              // top-level windows of this process, foremost first
std::vector<HWND> children(HWND window);  // in z-order (template order)

// The device's foreground window (any process), and whether it is one of this process's; when
// it is, it is brought to the top here as well.
HWND foreground();
bool inFront();

} // namespace host::user
