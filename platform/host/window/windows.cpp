// windows.cpp - window classes, windows, their z-order, focus, painting records and the window search.
#include "toplevel.h"
#include "window.h"

#include <algorithm>
#include <map>
#include <unistd.h>

namespace host {

// Keeps this process's windows in a handle map, a top-level z-order and one focused handle, and
// carries out the window calls on them. CreateWindowExW copies a class into a new window, links it
// in and sends its creation messages; destroyTree sends the closing messages and forget unlinks
// it. Posted input and paint requests come through hooks installed before main(), while
// SendMessageW calls a window's procedure directly. Top-level windows are also recorded in the
// shared table, where other processes find them. Windows refer to one another by handle, so a
// destroyed one is looked up as null.
const char16_t kDialogClass[] = u"Dialog";
const char16_t kMenuBarClass[] = u"menu_worker";
const char16_t kMenuPopupClass[] = u"MNU";

namespace {

struct WindowClass {
    std::u16string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HBRUSH background = nullptr;
    Kind kind = Kind::Plain;
};

// The device's own classes; the first four carry the atoms dialog templates name them by.
constexpr size_t kBuiltInClasses = 6;
const WindowClass& systemClass(size_t i);
size_t systemClassCount();

// findClass returns pointers into this vector, so such a pointer must not be used after another
// class is registered.
std::vector<WindowClass> programClasses;
std::map<uintptr_t, WindowPtr> liveWindows; // by handle; a process's handles grow with creation
std::vector<HWND> zOrder;                    // top-level windows, topmost first
HWND focused = nullptr;
ATOM nextAtom = 0xC000;
uint64_t nextSerial = 1; // never reset, so a handle of an earlier test is never valid again

// Windows are dropped here without WM_DESTROY or any other message. The shell's classes and the
// attached display are kept, since they belong to the program and not to one test.
OnReset forgetWindows([] {
    programClasses.clear();
    liveWindows.clear();
    zOrder.clear();
    focused = nullptr;
    nextAtom = 0xC000;
});

// Classes the shell adds when a program links it (its soft-key bar and pop-up menus).
std::vector<WindowClass>& shellClasses() {
    // A function-local static is built on first use, so classes can be added during static
    // initialisation whatever the order of the source files.
    static std::vector<WindowClass> classes;
    return classes;
}

const WindowClass& systemClass(size_t i) {
    static const WindowClass classes[kBuiltInClasses] = {
        {u"BUTTON", 0x0080, 0, buttonProc, nullptr, nullptr, Kind::Button},
        {u"EDIT", 0x0081, 0, editProc, nullptr, nullptr, Kind::Edit},
        {u"STATIC", 0x0082, 0, staticProc, nullptr, nullptr, Kind::Static},
        {u"LISTBOX", 0x0083, 0, listBoxProc, nullptr, nullptr, Kind::ListBox},
        {u"msctls_updown32", 0, 0, upDownProc, nullptr, nullptr, Kind::UpDown},
        // Dialogs erase with the button face, as their WM_CTLCOLORDLG answers on the device.
        {kDialogClass, 0x8002, 0, dialogWindowProc, nullptr, reinterpret_cast<HBRUSH>(kColourBtnFace + 1), Kind::Dialog},
    };
    // Indexes run through the built-in classes and then the shell's: 0 to 5 are in the table
    // above, 6 is the first shell class.
    return i < kBuiltInClasses ? classes[i] : shellClasses()[i - kBuiltInClasses];
}

size_t systemClassCount() { return kBuiltInClasses + shellClasses().size(); }

// The display driver the program links, attached when its first top-level window is made.
// Constant-initialised, so a driver that installs itself before main() finds it ready.
void (*displayAttach)() = nullptr;
bool displayAttached = false;

void attachDisplay() {
    if (!displayAttached && displayAttach) {
        // The flag is set before the call, so a driver that makes a top-level window while
        // attaching does not attach again.
        displayAttached = true;
        displayAttach();
    }
}

} // namespace

void setDisplayDriver(void (*attach)()) { displayAttach = attach; }

void addShellClass(const char16_t* name, ATOM atom, WNDPROC proc, Kind kind) {
    shellClasses().push_back({name, atom, 0, proc, nullptr, nullptr, kind});
}

namespace {

// Accepts a name or an atom packed into the pointer. The program's classes are searched before the
// device's, so a program that registers a name such as "BUTTON" gets its own class from then on.
const WindowClass* findClass(LPCWSTR name) {
    if (!name) {
        return nullptr;
    }
    if (IS_INTRESOURCE(name)) {
        ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
        for (const auto& c : programClasses) {
            if (c.atom == atom) {
                return &c;
            }
        }
        for (size_t i = 0; i < systemClassCount(); ++i) {
            if (atom && systemClass(i).atom == atom) {
                return &systemClass(i);
            }
        }
        return nullptr;
    }
    std::u16string wanted = name;
    for (const auto& c : programClasses) {
        if (sameClassName(c.name, wanted)) {
            return &c;
        }
    }
    for (size_t i = 0; i < systemClassCount(); ++i) {
        if (sameClassName(systemClass(i).name, wanted)) {
            return &systemClass(i);
        }
    }
    return nullptr;
}

// Handles carry the process id in their upper half, so every process of the device hands out
// different ones, the serial below it, and the lowest two bits stay clear (SetForegroundWindow's
// bit 0 is a flag). The serial's field goes round after 2^14 windows on 32 bits.
HWND makeHandle(uint64_t serial) {
    constexpr uintptr_t serialBits = ((uintptr_t{1} << run::processShift) - 1) & ~uintptr_t{3};
    // On 64 bits, process 0x3E8 and serial 5 give 0x3E800000014: the id moved up 32 bits and the
    // serial times 4 below it.
    uintptr_t value = ((static_cast<uintptr_t>(::getpid()) & run::processMask) << run::processShift) |
                      ((static_cast<uintptr_t>(serial) << 2) & serialBits);
    return reinterpret_cast<HWND>(value);
}

uintptr_t key(HWND window) { return reinterpret_cast<uintptr_t>(window); }

// Climbs the parent links, not the owner links, and gives null for a dead handle. CreateWindowExW
// uses it so that an owner is a top-level window even when a child was passed.
HWND topLevelOf(HWND window) {
    auto w = findWindow(window);
    while (w && w->parent) {
        auto up = findWindow(w->parent);
        if (!up) {
            break;
        }
        w = up;
    }
    return w ? w->handle : nullptr;
}

void invalidateTree(Window& window) {
    window.invalid = true;
    for (HWND child : window.children) {
        if (auto c = findWindow(child)) {
            invalidateTree(*c);
        }
    }
}

// Lists a window before its children. destroyTree depends on this order: forwards it reaches
// parents first, backwards children first. The list holds shared pointers, so the windows outlive
// their removal from the map.
void collectPreOrder(const WindowPtr& window, std::vector<WindowPtr>& out) {
    out.push_back(window);
    for (HWND child : std::vector<HWND>(window->children)) {
        if (auto c = findWindow(child)) {
            collectPreOrder(c, out);
        }
    }
}

// Counts the root itself as inside, so the focus is also dropped when it sits on the very window
// being hidden, disabled or destroyed.
bool contains(const Window& root, HWND window) {
    for (auto w = findWindow(window); w; w = findWindow(w->parent)) {
        if (w->handle == root.handle) {
            return true;
        }
        if (!w->parent) {
            break;
        }
    }
    return false;
}

// Unlinks the window from every list that names it. Children go before their parent in
// destroyTree, so the parent is still found here and its child list stays correct.
void forget(const WindowPtr& window) {
    liveWindows.erase(key(window->handle));
    std::erase(zOrder, window->handle);
    if (auto parent = findWindow(window->parent)) {
        std::erase(parent->children, window->handle);
    }
    if (!window->parent) {
        run::removeWindow(window->handle);
    }
}

// Destroys owned windows first, then sends WM_DESTROY to the window and down its children,
// then WM_NCDESTROY back up, children before their parent. A window whose WM_CREATE refused
// its creation (`created` false) was never made: it gets WM_NCDESTROY only.
void destroyTree(const WindowPtr& window, bool created = true) {
    // Marked before any message goes out, so a handler that calls DestroyWindow on the same window
    // does not start a second teardown.
    window->destroying = true;
    if (!window->parent) {
        // allWindows returns a copy, so the recursion may erase from the map. The `destroying`
        // test is repeated for each entry because an earlier round may have taken that window down
        // already.
        for (const auto& other : allWindows()) {
            if (other->owner == window->handle && !other->destroying) {
                destroyTree(other);
            }
        }
    }
    std::vector<WindowPtr> tree;
    collectPreOrder(window, tree);
    // The whole tree is marked and hidden before the first WM_DESTROY, so no handler sees a
    // half-closed tree as visible, and painting and input skip it.
    for (const auto& w : tree) {
        w->destroying = true;
        w->style &= ~WS_VISIBLE;
    }
    // The focus is cleared directly, without a WM_KILLFOCUS to the window that had it.
    if (focused && contains(*window, focused)) {
        focused = nullptr;
    }
    for (const auto& w : tree) {
        // Only the refused window itself misses WM_DESTROY; children it made during its WM_CREATE
        // were fully created and still get theirs.
        if (created || w != window) {
            SendMessageW(w->handle, WM_DESTROY, 0, 0);
        }
    }
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        SendMessageW((*it)->handle, WM_NCDESTROY, 0, 0);
        forget(*it);
    }
}

} // namespace

