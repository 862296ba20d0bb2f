// menubar_test.cpp - the soft-key menu bars built from the real menu-bar data 101 and 105.
#include "dialog_template.h"
#include "resource.h"
#include "testing.h"
#include "user.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::testing::Device;

// Creates windows and dialogs with soft-key bars, presses the keys and checks which commands
// arrive. The window procedures are plain callbacks, so they share state with the tests through
// these globals: the bar to build goes in, while the creation result and the received commands
// come out. Key presses are scheduled on the device and run while a message loop or modal dialog
// is active. Each test therefore has to schedule something that ends that loop.
std::vector<std::pair<WPARAM, LPARAM>> commands;
// Read while WM_CREATE is handled, that is, inside CreateWindowExW, so it has to be set before the
// window is made.
UINT barNumber = IDR_LOADING_BAR;
BOOL barCreated = FALSE;

BOOL createBar(HWND parent, UINT number, HINSTANCE module) {
    SHMENUBARINFO info;
    std::memset(&info, 0, sizeof info);
    // The size is validated: a structure that claims one byte less is refused, as a later test
    // shows.
    info.cbSize = sizeof info;
    info.hwndParent = parent;
    info.nToolBarId = number;
    info.hInstRes = module;
    return SHCreateMenuBar(&info);
}

// Builds the bar as part of the window's creation and records every command. It returns 0 from
// WM_CREATE even if the bar was refused, so the window exists either way and the test looks at
// barCreated.
LRESULT CALLBACK barOwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        barCreated = createBar(window, barNumber, host::programInstance());
        return 0;
    case WM_COMMAND:
        commands.emplace_back(wParam, lParam);
        return 0;
    case WM_DESTROY:
        // Puts the quit message in the queue that lets pump() return once the window is destroyed.
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

INT_PTR CALLBACK settingsLikeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        barCreated = createBar(window, IDR_SETTINGS_BAR, host::programInstance());
        return TRUE;
    }
    if (message == WM_COMMAND) {
        commands.emplace_back(wParam, lParam);
        if (LOWORD(wParam) == IDM_QUIT) {
            // An arbitrary result that the test expects back from the dialog call, proving that
            // this path closed it.
            EndDialog(window, 9);
        }
        return TRUE;
    }
    return FALSE;
}

class MenuBars : public ::testing::Test {
protected:
    // The globals outlive a test, so they are cleared here. The device member already exists at
    // this point, because members are constructed before SetUp runs.
    void SetUp() override {
        commands.clear();
        barCreated = FALSE;
        WNDCLASSW wc{};
        wc.lpfnWndProc = barOwnerProc;
        wc.lpszClassName = u"NoxaVelt";
        RegisterClassW(&wc);
    }
    HWND makeWindow(UINT number) {
        barNumber = number;
        HWND window = CreateWindowExW(0, u"NoxaVelt", u"NoxaVELT", WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        ShowWindow(window, SW_SHOW);
        return window;
    }
    // Returns when WM_QUIT arrives, so a test must arrange for its window to be destroyed before
    // calling this.
    static void pump() {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0)) {
            DispatchMessageW(&msg);
        }
    }
    Device device;
};

TEST_F(MenuBars, LoadingBarHasOneOkKeySendingIdok) {
    HWND window = makeWindow(IDR_LOADING_BAR);
    ASSERT_TRUE(barCreated);
    EXPECT_EQ(host::user::softKeys(), (std::vector<std::u16string>{u"OK"}));
    EXPECT_FALSE(host::user::pressRightSoftKey()) << "no second key";
    EXPECT_TRUE(host::user::pressLeftSoftKey());
    // Scheduled before the loop starts, since nothing else would end it. The commands are checked
    // after the loop, once the key press has been handled.
    device.after(1000, [window] { DestroyWindow(window); });
    pump();
    ASSERT_EQ(commands.size(), 1u);
    // The low word carries the command and the high word the notification, so 1 means IDOK with 0
    // above it.
    EXPECT_EQ(commands[0].first, 1u) << "IDOK with notification 0";
    EXPECT_EQ(commands[0].second, 0);
}

