// dialogs_test.cpp - modal dialogs from templates (in memory and the real IDD_SETTINGS), their loops and the message box.
#include "dialog_template.h"
#include "resource.h"
#include "testing.h"
#include "user.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using host::testing::Device;
using namespace testdialog;

// These live at file scope because a dialog procedure is a plain function pointer and can't carry
// a test's locals. SetUp resets them, so nothing leaks from one test into the next.
std::vector<UINT> dialogMessages;
// Keeps its value after the dialog is destroyed, which lets a test ask IsWindow about the old
// handle.
HWND dialog = nullptr;
INT_PTR initAnswer = TRUE;
std::function<void(HWND, LPARAM)> onInit;

// Records each message and answers FALSE, which leaves the handling to the dialog manager. For
// WM_INITDIALOG the answer has another meaning: TRUE lets the manager set the focus, FALSE keeps
// it from doing so.
INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
    dialog = window;
    dialogMessages.push_back(message);
    if (message == WM_INITDIALOG) {
        if (onInit) {
            onInit(window, lParam);
        }
        return initAnswer;
    }
    return FALSE;
}

LRESULT CALLBACK ownerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

class Dialogs : public ::testing::Test {
protected:
    // Each test gets a visible owner window, as the tests check that a modal dialog disables its
    // owner and enables it again.
    void SetUp() override {
        dialogMessages.clear();
        dialog = nullptr;
        initAnswer = TRUE;
        onInit = nullptr;
        WNDCLASSW wc{};
        wc.lpfnWndProc = ownerProc;
        wc.lpszClassName = u"Owner";
        RegisterClassW(&wc);
        owner = CreateWindowExW(0, u"Owner", u"NoxaVELT", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    }
    Device device;
    HWND owner = nullptr;
};

struct Expected {
    const char16_t* className;
    int id;
    DWORD style;
    const char16_t* text;
    RECT rect; // pixels, in the dialog's client area
};

// Children are compared by position, so their order in the template is part of what is checked.
// The count comes first, because the loop would otherwise index past the end of a shorter list.
void expectControls(HWND window, const std::vector<Expected>& expected) {
    auto children = host::user::children(window);
    ASSERT_EQ(children.size(), expected.size());
    RECT dialogRect{};
    GetWindowRect(window, &dialogRect);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        auto v = host::user::view(children[i]);
        EXPECT_EQ(v.className, expected[i].className);
        EXPECT_EQ(v.id, expected[i].id);
        EXPECT_EQ(v.style, expected[i].style);
        EXPECT_EQ(v.text, expected[i].text);
        // The view gives screen positions; taking away the dialog's corner makes them independent
        // of where the dialog was placed.
        EXPECT_EQ(v.screen.left - dialogRect.left, expected[i].rect.left);
        EXPECT_EQ(v.screen.top - dialogRect.top, expected[i].rect.top);
        EXPECT_EQ(v.screen.right - dialogRect.left, expected[i].rect.right);
        EXPECT_EQ(v.screen.bottom - dialogRect.top, expected[i].rect.bottom);
    }
}

TEST_F(Dialogs, TemplateGivesTheControlsInOrderAndTheDialogRunsModally) {
    // Template sizes are in dialog units, and the expected pixels follow from x * 6 / 4 and y * 13
    // / 8, rounded. The list at 41, 43 with size 51 x 14 starts at 62, 70 and is 77 x 23 pixels,
    // so it ends at 139, 93.
    Template t(WS_POPUP | WS_VISIBLE, 0, 0, 140, 125, u"Réglages");
    t.item(kStatic, u"", u"Heure :", 0xFFFF, WS_GROUP, 0, 46, 36, 8);
    t.item(kEdit, u"", u"", 1003, ES_CENTER | ES_READONLY, 32, 95, 68, 12);
    t.item(0, u"listbox", u"", 1000, LBS_NOTIFY | WS_TABSTOP, 41, 43, 51, 14); // a class by name, any case
    t.item(kButton, u"", u"Jouer un son", 1008, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 70, 57, 10);
    // Both start as true, the opposite of what is expected, so the test also fails if a callback
    // never runs.
    bool ownerEnabledInside = true, visibleAtInit = true;
    onInit = [&](HWND window, LPARAM param) {
        EXPECT_EQ(param, 77);
        visibleAtInit = IsWindowVisible(window);
        expectControls(window, {
                                   {u"STATIC", 0xFFFF, WS_CHILD | WS_VISIBLE | WS_GROUP, u"Heure :", {0, 75, 54, 88}},
                                   {u"EDIT", 1003, WS_CHILD | WS_VISIBLE | ES_CENTER | ES_READONLY, u"", {48, 154, 150, 174}},
                                   {u"LISTBOX", 1000, WS_CHILD | WS_VISIBLE | LBS_NOTIFY | WS_TABSTOP, u"", {62, 70, 139, 93}},
                                   {u"BUTTON", 1008, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP, u"Jouer un son", {0, 114, 86, 130}},
                               });
    };
    // DialogBoxIndirectParamW returns only when the dialog has ended, so anything about the open
    // dialog must be checked from a callback that its modal loop runs. The same callback has to
    // end the dialog.
    device.after(1000, [&] {
        ownerEnabledInside = IsWindowEnabled(owner);
        EXPECT_EQ(host::user::front(), dialog);
        EXPECT_EQ(host::user::view(dialog).owner, owner);
        EXPECT_EQ(host::user::text(dialog), u"Réglages");
        // The edit comes earlier in the template but has no WS_TABSTOP, so the focus passes it by
        // and goes to the list.
        EXPECT_EQ(host::user::focus(), GetDlgItem(dialog, 1000)) << "the first WS_TABSTOP control";
        RECT r{};
        GetWindowRect(dialog, &r);
        EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 26, 210, 26 + 203}))
            << "140 x 125 units from the owner's client origin";
        EndDialog(dialog, 42);
    });
    // 77 arrives as the lParam of WM_INITDIALOG, and the 42 given to EndDialog comes back as the
    // result.
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), owner, dialogProc, 77), 42);
    EXPECT_FALSE(visibleAtInit) << "shown after WM_INITDIALOG";
    EXPECT_FALSE(ownerEnabledInside);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(dialogMessages.front(), static_cast<UINT>(WM_INITDIALOG));
    EXPECT_NE(std::find(dialogMessages.begin(), dialogMessages.end(), static_cast<UINT>(WM_DESTROY)),
              dialogMessages.end())
        << "the dialog procedure sees its WM_DESTROY";
    EXPECT_EQ(host::user::front(), owner);
}

