// desktop_agreement_test.cpp - control behaviours the differential checks found to differ from Win32, as the device now gives them.
#include "dialog_template.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using host::testing::Device;
using namespace testdialog;

std::vector<WPARAM> notices;
std::vector<LRESULT> states;

INT_PTR CALLBACK noticeProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        PostMessageW(window, WM_USER + 1, 0, 0);
        return TRUE;
    }
    if (message == WM_COMMAND) {
        notices.push_back(wParam);
        return TRUE;
    }
    if (message == WM_USER + 1) {
        SetDlgItemTextW(window, 1004, u"D\u00e9sactiv\u00e9");
        const int boxes[] = {1002, 1003}; // two-state, then three-state
        for (int box : boxes) {
            SendMessageW(GetDlgItem(window, box), BM_SETCHECK, BST_INDETERMINATE, 0);
            states.push_back(SendMessageW(GetDlgItem(window, box), BM_GETCHECK, 0, 0));
        }
        EndDialog(window, 0);
        return TRUE;
    }
    return FALSE;
}

TEST(DesktopAgreement, EditTextSetByTheProgramIsAnnouncedAndOnlyThreeStateBoxesAreIndeterminate) {
    Device device;
    notices.clear();
    states.clear();
    Template t(WS_POPUP, 0, 0, 140, 100);
    t.item(kEdit, u"", u"", 1004, ES_CENTER | ES_READONLY, 23, 82, 38, 12);
    t.item(kButton, u"", u"Tous les jours", 1002, BS_AUTOCHECKBOX, 0, 60, 64, 10);
    t.item(kButton, u"", u"Trois", 1003, 6 /* BS_AUTO3STATE */, 0, 70, 64, 10);
    DialogBoxIndirectParamW(nullptr, t.get(), nullptr, noticeProc, 0);
    // EN_UPDATE, then EN_CHANGE, from the edit; check marks set by the program raise nothing.
    EXPECT_EQ(notices,
              (std::vector<WPARAM>{MAKEWPARAM(1004, EN_UPDATE), MAKEWPARAM(1004, EN_CHANGE)}));
    EXPECT_EQ(states, (std::vector<LRESULT>{BST_CHECKED, BST_INDETERMINATE}));
}

} // namespace