// A handle's two lowest bits are clear, so setting bit 1 makes a device context that leads back to
// its window: 0x3E800000014 becomes 0x3E800000016. windowOfDc tests for exactly this mark and
// strips it.
HDC dcOf(HWND window) { return reinterpret_cast<HDC>(key(window) | 2); }

WindowPtr windowOfDc(HDC dc) {
    uintptr_t value = reinterpret_cast<uintptr_t>(dc);
    if ((value & 3) != 2) {
        return nullptr;
    }
    return findWindow(reinterpret_cast<HWND>(value & ~static_cast<uintptr_t>(3)));
}

bool sameClassName(const std::u16string& a, const std::u16string& b) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    // The size test comes first because std::equal reads as many characters of `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
               return lower(x) == lower(y);
           });
}

WindowPtr findWindow(HWND handle) {
    if (!handle) {
        return nullptr;
    }
    auto it = liveWindows.find(key(handle));
    return it == liveWindows.end() ? nullptr : it->second;
}

std::vector<WindowPtr> allWindows() {
    std::vector<WindowPtr> out;
    out.reserve(liveWindows.size());
    for (const auto& [handle, window] : liveWindows) {
        out.push_back(window);
    }
    // Sorted by serial and not left in map order, because on 32 bits the serial field of a handle
    // goes round and a newer window can have a smaller handle.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->serial < b->serial; });
    return out;
}

