// controls_test.cpp - list boxes, check boxes and up-down spin boxes, by program and by the user.
#include "dialog_template.h"
#include "testing.h"
#include "user.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using host::testing::Device;
using namespace testdialog;

// One WM_COMMAND as the dialog got it: the control's id from the low word of wParam, the
// notification code from the high word, and the sending control's window handle carried in lParam.
// Tests read these from commands once the dialog has closed, or in onCommand while it is still
// open.
struct Command {
    int id;
    int code;
    LPARAM from;
};
// The dialog procedure is a plain function and can capture nothing, so it meets the tests in these
// globals. SetUp resets all four before each test.
std::vector<Command> commands;
HWND dialog = nullptr;
std::function<void(HWND)> onInit;
std::function<void(const Command&)> onCommand;

INT_PTR CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Set before any hook runs, so onInit, onCommand and the events timed with device.after can
    // all reach the window, for instance to end it with EndDialog.
    dialog = window;
    if (message == WM_INITDIALOG) {
        if (onInit) {
            onInit(window);
        }
        return TRUE;
    }
    if (message == WM_COMMAND) {
        Command c{LOWORD(wParam), HIWORD(wParam), lParam};
        // Stored before the hook is called, so the list stays in order of arrival even if the hook
        // makes another control send a notice.
        commands.push_back(c);
        if (onCommand) {
            onCommand(c);
        }
        return TRUE;
    }
    return FALSE;
}

class Controls : public ::testing::Test {
protected:
    // The hooks must be cleared here: several capture a test's locals by reference, and one left
    // over would use them after that test has returned.
    void SetUp() override {
        commands.clear();
        dialog = nullptr;
        onInit = nullptr;
        onCommand = nullptr;
    }
    // Runs the dialog until the test's events end it with EndDialog.
    INT_PTR run(const Template& t) { return DialogBoxIndirectParamW(nullptr, t.get(), nullptr, recordingProc, 0); }
    // The entries go in one message at a time, so in an unsorted list the index of a text is its
    // place in the braces. The tests count on that when they select or pick by number.
    static void addEntries(HWND list, std::initializer_list<const char16_t*> texts) {
        for (const char16_t* text : texts) {
            SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        }
    }
    Device device;
};

// Runs each row against a freshly filled list inside WM_INITDIALOG and closes the dialog from
// there, so no timed event is needed.
TEST_F(Controls, ListBoxSelectionFollowsTheDeviceRules) {
    struct Case {
        int before;   // selection set first (-1: none)
        WPARAM index; // then LB_SETCURSEL with this
        LRESULT answer;
        LRESULT after; // LB_GETCURSEL
    } cases[] = {
        {1, 2, 2, 2},
        {-1, 0, 0, 0},
        {1, static_cast<WPARAM>(-1), LB_ERR, LB_ERR}, // -1 clears and answers LB_ERR
        {1, 3, LB_ERR, 1},                            // past the end: the old selection stays
        {-1, 12, LB_ERR, LB_ERR},
        {2, static_cast<WPARAM>(-2), LB_ERR, 2},
    };
    Template t(WS_POPUP, 0, 0, 100, 100);
    t.item(kListBox, u"", u"", 10, LBS_NOTIFY, 0, 0, 50, 14);
    onInit = [&](HWND window) {
        HWND list = GetDlgItem(window, 10);
        // The list is emptied for each row, so neither entries nor a selection carry over from the
        // row before.
        for (const auto& c : cases) {
            SendMessageW(list, LB_RESETCONTENT, 0, 0);
            EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR) << "an emptied list has no selection";
            addEntries(list, {u"12 AM", u"1 AM", u"2 AM"});
            // The answer is not checked: for a before of -1 it is LB_ERR although the message did
            // its work of clearing the selection.
            SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(c.before), 0);
            // Only -1 asks to clear. A -2 is merely out of range, so the last row starts at 2,
            // gets LB_ERR and still has 2 selected.
            EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, c.index, 0), c.answer) << c.before << " -> " << (int)c.index;
            EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), c.after) << c.before << " -> " << (int)c.index;
        }
        // Unsorted: an entry's index is its place in the order of adding.
        SendMessageW(list, LB_RESETCONTENT, 0, 0);
        EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);
        EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"55")), 0);
        EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"0")), 1);
        // The length leaves out the terminator: "55" gives 2. LB_GETTEXT below likewise answers 1
        // for "0", though it writes the terminator too.
        EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, 0, 0), 2);
        WCHAR text[8] = {};
        EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(text)), 1);
        EXPECT_EQ(std::u16string(text), u"0");
        // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end.
        EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, 2, 0), LB_ERR);
        EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(text)), LB_ERR);
        EndDialog(window, 1);
    };
    EXPECT_EQ(run(t), 1);
    EXPECT_TRUE(commands.empty()) << "changes made by the program raise no notification";
}

