// settings.cpp - the settings dialog: its procedure, what it shows and the user's commands.
#include "settings.h"

#include "config.h"
#include "labels.h"
#include "resource.h"

int active = 0;
int twelveHour = 0;
HWND dialogWindow = NULL;
WCHAR activeText[STATE_TEXT_CHARS];
WCHAR inactiveText[STATE_TEXT_CHARS];
HMODULE resourceModule = NULL;

#define NOTIFY_CLICKED 0   // BN_CLICKED, from the check boxes
#define NOTIFY_SELCHANGE 1 // LBN_SELCHANGE, from the lists (the check boxes react to it too)

static LRESULT sendItem(HWND window, int id, UINT message, WPARAM wParam) {
    return SendMessageW(GetDlgItem(window, id), message, wParam, 0);
}

static int isChecked(HWND window, int id) {
    return sendItem(window, id, BM_GETCHECK, 0) == BST_CHECKED ? 1 : 0;
}

static void setCheck(HWND window, int id, int checked) {
    sendItem(window, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED);
}

// Without a file found at start, the first write goes to the store the store's rule picks
// (locateWriteStore), kept from then on. 0 when there is none.
static int haveStore() {
    if (ConfigIndex < 0) {
        ConfigIndex = locateWriteStore(interfaceConfigPaths, INTERFACE_PROBE_SHARE);
    }
    return ConfigIndex >= 0;
}

BOOL createSoftKeys(HWND window, UINT barId) {
    SHMENUBARINFO bar;
    memset(&bar, 0, sizeof bar);
    bar.cbSize = sizeof bar;
    bar.hwndParent = window;
    bar.nToolBarId = barId;
    bar.hInstRes = resourceModule;
    return SHCreateMenuBar(&bar);
}

void fillHourList(HWND list, int inTwelveHour) {
    for (int index = 0; index < 24; ++index) {
        WCHAR label[LABEL_CHARS];
        hourLabel(index, inTwelveHour, label);
        SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)label);
    }
}

void fillMinuteList(HWND list) {
    for (int index = 0; index < 12; ++index) {
        WCHAR label[LABEL_CHARS];
        minuteLabel(index, label);
        SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)label);
    }
}

// Both lists emptied and filled again, the hours in the form asked for, each with the entry at
// its index selected. An index outside the list (hour 24, say, or LB_ERR) leaves it without a
// selection.
static void refillLists(HWND window, int inTwelveHour, INT_PTR hourIndex, INT_PTR minuteIndex) {
    HWND hourList = GetDlgItem(window, IDC_HOUR_LIST);
    HWND minuteList = GetDlgItem(window, IDC_MINUTE_LIST);
    SendMessageW(hourList, LB_RESETCONTENT, 0, 0);
    SendMessageW(minuteList, LB_RESETCONTENT, 0, 0);
    fillHourList(hourList, inTwelveHour);
    SendMessageW(hourList, LB_SETCURSEL, (WPARAM)hourIndex, 0);
    fillMinuteList(minuteList);
    SendMessageW(minuteList, LB_SETCURSEL, (WPARAM)minuteIndex, 0);
}

void fillSettings(HWND window, int32_t hour, int32_t minute, int32_t isActive, int32_t everyDay,
                  int32_t skipWeekend, int32_t playSound, int32_t inTwelveHour) {
    refillLists(window, inTwelveHour, hour, minute / 5);
    SetDlgItemTextW(window, IDC_STATE, isActive == 1 ? activeText : inactiveText);
    if (everyDay == 1) {
        setCheck(window, IDC_EVERY_DAY, 1);
        setCheck(window, IDC_SKIP_WEEKEND, skipWeekend == 1);
    } else {
        setCheck(window, IDC_EVERY_DAY, 0);
        setCheck(window, IDC_SKIP_WEEKEND, 0);
    }
    setCheck(window, IDC_PLAY_SOUND, playSound == 1);
}

void CALLBACK clockTick(HWND window, UINT message, UINT_PTR identifier, DWORD time) {
    (void)window;
    (void)message;
    (void)identifier;
    (void)time;
    SYSTEMTIME now;
    memset(&now, 0, sizeof now);
    GetLocalTime(&now);
    WCHAR text[CLOCK_CHARS];
    formatClock(now.wHour, now.wMinute, now.wSecond, twelveHour, text);
    // Before the dialog opens there is no window yet; after it ends the call finds none.
    if (dialogWindow != NULL) {
        SetDlgItemTextW(dialogWindow, IDC_CLOCK, text);
    }
}

// A write that failed: the state field and `active` show what the file really holds, and a
// message box owned by the dialog tells the user the change was not saved. The one failure told:
// untold, the dialog would show a schedule the file does not hold (docs/failures.md).
static void reportNotSaved(HWND window) {
    ScheduleRecord record = readSchedule(ConfigIndex);
    active = record.active == 1 ? 1 : 0;
    SetDlgItemTextW(window, IDC_STATE, active == 1 ? activeText : inactiveText);
    WCHAR text[NOT_SAVED_TEXT_CHARS];
    WCHAR caption[NOT_SAVED_CAPTION_CHARS];
    memset(text, 0, sizeof text);
    memset(caption, 0, sizeof caption);
    LoadStringW(resourceModule, IDS_NOT_SAVED, text, NOT_SAVED_TEXT_CHARS);
    LoadStringW(resourceModule, IDS_TITLE, caption, NOT_SAVED_CAPTION_CHARS);
    MessageBoxW(window, text, caption, MB_OK);
}

