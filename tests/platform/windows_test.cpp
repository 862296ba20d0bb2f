// windows_test.cpp - window classes, creation and destruction, the default procedure and painting.
#include "testing.h"
#include "user.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using host::testing::Device;

// One lifetime message as loggingProc saw it. The window is kept by name, looked up when the
// message arrives, so the record stays readable after the handle is gone.
struct Logged {
    std::string window;
    UINT message;
};
// File-scope state, because a window procedure is a plain function and cannot reach the fixture.
// SetUp resets this log, the names and both answers before each test of the fixture.
std::vector<Logged> logged;
// Filled after CreateWindowExW returns, so messages sent during creation are logged under "?".
std::vector<std::pair<HWND, std::string>> names;
// What WM_CREATE returns: 0 lets creation go on, -1 refuses it.
LRESULT createAnswer = 0;
BOOL ncCreateAnswer = TRUE;
// A shallow copy from the latest WM_NCCREATE. Its string pointers still belong to the creating
// call, so read just the plain values after that call has returned.
CREATESTRUCTW seenCreate{};

std::string nameOf(HWND window) {
    for (const auto& [h, n] : names) {
        if (h == window) {
            return n;
        }
    }
    return "?";
}

// Logs the four lifetime messages first and answers afterwards, so a refused creation still leaves
// its trace. WM_CREATE is answered here and never reaches the default procedure; an accepted
// WM_NCCREATE does.
LRESULT CALLBACK loggingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE:
    case WM_CREATE:
    case WM_DESTROY:
    case WM_NCDESTROY:
        logged.push_back({nameOf(window), message});
        break;
    default:
        break;
    }
    if (message == WM_NCCREATE) {
        // The structure that lParam points to is lent for the duration of the message, hence the
        // copy.
        seenCreate = *reinterpret_cast<CREATESTRUCTW*>(lParam);
        if (!ncCreateAnswer) {
            return FALSE;
        }
    }
    if (message == WM_CREATE) {
        return createAnswer;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Gives each test its own device with the "Logger" class registered. The device is a member, so it
// is built before SetUp registers the class on it.
class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        logged.clear();
        names.clear();
        createAnswer = 0;
        ncCreateAnswer = TRUE;
        WNDCLASSW wc{};
        wc.lpfnWndProc = loggingProc;
        wc.lpszClassName = u"Logger";
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can rely
        // on the class.
        ASSERT_NE(RegisterClassW(&wc), 0);
    }
    // Creates a "Logger" window and records its name for the log. With WS_CHILD the parent
    // argument is the real parent and the menu argument carries the child's id; with WS_POPUP the
    // parent argument becomes the owner.
    HWND make(const char* name, DWORD style, HWND parent, int id = 0) {
        // Handles are known only once created: name the next one by its creation order.
        HWND window = CreateWindowExW(0, u"Logger", u"", style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                      CW_USEDEFAULT, parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
                                      nullptr, nullptr);
        names.emplace_back(window, name);
        return window;
    }
    Device device;
};