TEST_F(Controls, UserPicksAListEntry) {
    Template t(WS_POPUP, 0, 0, 100, 100);
    t.item(kListBox, u"", u"", 10, LBS_NOTIFY, 0, 0, 50, 14);
    t.item(kListBox, u"", u"", 11, 0, 0, 20, 50, 14); // no LBS_NOTIFY
    onInit = [](HWND window) {
        addEntries(GetDlgItem(window, 10), {u"0", u"5", u"10", u"15"});
        addEntries(GetDlgItem(window, 11), {u"a", u"b"});
        SendMessageW(GetDlgItem(window, 10), LB_SETCURSEL, 2, 0);
    };
    // Timed events run while DialogBoxIndirectParamW is still in its message loop, so the picks
    // reach live controls.
    device.after(1000, [] {
        EXPECT_TRUE(host::user::pick(10, 0)); // scrolled out of the one-line list: the list scrolls
        // Four entries have indexes 0 to 3; a pick of 4 is refused and adds nothing to commands.
        EXPECT_FALSE(host::user::pick(10, 4));
    });
    device.after(2000, [] {
        EXPECT_EQ(host::user::selection(10), 0);
        EXPECT_TRUE(host::user::pick(10, 3));
        EXPECT_TRUE(host::user::pick(11, 1));
    });
    device.after(3000, [] { EndDialog(dialog, 2); });
    EXPECT_EQ(run(t), 2);
    // Three picks succeed: entries 0 and 3 of list 10 and entry 1 of list 11. Only the first two
    // leave a record, and the LB_SETCURSEL in onInit leaves none.
    ASSERT_EQ(commands.size(), 2u) << "only the list with LBS_NOTIFY tells its parent";
    EXPECT_EQ(commands[0].id, 10);
    EXPECT_EQ(commands[0].code, LBN_SELCHANGE);
    EXPECT_NE(commands[0].from, 0);
}

TEST_F(Controls, CheckBoxToggledByATapNotifiesTheParent) {
    Template t(WS_POPUP, 0, 0, 140, 100);
    t.item(kButton, u"", u"Tous les jours", 1002, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 60, 64, 10);
    t.item(kButton, u"", u"Pas le Week-End", 1007, BS_AUTOCHECKBOX | WS_TABSTOP, 67, 60, 72, 10);
    std::vector<int> stateAtNotice;
    onInit = [](HWND window) { SendMessageW(GetDlgItem(window, 1007), BM_SETCHECK, BST_CHECKED, 0); };
    onCommand = [&](const Command& c) {
        // Asks the box for its state while its notice is being handled, which shows whether the
        // mark changes before or after the parent is told.
        stateAtNotice.push_back(static_cast<int>(SendMessageW(reinterpret_cast<HWND>(c.from), BM_GETCHECK, 0, 0)));
        if (c.id == 1002) {
            // The program's own change in answer to the notice raises none.
            SendMessageW(GetDlgItem(dialog, 1007), BM_SETCHECK, BST_UNCHECKED, 0);
        }
    };
    device.after(1000, [] {
        EXPECT_TRUE(host::user::checked(1007));
        EXPECT_TRUE(host::user::tap(1002));
    });
    device.after(2000, [] { EXPECT_TRUE(host::user::tap(1002)); });
    device.after(3000, [] {
        // Two taps bring 1002 back to unchecked. Box 1007 was checked in onInit and cleared by the
        // hook, never tapped, so it must not appear in commands.
        EXPECT_FALSE(host::user::checked(1002));
        EXPECT_FALSE(host::user::checked(1007));
        EXPECT_EQ(host::user::focus(), host::user::control(1002));
        EndDialog(dialog, 0);
    });
    run(t);
    ASSERT_EQ(commands.size(), 2u);
    for (const auto& c : commands) {
        EXPECT_EQ(c.id, 1002);
        EXPECT_EQ(c.code, BN_CLICKED);
    }
    EXPECT_EQ(stateAtNotice, (std::vector<int>{BST_CHECKED, BST_UNCHECKED})) << "toggled before the notice";
}