void toggleSchedule(HWND window) {
    int hour = (int)sendItem(window, IDC_HOUR_LIST, LB_GETCURSEL, 0);
    int minuteIndex = (int)sendItem(window, IDC_MINUTE_LIST, LB_GETCURSEL, 0);
    int minute = 5 * minuteIndex;
    int everyDay = isChecked(window, IDC_EVERY_DAY);
    int playSound = isChecked(window, IDC_PLAY_SOUND);
    int skipWeekend = isChecked(window, IDC_SKIP_WEEKEND);
    // Disarming keeps the time and options shown, a missing selection included (-1, -5).
    // Arming needs a chosen time; without one nothing changes, and the state field, still
    // disarmed, stays true: nothing is said.
    int arming = active == 1 ? 0 : 1;
    if (arming && (hour == LB_ERR || minuteIndex == LB_ERR)) {
        return;
    }
    if (!haveStore() || !writeSchedule(ConfigIndex, hour, minute, arming, everyDay, skipWeekend,
                                       twelveHour, playSound)) {
        reportNotSaved(window);
        return;
    }
    active = arming;
    SetDlgItemTextW(window, IDC_STATE, active == 1 ? activeText : inactiveText);
}

void deactivateOnEdit(HWND window) {
    if (active != 1) {
        return;
    }
    SetDlgItemTextW(window, IDC_STATE, inactiveText);
    active = 0;
    if (!haveStore() || !writeSchedule(ConfigIndex, 0, 0, 0, 0, 0, twelveHour, 0)) {
        reportNotSaved(window);
    }
}

void switchTimeFormat(HWND window) {
    twelveHour = twelveHour == 1 ? 0 : 1;
    refillLists(window, twelveHour, (INT_PTR)sendItem(window, IDC_HOUR_LIST, LB_GETCURSEL, 0),
                (INT_PTR)sendItem(window, IDC_MINUTE_LIST, LB_GETCURSEL, 0));
}

void showAbout(HWND window) {
    WCHAR text[ABOUT_TEXT_CHARS];
    WCHAR caption[ABOUT_CAPTION_CHARS];
    memset(text, 0, sizeof text);
    memset(caption, 0, sizeof caption);
    LoadStringW(resourceModule, IDS_ABOUT_TEXT, text, ABOUT_TEXT_CHARS);
    LoadStringW(resourceModule, IDS_ABOUT_CAPTION, caption, ABOUT_CAPTION_CHARS);
    MessageBoxW(window, text, caption, MB_OK);
}

// The WM_COMMAND branch: the menu-bar commands and the edits of the settings.
static INT_PTR settingsCommand(HWND window, WPARAM wParam, LPARAM lParam) {
    WORD command = LOWORD(wParam);
    WORD code = HIWORD(wParam);
    int edit = code == NOTIFY_CLICKED || code == NOTIFY_SELCHANGE;
    switch (command) {
    case IDM_TOGGLE:
        toggleSchedule(window);
        return 1;
    case IDM_FORMAT:
        switchTimeFormat(window);
        return 1;
    case IDM_ABOUT:
        showAbout(window);
        return 1;
    case IDM_QUIT:
        EndDialog(window, 0);
        return 1;
    case IDC_EVERY_DAY:
        if (edit) {
            deactivateOnEdit(window);
        }
        // Ticking or unticking the daily option always clears the weekend option.
        setCheck(window, IDC_SKIP_WEEKEND, 0);
        return 1;
    case IDC_SKIP_WEEKEND:
        if (edit) {
            deactivateOnEdit(window);
        }
        // Weekends can only be skipped by a daily schedule.
        if (sendItem(window, IDC_EVERY_DAY, BM_GETCHECK, 0) == 0) {
            setCheck(window, IDC_SKIP_WEEKEND, 0);
        }
        return 1;
    case IDC_PLAY_SOUND:
        if (edit) {
            deactivateOnEdit(window);
        }
        return 1;
    case IDC_HOUR_LIST:
    case IDC_MINUTE_LIST:
        if (code == NOTIFY_SELCHANGE) {
            deactivateOnEdit(window);
        }
        return 1;
    default:
        // IDOK and IDCANCEL among them: only "Quitter" ends the dialog.
        return DefWindowProcW(window, WM_COMMAND, wParam, lParam);
    }
}

INT_PTR CALLBACK settingsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    dialogWindow = window;
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        RECT client;
        memset(&paint, 0, sizeof paint);
        memset(&client, 0, sizeof client);
        BeginPaint(window, &paint);
        GetClientRect(window, &client);
        EndPaint(window, &paint);
        return 1;
    }
    case WM_INITDIALOG: {
        if (!createSoftKeys(window, IDR_SETTINGS_BAR)) {
            return 0; // no soft keys: the dialog shows empty and takes no command
        }
        // An empty or short record, or no file at all, reads as no schedule (all zero).
        ScheduleRecord record = readSchedule(ConfigIndex);
        fillSettings(window, record.hour, record.minute, record.active, record.everyDay,
                     record.skipWeekend, record.playSound, record.twelveHour);
        twelveHour = record.twelveHour;
        active = record.active;
        return 1;
    }
    case WM_COMMAND:
        return settingsCommand(window, wParam, lParam);
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