TEST_F(Dialogs, FocusStaysUnsetWhenInitialisationAnswersZero) {
    Template t(WS_POPUP, 0, 0, 100, 100);
    t.item(kButton, u"", u"a", 5, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 0, 50, 10);
    // The button has WS_TABSTOP and would get the focus after a TRUE, so a null focus can only
    // come from this answer.
    initAnswer = FALSE;
    device.after(10, [] {
        EXPECT_EQ(host::user::focus(), nullptr);
        EndDialog(dialog, 0);
    });
    DialogBoxIndirectParamW(nullptr, t.get(), owner, dialogProc, 0);
}

int ticks = 0;
void CALLBACK countTick(HWND, UINT, UINT_PTR, DWORD) { ++ticks; }

TEST_F(Dialogs, TimersKeepTickingInTheDialogAndInTheMessageBox) {
    ticks = 0;
    // The timer belongs to no window, so its ticks depend on whichever message loop is running,
    // first the dialog's and then the message box's.
    SetTimer(nullptr, 0, 1000, countTick);
    Template t(WS_POPUP | WS_VISIBLE, 0, 0, 140, 125);
    t.item(kButton, u"", u"Tous les jours", 1002, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 60, 64, 10);
    int answer = -1, ticksWhenShown = 0;
    device.after(2500, [&] {
        // A message box from inside the dialog (as the about command does): its own loop.
        PostMessageW(dialog, WM_USER, 0, 0);
    });
    // A static function of a local struct can't use the test's locals, so the answer goes through
    // a static pointer, set anew on each run.
    static int* answerSlot;
    answerSlot = &answer;
    struct AboutProc {
        static INT_PTR CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
            // MessageBoxW runs its own loop inside this call and returns once the box is
            // dismissed. Until then `answer` stays -1.
            if (message == WM_USER) {
                *answerSlot = MessageBoxW(window, u"NoxaVELT 1.1", u"A Propos", MB_OK);
                return TRUE;
            }
            return dialogProc(window, message, wParam, lParam);
        }
    };
    device.after(3500, [&] {
        auto box = host::user::messageBox();
        EXPECT_TRUE(box.shown);
        EXPECT_EQ(box.text, u"NoxaVELT 1.1");
        EXPECT_EQ(box.caption, u"A Propos");
        EXPECT_EQ(box.owner, dialog);
        EXPECT_FALSE(host::user::tap(1002)) << "the dialog is disabled behind its message box";
        ticksWhenShown = ticks;
    });
    device.after(6500, [&] {
        // The ticks fall on whole seconds: three by 3500 and six by 6500, so those at 4000, 5000
        // and 6000 came while the box was up.
        EXPECT_EQ(ticks - ticksWhenShown, 3) << "three ticks while the box was up";
        EXPECT_TRUE(host::user::dismissMessageBox());
    });
    device.after(7000, [&] {
        EXPECT_FALSE(host::user::messageBox().shown);
        EXPECT_EQ(answer, IDOK);
        // The same tap was refused while the box was up, so this shows that the dialog was enabled
        // again.
        EXPECT_TRUE(host::user::tap(1002));
    });
    device.after(10500, [] { EndDialog(dialog, 0); });
    DialogBoxIndirectParamW(nullptr, t.get(), owner, AboutProc::proc, 0);
    // The dialog ends at 10500, after the ticks at 1000, 2000 and so on to 10000. A tick lost in
    // either loop would lower the count.
    EXPECT_EQ(ticks, 10);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(Dialogs, QuitEndsTheModalLoopAndIsPostedAgain) {
    Template t(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    device.quitAt("2026-12-21T22:29:00", 3);
    DialogBoxIndirectParamW(nullptr, t.get(), owner, dialogProc, 0);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(IsWindowEnabled(owner));
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT alone. The modal loop had already taken that message out
    // to end itself, so it must have posted it again, with the exit code 3 unchanged.
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE) << "the loop outside sees the quit";
    EXPECT_EQ(msg.wParam, 3u);
}