TEST_F(Controls, UpDownDrivesThePreviousListAndWraps) {
    constexpr DWORD spinStyle = 0x0277; // as the settings dialog: UDS_WRAP, UDS_ALIGNRIGHT, UDS_AUTOBUDDY, UDS_HORZ...
    // The order of the items matters: with UDS_AUTOBUDDY an up-down takes the control created just
    // before it, so 1005 gets list 1000 and 1006 gets list 1001 whatever their ids and coordinates
    // say.
    Template t(WS_POPUP, 0, 0, 140, 125);
    t.item(kListBox, u"", u"", 1000, LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_TABSTOP, 41, 43, 51, 14);
    t.item(0, u"msctls_updown32", u"Heure", 1005, spinStyle, 128, 43, 11, 14);
    t.item(kListBox, u"", u"", 1001, LBS_NOTIFY, 104, 43, 35, 14);
    t.item(0, u"msctls_updown32", u"", 1006, spinStyle & ~UDS_WRAP, 75, 43, 10, 14);
    onInit = [](HWND window) {
        addEntries(GetDlgItem(window, 1000), {u"0", u"1", u"2"});
        SendMessageW(GetDlgItem(window, 1000), LB_SETCURSEL, 2, 0);
        addEntries(GetDlgItem(window, 1001), {u"0", u"5"});
    };
    std::vector<int> seen;
    onCommand = [&](const Command& c) {
        EXPECT_EQ(c.code, LBN_SELCHANGE);
        EXPECT_EQ(reinterpret_cast<HWND>(c.from), GetDlgItem(dialog, c.id)) << "the notice comes from the list";
        // Packs id and selection into one number: list 1000 at entry 2 gives 10002, list 1001 at
        // entry 0 gives 10010. This stays unambiguous while a list has at most ten entries.
        seen.push_back(c.id * 10 + static_cast<int>(SendMessageW(reinterpret_cast<HWND>(c.from), LB_GETCURSEL, 0, 0)));
    };
    device.after(1000, [] {
        // Each up-down sits against its list's right edge, inside the list's former width.
        auto list = host::user::view(host::user::control(1000));
        auto spin = host::user::view(host::user::control(1005));
        EXPECT_EQ(spin.buddy, host::user::control(1000));
        EXPECT_EQ(spin.screen.left, list.screen.right);
        EXPECT_EQ(spin.screen.top, list.screen.top);
        EXPECT_EQ(spin.screen.bottom, list.screen.bottom);
        // Position and width are rounded to pixels separately: 41 units become 62 and 51 become
        // 77, so the edge is at 139.
        EXPECT_EQ(spin.screen.right, 62 + 77) << "the list's template right edge: x 41 and width 51 units";
        EXPECT_EQ(host::user::view(host::user::control(1006)).buddy, host::user::control(1001));

        EXPECT_TRUE(host::user::spinUp(1005));   // 2 -> 0, wrapping
        EXPECT_TRUE(host::user::spinDown(1005)); // 0 -> 2
        EXPECT_TRUE(host::user::spinDown(1005)); // 2 -> 1
        EXPECT_TRUE(host::user::spinUp(1006));   // none -> 0
        EXPECT_TRUE(host::user::spinUp(1006));   // 0 -> 1
        EXPECT_TRUE(host::user::spinUp(1006));   // stays at the end without UDS_WRAP: no notice
        EXPECT_FALSE(host::user::spinUp(1000)) << "a list is no up-down";
    });
    device.after(2000, [] { EndDialog(dialog, 0); });
    run(t);
    // Six spins succeed but only five notices arrive, since the last spin of 1006 moves nothing.
    EXPECT_EQ(seen, (std::vector<int>{10000, 10002, 10001, 10010, 10011}));
}

} // namespace
