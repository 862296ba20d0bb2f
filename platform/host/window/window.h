// window.h - the window objects of the simulated device, shared by its window, dialog, control and menu-bar code.
#pragma once

#include "device.h"
#include "gdi.h"

#include <memory>
#include <string>
#include <vector>

namespace host {

// The Pocket PC screen: 240 x 320 pixels, the shell's top bar above every program window and
// the soft-key menu bar along the bottom.
constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;
constexpr int kTopBarHeight = 26;
constexpr int kMenuBarHeight = 26;

// Dialog base units of the dialog font ("MS Sans Serif" 8): a dialog unit is a quarter of the
// average character width horizontally and an eighth of the character height vertically.
constexpr int kDialogBaseX = 6;
constexpr int kDialogBaseY = 13;

// Height of one list-box row, in pixels.
constexpr int kListRowHeight = 16;

// An up-down aligned with its buddy is as wide as a scroll bar's arrow.
constexpr int kAlignedUpDownWidth = 16;

// A pop-up menu: a frame of kMenuFrame pixels round rows of kMenuRowHeight, each row as wide as
// the widest entry's text with kMenuTextLeft pixels before it and kMenuTextRight after.
constexpr int kMenuFrame = 3;
constexpr int kMenuRowHeight = 17;
constexpr int kMenuTextLeft = 17;
constexpr int kMenuTextRight = 17;
// The rectangle of entry `index` of a pop-up, in its client coordinates.
inline RECT menuEntryRect(const RECT& client, int index) {
    return {kMenuFrame, kMenuFrame + index * kMenuRowHeight, client.right - kMenuFrame,
            kMenuFrame + (index + 1) * kMenuRowHeight};
}
// The entry at a point of the pop-up (client coordinates): its index, or -1 in the frame.
inline int menuEntryAt(int y) { return y >= kMenuFrame ? (y - kMenuFrame) / kMenuRowHeight : -1; }

// Classes the device itself provides.
extern const char16_t kDialogClass[];   // dialogs and message boxes
extern const char16_t kMenuBarClass[];  // the shell's soft-key bar
extern const char16_t kMenuPopupClass[]; // an open pop-up menu of the bar

struct Painted {
    std::u16string text;
    RECT rect;
    UINT format;
    int bitmap = 0; // a picture drawn instead of a text: its resource number
};

struct MenuItem {
    std::u16string text;
    UINT id = 0;
    UINT flags = 0;
    std::vector<MenuItem> popup; // entries of a pop-up item
};

// An entry a tap or Enter can choose: not a separator, a nested pop-up, greyed or disabled.
inline bool pickable(const MenuItem& item) {
    bool separator = (item.flags & MF_SEPARATOR) || (item.id == 0 && item.text.empty());
    return !(item.flags & (MF_POPUP | MF_GRAYED | MF_DISABLED)) && !separator;
}

struct BarButton {
    std::u16string text;
    int image = 0;
    UINT command = 0;
    int state = 0;
    int style = 0;
    int subMenu = -1; // index of the pop-up among the menu's top-level items, -1: none
};

enum class Kind { Plain, Dialog, Static, Edit, ListBox, Button, UpDown, MenuBar, MenuPopup };

struct Window {
    HWND handle = nullptr;
    uint64_t serial = 0; // creation order
    Kind kind = Kind::Plain;
    std::u16string className;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HBRUSH background = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    RECT rect{};         // in the parent's client coordinates; screen coordinates for top-level windows
    HWND parent = nullptr;
    HWND owner = nullptr; // top-level windows only
    std::vector<HWND> children; // z-order, topmost first (= creation order)
    std::u16string text;
    bool visible = false;
    bool enabled = true;
    bool invalid = false;
    bool destroying = false;

    // What the window drew in its last paint pass (BeginPaint starts a pass).
    int paintPasses = 0;
    HBRUSH erasedWith = nullptr;
    std::vector<Painted> painted;
    std::vector<PaintOp> drawn; // every primitive of that pass, the background's erase first
    Pixel textColour = 0;       // of DrawTextW in the pass (SetTextColor)
    Pixel backColour = 0;       // of monochrome bitmaps in the pass (SetBkColor)
    Face font = Face::Dialog;   // of DrawTextW in the pass

    // Dialogs and message boxes.
    DLGPROC dialogProc = nullptr;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    bool messageBox = false;

    // Controls.
    std::vector<std::u16string> items; // list-box entries
    int selection = -1;
    int topIndex = 0;
    bool picking = false; // a list tap in progress
    int check = BST_UNCHECKED;
    bool pressed = false; // a button tap in progress
    HWND buddy = nullptr;
    int bitmapId = 0;

    // Soft-key bar and its pop-up.
    std::vector<BarButton> buttons;
    std::vector<MenuItem> menu; // the bar's menu (top level)
    HWND popup = nullptr;       // the bar's open pop-up
    int popupButton = -1;
    std::vector<MenuItem> entries; // a pop-up's entries
    HWND bar = nullptr;            // the bar a pop-up belongs to
};

using WindowPtr = std::shared_ptr<Window>;

// The live window behind a handle of this process, or null.
WindowPtr findWindow(HWND handle);
// Every live window of this process, in creation order.
std::vector<WindowPtr> allWindows();
// Top-level windows of this process, topmost first.
std::vector<HWND> topLevelOrder();
void bringToTop(HWND window);
// The foremost shown pop-up menu of this process, or null.
WindowPtr openPopup();
// Button styles that carry a check state: BS_CHECKBOX to BS_AUTO3STATE and BS_AUTORADIOBUTTON.
bool hasCheckState(DWORD style);

// The device context of a window's client area, and the window behind a device context.
HDC dcOf(HWND window);
WindowPtr windowOfDc(HDC dc);

// True when the window and all its parents are visible.
bool shownOnScreen(const Window& window);
// True when a person can reach the window: shown, and neither it nor a parent disabled.
bool reachable(const Window& window);
void invalidate(Window& window);

// The window's rectangle in screen coordinates.
RECT screenRect(const Window& window);

HWND focusWindow();

// Runs the modal loop of a dialog or message box until it ends; WM_QUIT ends it too and is
// posted again for the loop outside.
void runModalLoop(HWND dialog);

// The device's procedures for its own classes.
LRESULT CALLBACK dialogWindowProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK staticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK editProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK listBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK buttonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK upDownProc(HWND, UINT, WPARAM, LPARAM);
// A display driver linked into the program installs itself before main(); the window system
// attaches it when the program makes its first top-level window. Without one nothing is drawn.
void setDisplayDriver(void (*attach)());

// The shell adds its classes (soft-key bar, pop-up menu) when the program starts.
void addShellClass(const char16_t* name, ATOM atom, WNDPROC proc, Kind kind);

// Case-insensitive comparison of class names (ASCII letters).
bool sameClassName(const std::u16string& a, const std::u16string& b);

// Point packing of mouse messages: signed 16-bit client coordinates.
inline LPARAM pointParam(int x, int y) {
    return static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(x) | (static_cast<DWORD>(static_cast<WORD>(y)) << 16)));
}
inline int pointX(LPARAM lParam) { return static_cast<short>(LOWORD(lParam)); }
inline int pointY(LPARAM lParam) { return static_cast<short>(HIWORD(lParam)); }

} // namespace host