std::vector<HWND> topLevelOrder() { return zOrder; }

// Brings a top-level window to the top of this process's windows, with the windows it owns
// (directly or through others) kept above it in their order.
void bringToTop(HWND window) {
    auto w = findWindow(window);
    if (!w || w->parent) {
        return;
    }
    // Follows the owner links upwards from the candidate, so a message box owned by a dialog owned
    // by `window` counts as well.
    auto ownedBy = [&](HWND candidate) {
        for (auto c = findWindow(candidate); c && c->owner; c = findWindow(c->owner)) {
            if (c->owner == window) {
                return true;
            }
        }
        return false;
    };
    std::vector<HWND> group, rest;
    for (HWND h : zOrder) {
        (h == window || ownedBy(h) ? group : rest).push_back(h);
    }
    // Moves the window behind everything it owns while the owned ones keep their order. With D and
    // M owned by B, raising B in the order A, D, B, M gives D, M, B, A.
    std::stable_partition(group.begin(), group.end(), [&](HWND h) { return h != window; });
    zOrder = group;
    zOrder.insert(zOrder.end(), rest.begin(), rest.end());
}

// Visibility is the WS_VISIBLE style bit along the whole parent chain; owners play no part. A
// parent that is no longer live counts as hidden.
bool shownOnScreen(const Window& window) {
    const Window* w = &window;
    WindowPtr hold;
    while (true) {
        if (!(w->style & WS_VISIBLE) || w->destroying) {
            return false;
        }
        if (!w->parent) {
            return true;
        }
        // `hold` keeps the parent alive while `w` points into it.
        hold = findWindow(w->parent);
        if (!hold) {
            return false;
        }
        w = hold.get();
    }
}