// The real settings template, from the program module linked into this test.
TEST_F(Dialogs, SettingsTemplateBuildsItsEighteenControls) {
    HMODULE module = host::programInstance();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDD_SETTINGS), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    auto dialogTemplate = static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(module, found)));
    // Styles are compared as whole values, so an extra or a missing bit in the built control fails
    // the test.
    constexpr DWORD text = 0x50020000, pic = 0x5000000E, spin = 0x50000277, box = 0x50010003, list = 0x50010101;
    onInit = [&](HWND window, LPARAM) {
        // Picture statics take their bitmaps' sizes; each up-down sits inside its list's old width,
        // 16 pixels wide whatever its template says (as wine lays it out).
        expectControls(window, {
                                   {u"STATIC", 0xFFFF, pic, u"", {11, 7, 11 + 30, 7 + 30}},
                                   {u"STATIC", 0xFFFF, text, u"Heure :", {0, 75, 54, 88}},
                                   {u"STATIC", 0xFFFF, text, u":", {143, 75, 158, 88}},
                                   {u"STATIC", 0xFFFF, text, u"Heure :", {0, 156, 47, 169}},
                                   {u"EDIT", IDC_CLOCK, 0x50000C01, u"", {48, 154, 150, 174}},
                                   {u"STATIC", 0xFFFF, text, u"Etat :", {0, 135, 30, 148}},
                                   {u"EDIT", IDC_STATE, 0x50000801, u"", {35, 133, 92, 153}},
                                   {u"LISTBOX", IDC_HOUR_LIST, list, u"", {62, 70, 139 - 16, 93}},
                                   {u"msctls_updown32", IDC_HOUR_SPIN, spin, u"Heure", {139 - 16, 70, 139, 93}},
                                   {u"LISTBOX", IDC_MINUTE_LIST, list, u"", {156, 70, 209 - 16, 93}},
                                   {u"msctls_updown32", IDC_MINUTE_SPIN, spin, u"Minute", {209 - 16, 70, 209, 93}},
                                   {u"BUTTON", IDC_EVERY_DAY, box, u"Tous les jours", {0, 98, 96, 114}},
                                   {u"STATIC", 0xFFFF, pic, u"", {60, 8, 60 + 120, 8 + 30}},
                                   {u"STATIC", 0xFFFF, pic, u"", {2, 41, 2 + 176, 41 + 3}},
                                   {u"STATIC", 0xFFFF, text, u"Heure", {93, 54, 129, 67}},
                                   {u"STATIC", 0xFFFF, text, u"Minute", {167, 54, 206, 67}},
                                   {u"BUTTON", IDC_SKIP_WEEKEND, box, u"Pas le Week-End", {101, 98, 209, 114}},
                                   {u"BUTTON", IDC_PLAY_SOUND, box, u"Jouer un son", {0, 114, 86, 130}},
                               });
        auto children = host::user::children(window);
        EXPECT_EQ(host::user::view(children[0]).bitmap, IDB_POWER);
        EXPECT_EQ(host::user::view(children[12]).bitmap, IDB_BANNER);
        EXPECT_EQ(host::user::view(children[13]).bitmap, IDB_RULE);
        // Each up-down is tied to the list directly before it in the template: 8 to 7 and 10 to 9.
        // Moving a control in the template shifts these indices and the picture indices above.
        EXPECT_EQ(host::user::view(children[8]).buddy, children[7]);
        EXPECT_EQ(host::user::view(children[10]).buddy, children[9]);
        // The visible bit is masked out, because this runs during WM_INITDIALOG and the comparison
        // should not depend on whether the dialog is shown yet.
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & ~WS_VISIBLE, 0x80000040u);
    };
    device.after(1000, [] {
        // Shown: every control painted itself; the pictures drew their bitmaps.
        auto power = host::user::painting(host::user::children(dialog)[0]);
        // Exactly one painted item each: the picture draws just its bitmap, the label just its
        // text. The count is asserted first because the next line reads element 0.
        ASSERT_EQ(power.items.size(), 1u);
        EXPECT_EQ(power.items[0].bitmap, IDB_POWER);
        auto label = host::user::painting(host::user::children(dialog)[1]);
        ASSERT_EQ(label.items.size(), 1u);
        EXPECT_EQ(label.items[0].text, u"Heure :");
        EndDialog(dialog, 5);
    });
    EXPECT_EQ(DialogBoxIndirectParamW(module, dialogTemplate, owner, dialogProc, 0), 5);
}

} // namespace