// SetUp has already registered "Logger", so "LOGGER" must collide with it and "logger" must find
// it.
TEST_F(Windows, ClassesAreRegisteredOnceAndLookedUpWithoutCase) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = loggingProc;
    wc.lpszClassName = u"LOGGER";
    // Cleared so that the code read below can only come from the failing registration.
    SetLastError(0);
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    // The class is found this time; the call fails because a child window needs a parent.
    EXPECT_EQ(CreateWindowExW(0, u"logger", u"", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
    HWND window = CreateWindowExW(0, u"logger", u"x", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(window, nullptr);
}

TEST_F(Windows, CreationAndDestructionFollowTheDeviceOrder) {
    int param = 0;
    // The address of param serves as a marker: it must arrive unchanged in the creation structure.
    HWND top = CreateWindowExW(0, u"Logger", u"Title", WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, nullptr, nullptr, nullptr, &param);
    names.emplace_back(top, "top");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(top) & 1, 0u) << "the lowest bit is SetForegroundWindow's flag";
    EXPECT_EQ(seenCreate.lpCreateParams, &param);
    EXPECT_EQ(seenCreate.style, static_cast<LONG>(WS_CLIPCHILDREN));

    // CW_USEDEFAULT: the whole screen below the shell's top bar.
    RECT r{};
    GetWindowRect(top, &r);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 26, 240, 320}));
    // Client coordinates start at 0,0, and the window has no frame to subtract: 320 - 26 = 294
    // rows.
    GetClientRect(top, &r);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 240, 294}));

    // Builds a tree of three levels plus a popup that top owns, so the destruction order below can
    // tell children from owned windows.
    HWND child = make("child", WS_CHILD | WS_VISIBLE, top, 42);
    HWND grandchild = make("grandchild", WS_CHILD, child, 43);
    HWND owned = make("owned", WS_POPUP, top);
    EXPECT_EQ(GetWindowLongW(child, GWL_ID), 42);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE)), WS_CHILD | WS_VISIBLE);
    EXPECT_EQ(GetParent(grandchild), child);
    EXPECT_EQ(GetParent(owned), top) << "a top-level window's parent is its owner";
    EXPECT_EQ(host::user::view(owned).owner, top);

    // Drops the creation messages; from here on just WM_DESTROY and WM_NCDESTROY are logged, which
    // the two-way choice in the loop relies on.
    logged.clear();
    EXPECT_TRUE(DestroyWindow(top));
    std::vector<std::string> order;
    for (const auto& l : logged) {
        order.push_back(l.window + (l.message == WM_DESTROY ? " destroy" : " ncdestroy"));
    }
    // Owned windows go first and completely. Then WM_DESTROY runs from the parent down, while the
    // children still exist, and WM_NCDESTROY runs from the innermost child back up.
    EXPECT_EQ(order, (std::vector<std::string>{"owned destroy", "owned ncdestroy", "top destroy", "child destroy",
                                               "grandchild destroy", "grandchild ncdestroy", "child ncdestroy",
                                               "top ncdestroy"}));
    for (HWND h : {top, child, grandchild, owned}) {
        EXPECT_FALSE(IsWindow(h));
    }
    // A handle that has been destroyed is refused with an error, not destroyed twice.
    EXPECT_FALSE(DestroyWindow(top));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Windows, RefusedCreationDestroysTheWindow) {
    // Refuses at the second step, after WM_NCCREATE has been accepted.
    createAnswer = -1;
    HWND parent = CreateWindowExW(0, u"Logger", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(parent, nullptr);
    // Never made, so never destroyed: no WM_DESTROY (a WM_DESTROY that posts WM_QUIT must not run).
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].message, static_cast<UINT>(WM_NCCREATE));
    EXPECT_EQ(logged[1].message, static_cast<UINT>(WM_CREATE));
    EXPECT_EQ(logged[2].message, static_cast<UINT>(WM_NCDESTROY));
    // The refused window must also leave the window list, not just yield a null handle.
    EXPECT_TRUE(host::user::windows().empty());

    logged.clear();
    createAnswer = 0;
    ncCreateAnswer = FALSE; // refused before WM_CREATE: only WM_NCDESTROY follows
    EXPECT_EQ(CreateWindowExW(0, u"Logger", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
    ASSERT_EQ(logged.size(), 2u);
    // The first entry is the refused WM_NCCREATE itself, which loggingProc records before it
    // answers.
    EXPECT_EQ(logged[1].message, static_cast<UINT>(WM_NCDESTROY));
}

TEST_F(Windows, DefaultProcedureKeepsTheTextAndClosesTheWindow) {
    // None of the messages sent below is answered by loggingProc, so the results come from the
    // default procedure.
    HWND window = CreateWindowExW(0, u"Logger", u"NoxaVELT", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0), 8);
    // Filled without a terminator, so the comparison below would notice if none were written. Of
    // the 4 places, 3 take text and the last takes the zero.
    WCHAR small[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(SendMessageW(window, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(small)), 3);
    EXPECT_EQ(std::u16string(small), u"Nox") << "cut to the buffer, terminator included";
    EXPECT_TRUE(SetWindowTextW(window, u"Désactivé"));
    WCHAR text[20] = {};
    // Lengths count UTF-16 units without the terminator; each accented letter is one unit here, so
    // the text has 9.
    EXPECT_EQ(GetWindowTextW(window, text, 20), 9);
    EXPECT_EQ(std::u16string(text), u"Désactivé");

    // The default answer to WM_CLOSE is to destroy the window, and since the message is sent, that
    // has happened when the call returns.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
}

std::u16string paintedText = u"Chargement de NoxaVELT";

// Paints one centred line of text and ends the message loop when its window is destroyed.
LRESULT CALLBACK paintingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        // BeginPaint also validates the window. Without it the window would stay invalid and the
        // loop would be handed WM_PAINT again and again.
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        // The length -1 means the text ends at its zero. DT_VCENTER works only together with
        // DT_SINGLELINE.
        DrawTextW(dc, paintedText.c_str(), -1, &client, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
        EndPaint(window, &paint);
        return 1;
    }
    if (message == WM_DESTROY) {
        // Makes GetMessageW return 0, which is how the loop in the test below ends.
        PostQuitMessage(0);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(WindowPainting, IsRecordedPerWindowAndValidates) {
    Device device;
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = paintingProc;
    wc.lpszClassName = u"Painter";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    ASSERT_NE(RegisterClassW(&wc), 0);
    // Created without WS_VISIBLE, so the first UpdateWindow has nothing to do.
    HWND window = CreateWindowExW(0, u"Painter", u"", WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    UpdateWindow(window);
    EXPECT_EQ(host::user::painting(window).passes, 0) << "a hidden window is not painted";

    // The result tells whether the window was visible before, so FALSE is right for the first
    // showing.
    EXPECT_FALSE(ShowWindow(window, SW_SHOW));
    // Showing the window marks it for painting but does not paint it yet.
    EXPECT_TRUE(host::user::needsPaint(window));
    UpdateWindow(window); // paints at once
    // A copy of the record at this moment; the later check has to ask again to see new passes.
    auto painting = host::user::painting(window);
    EXPECT_EQ(painting.passes, 1);
    EXPECT_EQ(painting.background, GetStockObject(WHITE_BRUSH));
    ASSERT_EQ(painting.items.size(), 1u);
    EXPECT_EQ(painting.items[0].text, u"Chargement de NoxaVELT");
    // DT_SINGLELINE 0x20, DT_VCENTER 0x04 and DT_CENTER 0x01 combined.
    EXPECT_EQ(painting.items[0].format, 0x25u);
    // The text rectangle is the client area, 240 by 294, as the procedure got it from
    // GetClientRect.
    EXPECT_EQ(painting.items[0].rect.right, 240);
    EXPECT_EQ(painting.items[0].rect.bottom, 294);
    UpdateWindow(window);
    EXPECT_EQ(host::user::painting(window).passes, 1) << "nothing left to paint";

    // Invalidated again, the message loop paints it once; WM_CLOSE ends the program.
    InvalidateRect(window, nullptr, TRUE);
    // The close request is posted from a timer on the virtual clock, so the loop first finds the
    // pending paint and then waits for it.
    device.after(1000, [window] { PostMessageW(window, WM_CLOSE, 0, 0); });
    MSG msg;
    // WM_CLOSE destroys the window through the default procedure, WM_DESTROY posts the quit
    // message, and GetMessageW then returns 0.
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        DispatchMessageW(&msg);
    }
    EXPECT_FALSE(IsWindow(window));
    // The clock stands exactly where the 1000 ms timer put it: painting and closing take no
    // virtual time.
    EXPECT_EQ(device.nowMs(), Device::timeOf("2026-12-21T22:28:01"));
}

TEST(WindowPainting, StockObjectsAreFixedAndDistinct) {
    EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
    // Asking twice gives the same handle, which is what lets the painting test compare the
    // recorded background by handle.
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_NE(GetStockObject(WHITE_BRUSH), GetStockObject(BLACK_BRUSH));
}

} // namespace

namespace {

// Shared between keysProc and the test, which clears it before it injects the first key.
std::vector<std::string> keysSeen;

// Notes each key message as text, then passes it on. wParam is a virtual key code for down and up
// but a character code for WM_CHAR, so the A key shows as 0x41 and its character as 0x61.
LRESULT CALLBACK keysProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR) {
        char seen[32];
        std::snprintf(seen, sizeof seen, "%s 0x%02x",
                      message == WM_KEYDOWN ? "down" : message == WM_KEYUP ? "up" : "char",
                      static_cast<unsigned>(wParam));
        keysSeen.push_back(seen);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Empties the queue without waiting. The quit message is handed out only once no posted message or
// input is left, so posting it first still lets the keys through and then ends the loop.
void dispatchAll() {
    PostQuitMessage(0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Turns a key press into a WM_CHAR in the same queue, which the loop also fetches before
        // it sees the quit.
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Injected keys reach the focused window of the foreground, as the desktop delivers them, also
// where run/ cannot serve the device's programs; the power key still switches the device off
// where its power record can be written.
TEST(InjectedKeys, ReachTheFocusedWindowOfTheForeground) {
    for (bool runServes : {true, false}) {
        SCOPED_TRACE(runServes ? "run/ serves" : "run/ is a file");
        Device device;
        if (!runServes) {
            std::ofstream(device.root() + "/run") << "not a folder";
        }
        WNDCLASSW wc{};
        wc.lpfnWndProc = keysProc;
        wc.lpszClassName = u"Keys";
        ASSERT_NE(RegisterClassW(&wc), 0);
        HWND window = CreateWindowExW(0, u"Keys", u"keys", 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        ShowWindow(window, SW_SHOW);

        keysSeen.clear();
        keybd_event('A', 0, 0, 0); // nothing in front yet: no window of this program gets it
        dispatchAll();
        EXPECT_TRUE(keysSeen.empty());

        SetForegroundWindow(window);
        SetFocus(window);
        keybd_event('A', 0, 0, 0);
        keybd_event('A', 0, KEYEVENTF_KEYUP, 0);
        keybd_event(VK_F18, 0, KEYEVENTF_SILENT, 0);
        dispatchAll();
        EXPECT_EQ(keysSeen,
                  (std::vector<std::string>{"down 0x41", "char 0x61", "up 0x41", "down 0x81"}));
        EXPECT_EQ(host::devicePoweredOn(), !runServes); // without run/, no power record to write
    }
}

} // namespace