bool reachable(const Window& window) {
    if (!shownOnScreen(window)) {
        return false;
    }
    const Window* w = &window;
    WindowPtr hold;
    while (w) {
        if (w->style & WS_DISABLED) {
            return false;
        }
        // A top-level window has a null parent, for which findWindow returns null, and that ends
        // the loop.
        hold = findWindow(w->parent);
        w = hold.get();
    }
    return true;
}

void invalidate(Window& window) { window.invalid = true; }

// Adds each ancestor's origin in turn, as a window's client area starts at its own corner. A child
// at {10, 20, 60, 40} in a window placed at (0, 26) gives {10, 46, 60, 66}.
RECT screenRect(const Window& window) {
    RECT r = window.rect;
    for (auto p = findWindow(window.parent); p; p = findWindow(p->parent)) {
        r.left += p->rect.left;
        r.right += p->rect.left;
        r.top += p->rect.top;
        r.bottom += p->rect.top;
    }
    return r;
}

HWND focusWindow() { return focused; }

// Hook for messages taken from the queue. The window may have been destroyed since the message was
// posted, in which case it is dropped. `w` keeps the object alive even if the procedure destroys
// the window.
LRESULT deliverToWindow(const MSG& msg) {
    auto w = findWindow(msg.hwnd);
    if (!w) {
        return 0;
    }
    switch (msg.message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
        // Input never reaches a hidden or disabled window.
        if (!reachable(*w)) {
            return 0;
        }
        break;
    default:
        break;
    }
    return w->proc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

// Hook that makes paint messages on demand, from the `invalid` flags. The flag is not cleared here
// but in BeginPaint, so a procedure that handles WM_PAINT without calling it is asked to paint
// again and again.
bool nextPaintMessage(MSG& msg) {
    for (const auto& [handle, w] : liveWindows) {
        if (w->invalid && shownOnScreen(*w)) {
            msg = MSG{};
            msg.hwnd = w->handle;
            msg.message = WM_PAINT;
            return true;
        }
    }
    return false;
}

namespace {

// The character a key gives, with no shift key held: letters in lower case, digits, and the
// space, return, backspace, tab and escape keys; 0 for the others.
WCHAR keyCharacter(BYTE vk) {
    // The key codes of letters and digits equal their ASCII capitals and digits, so 'Q' needs only
    // the shift to 'q' and '5' passes through unchanged.
    if (vk >= 'A' && vk <= 'Z') {
        return static_cast<WCHAR>(vk - 'A' + 'a');
    }
    if ((vk >= '0' && vk <= '9') || vk == ' ' || vk == 0x0D || vk == 0x08 || vk == 0x09 ||
        vk == 0x1B) {
        return vk;
    }
    return 0;
}

// An injected key goes, as the device's input does, to the focused window of the foreground
// when that is one of this program's windows: WM_KEYDOWN with its WM_CHAR, or WM_KEYUP. A key
// meant for another program's window is that program's business.
void deliverInjectedKey(BYTE vk, BYTE scan, DWORD flags) {
    HWND front = run::foreground();
    if (!findWindow(front)) {
        return;
    }
    // Without a live focused control the key goes to the foreground window itself.
    HWND target = focused && findWindow(focused) ? focused : front;
    bool up = flags & KEYEVENTF_KEYUP;
    // Packs the key details as Windows does: a repeat count of 1, the scan code from bit 16, and
    // bits 30 and 31 set for a release. Scan code 0x1E gives 0x001E0001 going down and 0xC01E0001
    // coming up.
    LPARAM details = static_cast<LPARAM>(1 | (static_cast<DWORD>(scan) << 16) |
                                         (up ? 0xC0000000u : 0u));
    PostMessageW(target, up ? WM_KEYUP : WM_KEYDOWN, vk, details);
    // Posted after WM_KEYDOWN so the program sees the key before its character; a release gives no
    // character.
    if (WCHAR c = keyCharacter(vk); c && !up) {
        PostMessageW(target, WM_CHAR, c, details);
    }
}

// Installed before main(): the thread's message loop hands this program's windows their messages.
const bool hooksInstalled =
    (setWindowHooks({deliverToWindow, nextPaintMessage, deliverInjectedKey}), true);

} // namespace

bool hasCheckState(DWORD style) {
    // The button type is a number in the low bits, not a set of flags, so it is compared as a
    // range: a default push button (1) and a group box (7) fall outside.
    DWORD type = style & BS_TYPEMASK;
    return (type >= BS_CHECKBOX && type <= 6) || type == 9;
}

WindowPtr openPopup() {
    for (HWND top : topLevelOrder()) {
        auto w = findWindow(top);
        if (w && w->kind == Kind::MenuPopup && shownOnScreen(*w)) {
            return w;
        }
    }
    return nullptr;
}

} // namespace host