TEST_F(MenuBars, SettingsBarSendsToggleAndOpensTheMenu) {
    HWND owner = makeWindow(IDR_LOADING_BAR);
    testdialog::Template t(WS_POPUP | WS_VISIBLE, 0, 0, 140, 125);
    // The steps are spaced out so that the dialog handles the messages of one before the next
    // begins. They run inside the modal call further down.
    device.after(1000, [] {
        EXPECT_EQ(host::user::softKeys(), (std::vector<std::u16string>{u"Des/Activer", u"Menu"}));
        EXPECT_TRUE(host::user::pressLeftSoftKey());
        EXPECT_FALSE(host::user::menuOpen());
    });
    device.after(2000, [] {
        EXPECT_TRUE(host::user::pressRightSoftKey());
        // The press has only been accepted so far, so there is no pop-up to pick from within the
        // same step.
        EXPECT_FALSE(host::user::pickMenu(0)) << "the pop-up opens when the key press is handled";
    });
    device.after(3000, [] {
        EXPECT_EQ(host::user::menuEntries(), (std::vector<std::u16string>{u"A Propos", u"Format 24/12", u"Quitter"}));
        // Index 1 counts from zero and picks the format entry, which accounts for the second
        // command in the expected list.
        EXPECT_TRUE(host::user::pickMenu(1));
    });
    device.after(4000, [] {
        EXPECT_FALSE(host::user::menuOpen());
        // Opens the pop-up and closes it again without a choice, so this step adds no command.
        EXPECT_TRUE(host::user::pressRightSoftKey());
        EXPECT_TRUE(host::user::pressRightSoftKey()); // the same key again closes the pop-up
    });
    device.after(5000, [] {
        EXPECT_FALSE(host::user::menuOpen());
        EXPECT_TRUE(host::user::pressRightSoftKey());
    });
    device.after(6000, [] {
        // The text has to match the whole entry; a leading part of it is not enough.
        EXPECT_FALSE(host::user::pickMenu(u"Quit"));
        EXPECT_TRUE(host::user::pickMenu(u"Quitter"));
    });
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), owner, settingsLikeProc, 0), 9);
    EXPECT_TRUE(barCreated);
    std::vector<WPARAM> sent;
    for (const auto& [wParam, lParam] : commands) {
        sent.push_back(wParam);
        EXPECT_EQ(lParam, 0);
    }
    EXPECT_EQ(sent, (std::vector<WPARAM>{IDM_TOGGLE, IDM_FORMAT, IDM_QUIT}))
        << "the drop-down key opens its pop-up without a command of its own";
    // The dialog's bar goes away with the dialog, and the owner's single key shows again.
    EXPECT_EQ(host::user::softKeys(), (std::vector<std::u16string>{u"OK"})) << "the owner's bar is in front again";
}

TEST_F(MenuBars, OwnersBarIsOutOfReachWhileItsDialogRuns) {
    HWND owner = makeWindow(IDR_LOADING_BAR);
    testdialog::Template t(WS_POPUP | WS_VISIBLE, 0, 0, 140, 125);
    device.after(1000, [] {
        // A dialog without a bar of its own: no soft key reaches anything.
        EXPECT_TRUE(host::user::softKeys().empty());
        EXPECT_FALSE(host::user::pressLeftSoftKey());
        // Ends the modal call from within, as this dialog has no key or command that could do so.
        EndDialog(host::user::front(), 0);
    });
    struct Plain {
        static INT_PTR CALLBACK proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }
    };
    DialogBoxIndirectParamW(nullptr, t.get(), owner, Plain::proc, 0);
    // The refused key press must not have reached the owner behind the dialog, whose procedure
    // would have recorded it.
    EXPECT_TRUE(commands.empty());
}

TEST_F(MenuBars, MissingDataRefusesTheBar) {
    HWND window = makeWindow(IDR_LOADING_BAR);
    // Three refusals in turn: a bar number without data, a module handle that belongs to nothing,
    // and a wrong structure size.
    EXPECT_FALSE(createBar(window, 999, host::programInstance()));
    EXPECT_FALSE(createBar(window, IDR_LOADING_BAR, reinterpret_cast<HINSTANCE>(8))) << "no such module";
    SHMENUBARINFO info{};
    info.cbSize = sizeof info - 1;
    info.hwndParent = window;
    info.nToolBarId = IDR_LOADING_BAR;
    info.hInstRes = host::programInstance();
    EXPECT_FALSE(SHCreateMenuBar(&info));

    // Set to the opposite of the expected result, so the FALSE below must come from the second
    // window's creation.
    barCreated = TRUE;
    makeWindow(999); // the window's WM_CREATE sees the refusal
    EXPECT_FALSE(barCreated);
}

} // namespace