using namespace host;

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
    if (!windowClass || !windowClass->lpfnWndProc || !windowClass->lpszClassName ||
        IS_INTRESOURCE(windowClass->lpszClassName) || !*windowClass->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string name = windowClass->lpszClassName;
    // Only the program's own classes are checked, without regard to case: "Main" and "MAIN" clash,
    // but a name of the device's own classes may be taken.
    for (const auto& c : programClasses) {
        if (sameClassName(c.name, name)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    WindowClass c;
    c.name = name;
    c.atom = nextAtom++;
    c.style = windowClass->style;
    c.proc = windowClass->lpfnWndProc;
    c.instance = windowClass->hInstance;
    c.background = windowClass->hbrBackground;
    programClasses.push_back(c);
    return c.atom;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    const WindowClass* c = findClass(className);
    if (!c) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    WindowPtr parentWindow;
    if (parent) {
        parentWindow = findWindow(parent);
        if (!parentWindow) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    bool child = style & WS_CHILD;
    if (child && !parentWindow) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    // A default x also replaces y, and a default width also replaces the height. With both
    // defaulted the window is 240 by 294 at (0, 26); at a given (40, 50) a default width makes it
    // 200 by 270.
    if (!child) {
        // A top-level window: CW_USEDEFAULT takes the whole screen below the shell's top bar.
        if (x == CW_USEDEFAULT) {
            x = 0;
            y = kTopBarHeight;
        }
        if (width == CW_USEDEFAULT) {
            width = kScreenWidth - x;
            height = kScreenHeight - y;
        }
    } else {
        if (x == CW_USEDEFAULT) {
            x = y = 0;
        }
        if (width == CW_USEDEFAULT) {
            width = height = 0;
        }
    }

    auto w = std::make_shared<Window>();
    // Null is skipped too: it would come up when the id's kept bits and the serial field are both
    // zero.
    do { // past the handles of live windows once the serial's field has gone round
        w->serial = nextSerial++;
        w->handle = makeHandle(w->serial);
    } while (!w->handle || findWindow(w->handle));
    // Everything needed from the class is copied before the first message, because a handler that
    // registers a class may move the vector `c` points into.
    w->kind = c->kind;
    w->className = c->name;
    w->proc = c->proc;
    w->instance = instance;
    w->background = c->background;
    w->style = style & ~WS_VISIBLE; // shown once created
    w->exStyle = exStyle;
    w->rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
    if (child) {
        w->parent = parent;
        // For a child, the menu argument carries its control identifier.
        w->id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
        // New children go to the end of their parent's list, while a new top-level window goes to
        // the front of the z-order.
        parentWindow->children.push_back(w->handle);
    } else {
        w->owner = parentWindow ? topLevelOf(parent) : nullptr;
        zOrder.insert(zOrder.begin(), w->handle);
    }
    HWND handle = w->handle;
    // The window must be in the map before WM_NCCREATE, since SendMessageW finds its procedure
    // there.
    liveWindows[key(handle)] = w;

    CREATESTRUCTW create{};
    create.lpCreateParams = param;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    create.cy = height;
    create.cx = width;
    create.y = y;
    create.x = x;
    // Handlers see the style as requested, including WS_VISIBLE, though the window's own style
    // does not have that bit yet.
    create.style = static_cast<LONG>(style);
    create.lpszName = windowName;
    create.lpszClass = className;
    create.dwExStyle = exStyle;
    // A zero answer cancels the creation, so a window procedure has to pass this message to
    // DefWindowProcW, which also stores the text, or return nonzero itself.
    if (!SendMessageW(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
        SendMessageW(handle, WM_NCDESTROY, 0, 0);
        forget(w);
        return nullptr;
    }
    if (SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        // Looked up again, because the handler may have destroyed the window itself before
        // returning -1.
        if (auto refused = findWindow(handle); refused && !refused->destroying) {
            destroyTree(refused, false);
        }
        return nullptr;
    }
    if (!findWindow(handle)) {
        return nullptr; // destroyed during its creation
    }
    // The shared record is made only after WM_CREATE has succeeded, with the text as the handler
    // left it, so other processes do not find a window that was refused.
    if (!child) {
        attachDisplay();
        run::addWindow(handle, w->className, w->text);
    }
    if (style & WS_VISIBLE) {
        ShowWindow(handle, SW_SHOW);
    }
    return handle;
}

// Returns whether the window's own visible bit was set before, not whether the call succeeded.
BOOL ShowWindow(HWND window, int showCommand) {
    auto w = findWindow(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool wasVisible = w->style & WS_VISIBLE;
    if (showCommand == SW_HIDE) {
        if (wasVisible) {
            // WM_SHOWWINDOW goes out before the style bit changes, on hiding as on showing, so its
            // handler still sees the old state.
            SendMessageW(window, WM_SHOWWINDOW, FALSE, 0);
            w->style &= ~WS_VISIBLE;
            if (focused && contains(*w, focused)) {
                focused = nullptr;
            }
        }
        return wasVisible;
    }
    if (!wasVisible) {
        SendMessageW(window, WM_SHOWWINDOW, TRUE, 0);
        w->style |= WS_VISIBLE;
        // The children are marked as well, as they could not be painted while this window was
        // hidden.
        invalidateTree(*w);
    }
    // Applies to an already visible window too. It changes only this process's order; the device's
    // foreground is left to SetForegroundWindow.
    if (!w->parent && showCommand != SW_SHOWNA) {
        bringToTop(window); // showing activates
    }
    return wasVisible;
}

BOOL UpdateWindow(HWND window) {
    auto w = findWindow(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Paints at once, without waiting for the message loop, and only this window: invalid children
    // keep their turn in nextPaintMessage.
    if (w->invalid && shownOnScreen(*w)) {
        SendMessageW(window, WM_PAINT, 0, 0);
    }
    return TRUE;
}

BOOL DestroyWindow(HWND window) {
    auto w = findWindow(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A call from inside the window's own WM_DESTROY handler succeeds and does nothing more.
    if (!w->destroying) {
        destroyTree(w);
    }
    return TRUE;
}

BOOL IsWindow(HWND window) {
    if (!window) {
        return FALSE;
    }
    if (findWindow(window)) {
        return TRUE;
    }
    // A handle with this process's id that is not in the map belongs to a window already gone, so
    // the shared table need not be read. Of other processes only top-level windows can be
    // confirmed, as children have no record.
    if (run::madeHere(window)) {
        return FALSE;
    }
    for (const auto& entry : run::windows()) {
        if (entry.handle == window) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    auto w = findWindow(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool wasDisabled = w->style & WS_DISABLED;
    // No change means no WM_ENABLE. The return value is the earlier disabled state, so FALSE is
    // also the answer for a window that was enabled.
    if (wasDisabled == !enable) {
        return wasDisabled;
    }
    if (enable) {
        w->style &= ~WS_DISABLED;
    } else {
        w->style |= WS_DISABLED;
        if (focused && contains(*w, focused)) {
            focused = nullptr;
        }
    }
    SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
    auto w = findWindow(window);
    // Looks at the window's own bit only, unlike reachable, which also wants every parent enabled.
    return w && !(w->style & WS_DISABLED);
}

BOOL IsWindowVisible(HWND window) {
    auto w = findWindow(window);
    return w && shownOnScreen(*w);
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    auto w = findWindow(window);
    if (!w || !rect) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = screenRect(*w);
    return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    auto w = findWindow(window);
    if (!w || !rect) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
    auto w = findWindow(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The rectangle and the erase flag are ignored: the whole window and all its children are
    // repainted.
    invalidateTree(*w);
    return TRUE;
}

HWND GetParent(HWND window) {
    auto w = findWindow(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // A top-level window answers with its owner. Null without a new error code means it has
    // neither.
    return w->parent ? w->parent : w->owner;
}

HWND GetFocus() { return focused; }

HWND SetFocus(HWND window) {
    HWND previous = focused;
    if (window) {
        auto w = findWindow(window);
        if (!w || (w->style & WS_DISABLED)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    if (window == previous) {
        return previous;
    }
    // Set before the messages are sent, so a handler that calls GetFocus already sees the new
    // window. Null clears the focus and sends only WM_KILLFOCUS.
    focused = window;
    if (previous && findWindow(previous)) {
        SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    }
    if (window) {
        SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    }
    return previous;
}

// Calls the procedure directly, before returning and without the reachability test of
// deliverToWindow, so hidden and disabled windows get sent messages too.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = findWindow(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return w->proc(window, message, wParam, lParam); // `w` keeps the window alive meanwhile
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = findWindow(window);
    if (!w) {
        return 0;
    }
    switch (message) {
    case WM_NCCREATE: {
        auto create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // A name that starts with 0xFFFF is a resource ordinal (a picture), not a text.
        if (create && create->lpszName && !IS_INTRESOURCE(create->lpszName) && create->lpszName[0] != 0xFFFF) {
            w->text = create->lpszName;
        }
        return TRUE;
    }
    case WM_SETTEXT:
        w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        // Children have no shared record, and a window being destroyed is about to lose its own,
        // so only the local text changes for them.
        if (!w->parent && !w->destroying) {
            run::setWindowTitle(window, w->text);
        }
        return TRUE;
    case WM_GETTEXT: {
        auto buffer = reinterpret_cast<LPWSTR>(lParam);
        size_t max = static_cast<size_t>(wParam);
        if (!buffer || max == 0) {
            return 0;
        }
        // The buffer size includes the closing zero: "Hello" into a buffer of 4 stores "Hel" and
        // returns 3.
        size_t n = std::min(w->text.size(), max - 1);
        std::copy_n(w->text.data(), n, buffer);
        buffer[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(w->text.size());
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    // The empty pass erases the background and clears `invalid`; without it nextPaintMessage would
    // offer the same window for ever.
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    default:
        return 0;
    }
}

int GetWindowTextW(HWND window, LPWSTR text, int max) {
    // Cleared first, so the caller gets an empty string even when the window does not exist.
    if (text && max > 0) {
        text[0] = 0;
    }
    if (!text || max <= 0) {
        return 0;
    }
    return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(text)));
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    if (!findWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

LONG GetWindowLongW(HWND window, int index) {
    auto w = findWindow(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case GWL_STYLE:
        return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
        return static_cast<LONG>(w->exStyle);
    case GWL_ID:
        return w->id;
    default:
        // 0 is also a valid style or identifier, so the error code is what tells a bad index
        // apart.
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
    auto w = findWindow(window);
    if (!w || !paint) {
        return nullptr;
    }
    // Starts a new pass: the records of the last one are dropped and the text settings go back to
    // their defaults. This has to come before the erase below, which belongs to the new pass.
    w->invalid = false;
    ++w->paintPasses;
    w->painted.clear();
    w->erasedWith = w->background;
    w->drawn.clear();
    w->textColour = sysColour(kColourWindowText);
    w->backColour = sysColour(kColourWindow);
    w->font = Face::Dialog;
    *paint = PAINTSTRUCT{};
    paint->hdc = dcOf(window);
    paint->fErase = FALSE; // the background was erased with the class brush
    GetClientRect(window, &paint->rcPaint);
    Pixel background = 0;
    // Windows whose class brush gives no colour are not filled.
    if (brushColour(w->background, background)) {
        gdi::fillRect(paint->hdc, paint->rcPaint, background);
    }
    return paint->hdc;
}

// There is nothing to release, as the device context is only a marked handle; the call just checks
// its arguments.
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) { return findWindow(window) && paint ? TRUE : FALSE; }

int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) {
    auto w = windowOfDc(dc);
    if (!w || !text || !rect) {
        return 0;
    }
    std::u16string line = count < 0 ? std::u16string(text) : std::u16string(text, static_cast<size_t>(count));
    if (format & DT_CALCRECT) {
        std::vector<gdi::Laid> lines;
        int height = gdi::layOut(line, *rect, format, &lines, gdi::selectedFont(dc));
        int width = 0;
        for (const auto& l : lines) {
            width = std::max(width, textWidth(l.text, gdi::selectedFont(dc)));
        }
        rect->right = rect->left + width;
        rect->bottom = rect->top + height;
        return height;
    }
    w->painted.push_back({line, *rect, format, 0});
    return gdi::drawText(dc, line, *rect, format, gdi::textColour(dc));
}

HGDIOBJ GetStockObject(int object) {
    // Stock objects are fixed, distinct, never released.
    static char objects[20];
    if (object < 0 || object >= 20) {
        return nullptr;
    }
    // The address of a slot serves as the handle, which makes each of the 20 indexes a different
    // non-null value.
    return &objects[object];
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    std::u16string wantedClass = className && !IS_INTRESOURCE(className) ? className : u"";
    auto matches = [&](const std::u16string& cls, const std::u16string& title) {
        if (className && !IS_INTRESOURCE(className) && !sameClassName(cls, wantedClass)) {
            return false;
        }
        return !windowName || title == windowName;
    };
    // Own windows are searched first, topmost first and from their live state. The shared table
    // then serves for other processes only, so entries with this process's id are skipped.
    for (HWND h : zOrder) {
        auto w = findWindow(h);
        if (w && !w->destroying && matches(w->className, w->text)) {
            return h;
        }
    }
    for (const auto& entry : run::windows()) {
        if (entry.pid != ::getpid() && matches(entry.className, entry.title)) {
            return entry.handle;
        }
    }
    return nullptr;
}

HWND GetForegroundWindow() { return run::foreground(); }

BOOL SetForegroundWindow(HWND window) {
    // The lowest bit asks for the windows the target owns to come forward too; owned windows
    // always stay above their owner here, so the flag only needs to be taken off.
    bool withOwned = reinterpret_cast<uintptr_t>(window) & 1;
    HWND target = reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(window) & ~static_cast<uintptr_t>(1));
    std::u16string cls, title;
    std::string program;
    // A child is not accepted here, and having no shared record it fails the search below as well.
    if (auto w = findWindow(target); w && !w->parent && !w->destroying) {
        bringToTop(target);
        cls = w->className;
        title = w->text;
        program = programName();
    } else {
        bool found = false;
        // For another process's window only the shared records can be changed from here; that
        // process brings its own z-order into line when it calls inFront.
        for (const auto& entry : run::windows()) {
            if (entry.handle == target) {
                found = true;
                cls = entry.className;
                title = entry.title;
                program = entry.program;
                break;
            }
        }
        if (!found) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    run::raiseWindow(target);
    run::setForeground(target);
    journal("SetForegroundWindow class=" + narrow(cls.c_str()) + " title=\"" + narrow(title.c_str()) +
            "\" program=" + program + (withOwned ? " with-owned" : ""));
    return TRUE;
}
