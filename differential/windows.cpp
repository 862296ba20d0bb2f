// windows.cpp - the differential checks of named mutexes, the window search, the settings dialog's
// controls, and thread timers inside a modal dialog and a message box.
#include "check.h"

#include "resource.h"

#if !defined(_WIN32)
#include "host/window/user.h" // a person's taps on the device's pop-up menu
#endif

#include <string>

namespace {

// ---- Named mutexes ----------------------------------------------------------------------------

const WCHAR heldMutexName[] = TEXT("NoxaDiffHeld");

// Creates or opens the named mutex and reports the outcome, such as "handle error=183" when the
// name already exists. With a non-null `kept` the handle, null or not, passes to the caller to
// close; otherwise it is closed here, so the look itself does not keep the name alive.
std::string createMutex(LPCWSTR name, HANDLE* kept) {
    // A marker that no mutex call is expected to set: "error=12345" in the report means that
    // CreateMutexW left the last error alone.
    SetLastError(12345);
    HANDLE mutex = CreateMutexW(NULL, FALSE, name);
    // Read straight after the creation, since the CloseHandle below may change the last error.
    DWORD error = GetLastError();
    if (kept) {
        *kept = mutex;
    } else if (mutex) {
        CloseHandle(mutex);
    }
    return std::string(mutex ? "handle" : "null") + " error=" + number(error);
}

// Follows one name through its life. The mutex exists as long as one handle to it is open, so
// closing `second` leaves the name in use by `first`, and only after `first` is closed does the
// last creation start afresh. The order of the closes is what tells the third look from the
// fourth.
void checkMutexSameProcess() {
    const WCHAR name[] = TEXT("NoxaDiffOne");
    HANDLE first = NULL;
    HANDLE second = NULL;
    observe("mutex.same first", createMutex(name, &first));
    observe("mutex.same second", createMutex(name, &second));
    CloseHandle(second);
    observe("mutex.same while first open", createMutex(name, NULL));
    CloseHandle(first);
    observe("mutex.same after both closed", createMutex(name, NULL));
    // A name as long as a path may be (MAX_PATH - 1 units), and one unit longer.
    for (size_t length : {259, 260}) {
        // Built from 16-bit units on either platform; the cast below relies on WCHAR being 16 bits
        // wide, and c_str() supplies the terminator that the length does not count.
        std::u16string longName(length, u'm');
        observe("mutex.name of " + number(static_cast<long long>(length)) + " units",
                createMutex(reinterpret_cast<LPCWSTR>(longName.c_str()), NULL));
    }
}

// ---- Top-level windows ------------------------------------------------------------------------

const WCHAR className[] = TEXT("NoxaDiff");
// Shared by the holder process and by the window checkWindows makes itself, so that checkSearch
// can ask the same questions in both settings.
const WCHAR holderTitle[] = TEXT("NoxaDiff holder");

LRESULT CALLBACK plainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// Returns zero when the class is already registered in this process. checkWindows calls it twice
// to see exactly that; holdWindow and checkForeground ignore the result and go by the class name.
ATOM registerClass(HINSTANCE instance) {
    WNDCLASSW windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = plainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    windowClass.lpszClassName = className;
    return RegisterClassW(&windowClass);
}

std::string found(HWND window) {
    return window ? "found" : "none";
}

// Two searches that match the holder's window and two near misses, each wrong in just one of class
// and title, so a search that ignored either one would show up as "found". `where` keeps the keys
// apart between the runs: "same", "other" and "after".
void checkSearch(const char* where) {
    std::string prefix = std::string("windows.") + where + " ";
    observe(prefix + "class and title", found(FindWindowW(className, holderTitle)));
    observe(prefix + "class only", found(FindWindowW(className, NULL)));
    observe(prefix + "other title", found(FindWindowW(className, TEXT("NoxaDiff other"))));
    observe(prefix + "other class", found(FindWindowW(TEXT("NoxaDiffOther"), holderTitle)));
}

// ---- The settings dialog's controls -------------------------------------------------------------

#define STEP_MESSAGE (WM_USER + 100)
// Milliseconds between phaseTick calls. The phases wait for three ticks, so each lasts at least
// about 150 ms.
#define TIMER_PERIOD 50

// Set on WM_INITDIALOG, before the first step is posted, because the helpers below reach their
// controls through it. It keeps its value after the dialog ends, so that checkDialog can ask
// whether the window is gone.
HWND dialog;
HINSTANCE dialogModule;
HWND settingsBar;        // the soft-key bar made on the dialog
std::string lastCommand; // "id/code lParam=..." of the last WM_COMMAND the dialog received
std::string notes;       // notifications the dialog received since the last look
// The number of the next case in runStep, which moves it on before the case runs.
int step;

// Tells phaseTick what to count. runStep moves it from the controls to the message box and then to
// the dialog timer; phaseTick itself sets PHASE_DONE. Ticks in the first and last phase have no
// effect.
enum Phase { PHASE_CONTROLS, PHASE_MESSAGE_BOX, PHASE_DIALOG_TIMER, PHASE_DONE };
Phase phase;
int ticksInBox;
int ticksInDialog;
const WCHAR boxCaption[] = TEXT("NoxaDiff box");

// Joins the notes with blanks in order of arrival, giving for instance "1003/0 hscroll".
void note(const std::string& text) {
    if (!notes.empty()) {
        notes += ' ';
    }
    notes += text;
}

// What arrived since the last look, then forgets it.
std::string arrived() {
    std::string seen = notes.empty() ? "none" : notes;
    notes.clear();
    return seen;
}

// Sends rather than posts, so a notification that the control sends while handling the message is
// in `notes` before this returns, and arrived() can be read at once.
LRESULT send(int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(GetDlgItem(dialog, id), message, wParam, lParam);
}

// Labels each entry with its own index in decimal, "0" to "23" for a count of 24, so a text read
// back tells which entry it came from. The label buffer holds seven characters and the terminator.
void fillList(int id, int count) {
    for (int i = 0; i < count; ++i) {
        WCHAR label[8];
        memset(label, 0, sizeof label);
        wsprintfW(label, TEXT("%d"), i);
        send(id, LB_ADDSTRING, 0, (LPARAM)label);
    }
}

// A finger's tap at (x, y) of the control's client area, as the input it produces.
void tap(int id, int x, int y) {
    // Posted, not sent: the control handles the messages when the dialog's loop next runs. The
    // outcome can therefore not be read in the same step; the callers post the next step behind
    // the tap and look there.
    HWND control = GetDlgItem(dialog, id);
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

void tapCenter(int id) {
    RECT client;
    GetClientRect(GetDlgItem(dialog, id), &client);
    tap(id, client.right / 2, client.bottom / 2);
}

// The up-down's arrow: UDS_HORZ puts the decrementing arrow on the left, the other on the right.
void tapArrow(int id, bool right) {
    // A client rectangle starts at 0,0, so `right` is the width: at 40 wide the taps fall at x =
    // 30 and x = 10, the middle of each half.
    RECT client;
    GetClientRect(GetDlgItem(dialog, id), &client);
    tap(id, right ? client.right * 3 / 4 : client.right / 4, client.bottom / 2);
}

// Goes to the end of the same queue as the taps, so the button-down and button-up posted before it
// are dispatched before the step that looks at their effect. Calling runStep directly would look
// too early.
void next() {
    PostMessageW(dialog, STEP_MESSAGE, 0, 0);
}

std::string selection(int id) {
    return number((long long)send(id, LB_GETCURSEL, 0, 0));
}

// Runs first and prepares the lists for the later steps: the hour list is left with 24 entries,
// the minute list with 12 and entry 6 selected. The taps and arrows of runStep depend on those
// counts.
void checkListProgramChanges() {
    const int list = IDC_HOUR_LIST;
    observe("listbox.initial",
            "count=" + number(send(list, LB_GETCOUNT, 0, 0)) + " selection=" + selection(list));
    fillList(list, 24);
    observe("listbox.filled",
            "count=" + number(send(list, LB_GETCOUNT, 0, 0)) + " selection=" + selection(list));
    WCHAR text[16];
    memset(text, 0, sizeof text);
    // 23 is the last index of the 24 entries. The buffer is zeroed first, so a refused read prints
    // an empty text beside its error result.
    LRESULT length = send(list, LB_GETTEXT, 23, (LPARAM)text);
    observe("listbox.text 23", number(length) + " \"" + utf8(text, -1) +
                                   "\" length=" + number(send(list, LB_GETTEXTLEN, 23, 0)));
    // The first two are valid, 23 being the last entry; 24 is just past the end and 100 far past
    // it. The second 5 gives -1 a selection to take away, whatever the refused values did before.
    const int picks[] = {5, 23, 24, 100, 5, -1};
    for (int pick : picks) {
        LRESULT result = send(list, LB_SETCURSEL, (WPARAM)pick, 0);
        observe("listbox.setcursel " + number(pick),
                "result=" + number(result) + " selection=" + selection(list));
    }
    // A selection is made first so that the look after LB_RESETCONTENT can show whether emptying
    // the list also drops it.
    send(list, LB_SETCURSEL, 3, 0);
    send(list, LB_RESETCONTENT, 0, 0);
    observe("listbox.resetcontent",
            "count=" + number(send(list, LB_GETCOUNT, 0, 0)) + " selection=" + selection(list));
    // Even index 0 is out of range while the list is empty.
    LRESULT result = send(list, LB_SETCURSEL, 0, 0);
    observe("listbox.setcursel 0 when empty",
            "result=" + number(result) + " selection=" + selection(list));
    // Filled again without selecting, to see whether adding entries brings a selection by itself.
    fillList(list, 24);
    observe("listbox.refilled", "selection=" + selection(list));
    fillList(IDC_MINUTE_LIST, 12);
    send(IDC_MINUTE_LIST, LB_SETCURSEL, 6, 0);
    // The first call of arrived(), so it covers everything noted since the dialog opened. Were the
    // program's own changes to send LBN_SELCHANGE, it would appear here.
    observe("listbox.program-changes notifications", arrived());
}

// Sets each state by message and reads it back. The list of states ends with BST_UNCHECKED so that
// the tap which runStep posts next starts from a cleared box.
void checkBoxProgramChanges() {
    const int box = IDC_EVERY_DAY;
    observe("checkbox.initial", number(send(box, BM_GETCHECK, 0, 0)));
    const int states[] = {BST_CHECKED, BST_UNCHECKED, BST_INDETERMINATE, BST_UNCHECKED};
    for (int state : states) {
        send(box, BM_SETCHECK, (WPARAM)state, 0);
        observe("checkbox.setcheck " + number(state), number(send(box, BM_GETCHECK, 0, 0)));
    }
    observe("checkbox.program-changes notifications", arrived());

    // Accented letters show that the text survives the round trip unchanged. The length counts
    // wide characters: 9 here, although the UTF-8 printed beside it takes 11 bytes.
    SetDlgItemTextW(dialog, IDC_STATE, TEXT("D\u00e9sactiv\u00e9"));
    WCHAR text[16];
    memset(text, 0, sizeof text);
    UINT length = GetDlgItemTextW(dialog, IDC_STATE, text, 16);
    observe("edit.set-and-get", number(length) + " \"" + utf8(text, -1) + "\"");
    observe("edit.set notifications", arrived());
}

// Where the up-down sits against its list: their screen rectangles' edges compared.
void checkPairing(int listId, int spinId) {
    RECT list;
    RECT spin;
    GetWindowRect(GetDlgItem(dialog, listId), &list);
    GetWindowRect(GetDlgItem(dialog, spinId), &spin);
    // The right and bottom edges of a RECT lie just outside it, so equal edges mean touching
    // without a gap. With a list ending at 100, an up-down starting at 100 touches, one at 103 is
    // apart, and one at 95 is over the list unless it ends at or before the list's left edge.
    std::string where = spin.left == list.right   ? "right of list, touching"
                        : spin.left > list.right  ? "right of list, apart"
                        : spin.right <= list.left ? "left of list"
                                                  : "over the list";
    observe("updown.pairing " + number(spinId),
            where + (spin.top == list.top && spin.bottom == list.bottom ? ", same height"
                                                                        : ", other height"));
}

// A thread timer's callback, reached through whichever message loop is running, the message box's
// and the dialog's modal loops included; that it ticks there is what the two phases check. The &&
// counts only ticks of the phase in progress, and == 3 makes each action happen once.
void CALLBACK phaseTick(HWND, UINT, UINT_PTR, DWORD) {
    if (phase == PHASE_MESSAGE_BOX && ++ticksInBox == 3) {
        HWND box = FindWindowW(NULL, boxCaption);
        observe("messagebox.found by caption", found(box));
        // Stands for a press on OK. Without it MessageBoxW would wait for a person and case 17 of
        // runStep would not go on.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    } else if (phase == PHASE_DIALOG_TIMER && ++ticksInDialog == 3) {
        // Set before the dialog is ended, so that later ticks do nothing.
        phase = PHASE_DONE;
        // 42 comes back as the result of DialogBoxIndirectParamW; seeing it in "dialog.result"
        // shows that the dialog was ended from here and not by a command.
        EndDialog(dialog, 42);
    }
}

// The soft-key bar from the menu-bar resources: a missing number is refused.
void checkMenuBars() {
    // The missing number goes first; `info` is cleared for each try, so "no window" means that the
    // call did not fill in hwndMB.
    const UINT bars[] = {999, IDR_SETTINGS_BAR};
    for (UINT bar : bars) {
        SHMENUBARINFO info;
        memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        info.hwndParent = dialog;
        info.nToolBarId = bar;
        info.hInstRes = dialogModule;
        BOOL made = SHCreateMenuBar(&info);
        observe("menubar.create " + number(bar),
                std::string(made ? "ok" : "refused") + (info.hwndMB ? " window" : " no window"));
        // Only the real bar is kept. The soft-key steps press on settingsBar, so checkMenuBars has
        // to run before them.
        if (made && bar == IDR_SETTINGS_BAR) {
            settingsBar = info.hwndMB;
        }
    }
    observe("menubar.notifications", arrived());
}

// "WM_COMMAND id/code lParam=0" (or "=window" for a control's handle).
std::string commandText(WPARAM wParam, LPARAM lParam) {
    // The low word of wParam is the id and the high word the code: 0x00010003 gives "3/1". A
    // handle is written as "window" because its value differs from run to run and would spoil a
    // comparison.
    return "WM_COMMAND " + number(LOWORD(wParam)) + "/" + number(HIWORD(wParam)) +
           " lParam=" + (lParam ? "window" : "0");
}

// A finger on the left soft key of a bar made by SHCreateMenuBar. The handheld's bar is one
// window across the screen's bottom whose left half is the left key; the desktop stand-in's
// keys are push buttons inside its bar, the left one first.
void pressLeftSoftKey(HWND bar) {
#if defined(_WIN32)
    HWND key = GetWindow(bar, GW_CHILD);
    PostMessageW(key, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    PostMessageW(key, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
#else
    // x = 40 lies in the left half as long as the bar is more than 80 wide.
    PostMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, 8));
    PostMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(40, 8));
#endif
}

// A thread timer repeats until it is killed, so it is stopped first; otherwise further steps would
// keep being posted.
void CALLBACK nextLater(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(NULL, id);
    next();
}

void later() {
#if defined(_WIN32)
    // The longer wait leaves room for the click, the opening of the menu and the injected keys,
    // which pickWithKeys sends only after one or more of its 50 ms checks.
    SetTimer(NULL, 0, 1500, nextLater);
#else
    SetTimer(NULL, 0, 50, nextLater); // the device's taps are posted messages
#endif
}

// The right soft key's pop-up, each entry in turn (0, 1, 2: "A Propos", "Format 24/12",
// "Quitter"): a person opens it and picks the entry. On the device the pop-up is a window of
// rows; the desktop stand-in's is a menu whose own modal loop takes the keys (Down to the entry,
// then Return), which a timer injects once the menu is open.
int menuEntry;

#if defined(_WIN32)
// Checks made so far without a visible menu; openMenu sets it back to 0 for each entry.
int menuWaits;

// A real click on the right soft key: the pop-up's menu loop follows the mouse button's own
// state, which a posted message does not change.
void clickRightKey() {
    // The right key is the second child: the first child's next sibling. Its rectangle is taken in
    // screen coordinates because SetCursorPos expects them, and mouse_event without a move flag
    // clicks wherever the cursor then is.
    HWND key = GetWindow(GetWindow(settingsBar, GW_CHILD), GW_HWNDNEXT);
    RECT place;
    GetWindowRect(key, &place);
    SetCursorPos((place.left + place.right) / 2, (place.top + place.bottom) / 2);
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
}

void CALLBACK pickWithKeys(HWND, UINT, UINT_PTR id, DWORD) {
    // The desktop's pop-up menu window ("#32768") once the click has opened it; a first click
    // that only brought the window forward is given again.
    HWND menu = FindWindowW(L"#32768", NULL);
    if (!menu || !IsWindowVisible(menu)) {
        // At one check every 50 ms the click is repeated at checks 10, 20 and 30, about half a
        // second apart. The 40th, after about two seconds, ends the waiting, so the timer does not
        // run on when no menu appears.
        if (++menuWaits % 10 == 0 && menuWaits < 40) {
            clickRightKey();
        }
        if (menuWaits < 40) {
            return;
        }
    }
    KillTimer(NULL, id);
    auto key = [](BYTE vk) {
        keybd_event(vk, 0, 0, 0);
        keybd_event(vk, 0, KEYEVENTF_KEYUP, 0);
    };
    // The first Down is taken to land on entry 0, nothing being highlighted in a menu just opened.
    // Hence <=: entry 0 takes one press and entry 2 three.
    for (int i = 0; i <= menuEntry; ++i) {
        key(0x28); // VK_DOWN
    }
    key(0x0D); // VK_RETURN
}
#endif

void openMenu() {
#if defined(_WIN32)
    SetForegroundWindow(dialog); // injected keys go to the foreground's thread
    menuWaits = 0;
    // Started before the click because the pop-up runs a modal loop of its own: that loop
    // dispatches the timer, which is how the keys can be sent while the menu is open.
    SetTimer(NULL, 0, 50, pickWithKeys);
    clickRightKey();
#else
    host::user::pressRightSoftKey();
#endif
}

// Does nothing on Win32, where pickWithKeys has the picking in hand since openMenu; the odd stages
// there only let time pass.
void pickEntry() {
#if !defined(_WIN32)
    host::user::pickMenu(menuEntry);
#endif
}

// Stage k of the three picks: even stages look at the last pick and open the pop-up for the
// next, odd ones pick the entry.
void menuStep(int k) {
    // The stages run: 0 opens for entry 0, 1 picks, 2 reports entry 0 and opens for entry 1, 3
    // picks, 4 reports entry 1 and opens for entry 2, 5 picks, 6 reports entry 2. The report has
    // to come before menuEntry moves on, as it still names the last pick.
    if (k % 2 == 0) {
        if (k > 0) {
            observe("softkeys.settings right key, entry " + number(menuEntry), lastCommand);
        }
        // Returns without later(): case 17 of runStep goes straight on after this stage, and
        // another step must not be scheduled.
        if (k == 6) {
            return;
        }
        menuEntry = k / 2;
        // Cleared before each opening, so a pick that brings no command is reported as "none" and
        // not as the previous entry's command.
        lastCommand = "none";
        openMenu();
    } else {
        pickEntry();
    }
    later(); // injected input arrives through the system's input queue, after the step
}

// Carries out one case for each STEP_MESSAGE. A case reports what the last tap did, sets up a
// known state, empties the notes that this left, posts the next tap and then the next step.
// Returning to the message loop between cases is what lets the taps take effect, so a tap and its
// report cannot share a case.
void runStep() {
    switch (step++) {
    case 0:
        checkListProgramChanges();
        checkBoxProgramChanges();
        tapCenter(IDC_EVERY_DAY);
        next();
        break;
    case 1:
        observe("checkbox.user tap", "check=" + number(send(IDC_EVERY_DAY, BM_GETCHECK, 0, 0)) +
                                         " notifications=" + arrived());
        tapCenter(IDC_EVERY_DAY);
        next();
        break;
    case 2:
        observe("checkbox.user tap again",
                "check=" + number(send(IDC_EVERY_DAY, BM_GETCHECK, 0, 0)) +
                    " notifications=" + arrived());
        // The list shows one entry: with the selection taken away, a tap on it selects it.
        send(IDC_HOUR_LIST, LB_SETCURSEL, 0, 0);
        // Selecting entry 0 first brings it into view; -1 then takes the selection away, leaving
        // entry 0 under the tap. The notes of both changes are dropped so that only the tap's are
        // reported.
        send(IDC_HOUR_LIST, LB_SETCURSEL, (WPARAM)-1, 0);
        arrived();
        tap(IDC_HOUR_LIST, 4, 2);
        next();
        break;
    case 3:
        observe("listbox.user tap",
                "selection=" + selection(IDC_HOUR_LIST) + " notifications=" + arrived());
        checkPairing(IDC_HOUR_LIST, IDC_HOUR_SPIN);
        checkPairing(IDC_MINUTE_LIST, IDC_MINUTE_SPIN);
        // Cases 3 to 9 press both arrows from the middle (5) and from either end (0 and 23).
        // Whichever way the up-down counts, this covers a plain move in both directions and what
        // happens on running past each end. The selection is set anew each time, so one result
        // does not carry over to the next.
        send(IDC_HOUR_LIST, LB_SETCURSEL, 5, 0);
        arrived();
        tapArrow(IDC_HOUR_SPIN, true);
        next();
        break;
    case 4:
        observe("updown.right arrow from 5",
                "selection=" + selection(IDC_HOUR_LIST) + " notifications=" + arrived());
        send(IDC_HOUR_LIST, LB_SETCURSEL, 5, 0);
        arrived();
        tapArrow(IDC_HOUR_SPIN, false);
        next();
        break;
    case 5:
        observe("updown.left arrow from 5",
                "selection=" + selection(IDC_HOUR_LIST) + " notifications=" + arrived());
        send(IDC_HOUR_LIST, LB_SETCURSEL, 23, 0);
        arrived();
        tapArrow(IDC_HOUR_SPIN, true);
        next();
        break;
    case 6:
        observe("updown.right arrow from 23",
                "selection=" + selection(IDC_HOUR_LIST) + " notifications=" + arrived());
        send(IDC_HOUR_LIST, LB_SETCURSEL, 0, 0);
        arrived();
        tapArrow(IDC_HOUR_SPIN, false);
        next();
        break;
    case 7:
        observe("updown.left arrow from 0",
                "selection=" + selection(IDC_HOUR_LIST) + " notifications=" + arrived());
        send(IDC_HOUR_LIST, LB_SETCURSEL, 0, 0);
        arrived();
        tapArrow(IDC_HOUR_SPIN, true);
        next();
        break;
    case 8:
        observe("updown.right arrow from 0",
                "selection=" + selection(IDC_HOUR_LIST) + " notifications=" + arrived());
        send(IDC_HOUR_LIST, LB_SETCURSEL, 23, 0);
        arrived();
        tapArrow(IDC_HOUR_SPIN, false);
        next();
        break;
    case 9:
        observe("updown.left arrow from 23",
                "selection=" + selection(IDC_HOUR_LIST) + " notifications=" + arrived());
        // 11 is the last of the 12 minute entries. The hour selection is reported along with the
        // result to show whether passing the end of the minutes touches the hours.
        send(IDC_MINUTE_LIST, LB_SETCURSEL, 11, 0);
        arrived();
        tapArrow(IDC_MINUTE_SPIN, true);
        next();
        break;
    case 10:
        observe("updown.minute right arrow from 11", "selection=" + selection(IDC_MINUTE_LIST) +
                                                         " hour=" + selection(IDC_HOUR_LIST) +
                                                         " notifications=" + arrived());
        checkMenuBars();
        // Reset before the press, so that case 11 sees "none" if the key brings no command.
        lastCommand = "none";
        pressLeftSoftKey(settingsBar);
        next();
        break;
    case 11:
        observe("softkeys.settings left key", lastCommand);
        menuStep(0);
        break;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
        // `step` is already one ahead of the case: case 12 calls menuStep(1) and case 16
        // menuStep(5). Stage 0 is called from case 11 and stage 6 from case 17, so moving a case
        // means changing this 12.
        menuStep(step - 12);
        break;
    case 17: {
        menuStep(6);
        // Drops the notes left by the menu picks, so that "messagebox.notifications" holds only
        // what came while the box was open.
        arrived();
        // Must be set before MessageBoxW, which returns only when the box closes: phaseTick counts
        // and closes the box only in this phase.
        phase = PHASE_MESSAGE_BOX;
        int result = MessageBoxW(dialog, TEXT("NoxaDiff text"), boxCaption, MB_OK);
        observe("messagebox.result", number(result));
        observe("timers.in message box", ticksInBox >= 3 ? "ticked" : "still");
        observe("messagebox.notifications", arrived());
        // No further step is posted. The dialog now idles in its own loop until phaseTick's third
        // tick of this phase ends it.
        phase = PHASE_DIALOG_TIMER;
        break;
    }
    default:
        break;
    }
}

// Focus moves (the lists' LBN_SETFOCUS and LBN_KILLFOCUS, the edits' EN_SETFOCUS and
// EN_KILLFOCUS) follow wherever the focus goes and are no part of what a case looks at.
bool focusNotification(int id, int code) {
    // Notification codes are numbered separately for each kind of control, so the id is looked at
    // first: 4 or 5 is dropped only for the two lists, and 0x0100 or 0x0200 only for the two
    // edits. The same numbers from another control are kept.
    if (id == IDC_HOUR_LIST || id == IDC_MINUTE_LIST) {
        return code == 4 || code == 5;
    }
    if (id == IDC_CLOCK || id == IDC_STATE) {
        return code == 0x0100 || code == 0x0200;
    }
    return false;
}

// Records what the dialog receives and drives the steps. TRUE marks a message as handled, FALSE
// leaves it to the dialog's default handling. Commands, IDOK and IDCANCEL among them, are only
// noted and do not end the dialog; phaseTick does that.
INT_PTR CALLBACK checkDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        dialog = window;
        // Posted so that the first step runs from the dialog's message loop, after WM_INITDIALOG
        // has returned.
        next();
        return TRUE;
    case STEP_MESSAGE:
        runStep();
        return TRUE;
    case WM_COMMAND:
        if (!focusNotification(LOWORD(wParam), HIWORD(wParam))) {
            note(number(LOWORD(wParam)) + "/" + number(HIWORD(wParam)));
            // Kept behind the same filter as the notes, so that a change of focus does not replace
            // the soft key's command before it is reported.
            lastCommand = commandText(wParam, lParam);
        }
        return TRUE;
    case WM_NOTIFY:
        note("notify");
        return TRUE;
    case WM_HSCROLL:
        note("hscroll");
        return TRUE;
    case WM_VSCROLL:
        note("vscroll");
        return TRUE;
    default:
        return FALSE;
    }
}

void checkDialog(HINSTANCE instance) {
    // Also used by loadingProc to find its bar's resources, so checkDialog has to run before
    // checkLoadingBar.
    dialogModule = instance;
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(IDD_SETTINGS), RT_DIALOG);
    LPCDLGTEMPLATEW settings =
        found ? (LPCDLGTEMPLATEW)LockResource(LoadResource(instance, found)) : NULL;
    if (!settings) {
        observe("dialog.template", "missing");
        return;
    }
    phase = PHASE_CONTROLS;
    // Started before the dialog because the next call blocks until the dialog ends; the dialog's
    // own loop dispatches the ticks, and phaseTick is what ends it.
    SetTimer(NULL, 0, TIMER_PERIOD, phaseTick);
    INT_PTR result = DialogBoxIndirectParamW(instance, settings, NULL, checkDialogProc, 0);
    observe("dialog.result", number((long long)result));
    observe("timers.in dialog", ticksInDialog >= 3 ? "ticked" : "still");
    observe("dialog.window after end", IsWindow(dialog) ? "exists" : "gone");
}

// ---- Pumping the thread's queue for a while -----------------------------------------------------

void CALLBACK endPump(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(NULL, id);
    PostQuitMessage(0);
}

// Runs the thread's message loop for `ms` milliseconds.
void pump(UINT ms) {
    // Needed after posted clicks and injected keys: they reach a window procedure only while the
    // thread takes messages from its queue.
    SetTimer(NULL, 0, ms, endPump);
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// ---- A top-level window with the loading window's soft-key bar
// ------------------------------------

HWND loadingBar;
std::string loadingCommand = "none";

// Makes the bar while the window is being created, so loadingBar is already set when
// CreateWindowExW returns. If the bar is refused, -1 stops the creation and the caller gets a null
// window. Of several commands the last one is kept.
LRESULT CALLBACK loadingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        SHMENUBARINFO info;
        memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        info.hwndParent = window;
        info.nToolBarId = IDR_LOADING_BAR;
        info.hInstRes = dialogModule;
        if (!SHCreateMenuBar(&info)) {
            return -1;
        }
        loadingBar = info.hwndMB;
        return 0;
    }
    case WM_COMMAND:
        loadingCommand = commandText(wParam, lParam);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// ---- WM_CREATE answering -1 ------------------------------------------------------------------

std::string refusedMessages;

// Notes the messages in the order they come. All but WM_CREATE still go on to DefWindowProcW; for
// WM_NCCREATE this is essential, since its nonzero answer lets the creation go on as far as
// WM_CREATE, whose -1 is the point of the case.
LRESULT CALLBACK refusingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE:
        refusedMessages += " WM_NCCREATE";
        break;
    case WM_CREATE:
        refusedMessages += " WM_CREATE";
        return -1;
    case WM_DESTROY:
        refusedMessages += " WM_DESTROY";
        break;
    case WM_NCDESTROY:
        refusedMessages += " WM_NCDESTROY";
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The variant of registerClass for windows with a procedure of their own: each case passes its own
// class name, so their searches and messages do not mix.
ATOM registerProc(HINSTANCE instance, LPCWSTR name, WNDPROC proc) {
    WNDCLASSW windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    windowClass.lpszClassName = name;
    return RegisterClassW(&windowClass);
}

void checkRefusedCreation(HINSTANCE instance) {
    registerProc(instance, TEXT("NoxaDiffRefused"), refusingProc);
    SetLastError(0);
    HWND window =
        CreateWindowExW(0, TEXT("NoxaDiffRefused"), TEXT("refused"), WS_CLIPCHILDREN, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, instance, NULL);
    // The messages that end a refused window arrive within CreateWindowExW, so the record is
    // complete here. Each entry brings its own leading blank, hence the bare ";" before it.
    observe("windows.create refused by WM_CREATE",
            std::string(window ? "window" : "null") + ";" + refusedMessages);
    observe("windows.refused window found",
            found(FindWindowW(TEXT("NoxaDiffRefused"), TEXT("refused"))));
}

void checkLoadingBar(HINSTANCE instance) {
    registerProc(instance, TEXT("NoxaDiffLoading"), loadingProc);
    HWND window = CreateWindowExW(0, TEXT("NoxaDiffLoading"), TEXT("NoxaDiff loading"),
                                  WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, NULL, NULL, instance, NULL);
    observe("softkeys.loading bar", window && loadingBar ? "made in WM_CREATE" : "missing");
    // Without a bar there is nothing to press, so the key's result is left out and not reported as
    // "none".
    if (!window || !loadingBar) {
        return;
    }
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    pressLeftSoftKey(loadingBar);
    pump(300);
    observe("softkeys.loading left key", loadingCommand);
    DestroyWindow(window);
}

// ---- DefWindowProcW on a dialog
// ------------------------------------------------------------------

// A dialog procedure that hands every message it does not handle to DefWindowProcW, as the
// settings dialog does.
std::string forwardedNotes;
// Null until the dialog has started; endForwarding tests it for that reason.
HWND forwarding;

INT_PTR CALLBACK forwardingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        forwarding = window;
        PostMessageW(window, STEP_MESSAGE, 0, 0);
        return TRUE;
    case STEP_MESSAGE: {
        // Three direct calls, to see whether the default procedure acts on a dialog's OK, Cancel
        // or an edit's change. The results are gathered before IsWindow is asked, so "kept" or
        // "gone" tells the effect of all three together.
        LRESULT ok = DefWindowProcW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        LRESULT cancel = DefWindowProcW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        LRESULT other = DefWindowProcW(window, WM_COMMAND, MAKEWPARAM(IDC_CLOCK, EN_CHANGE),
                                       (LPARAM)GetDlgItem(window, IDC_CLOCK));
        observe("dialog.DefWindowProcW commands",
                "IDOK=" + number(ok) + " IDCANCEL=" + number(cancel) + " EN_CHANGE=" +
                    number(other) + ", dialog " + (IsWindow(window) ? "kept" : "gone"));
        // Posted so that WM_CLOSE comes as a message of its own after this one, and takes the
        // default branch into DefWindowProcW.
        PostMessageW(window, WM_CLOSE, 0, 0);
        return TRUE;
    }
    case WM_DESTROY:
        forwardedNotes += " WM_DESTROY";
        return TRUE;
    case WM_TIMER:
        return TRUE;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// The guard for a dialog that WM_CLOSE did not end: without it DialogBoxIndirectParamW might not
// return and the whole run would hang. A result of 9 together with "still open" shows that the
// guard was needed.
void CALLBACK endForwarding(HWND, UINT, UINT_PTR id, DWORD) {
    // Ends the dialog if WM_CLOSE left it open.
    if (forwarding && IsWindow(forwarding)) {
        forwardedNotes += " still open";
        EndDialog(forwarding, 9);
    }
    KillTimer(NULL, id);
}

void checkDialogDefault(HINSTANCE instance) {
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(IDD_SETTINGS), RT_DIALOG);
    LPCDLGTEMPLATEW settings =
        found ? (LPCDLGTEMPLATEW)LockResource(LoadResource(instance, found)) : NULL;
    // With no window given, SetTimer chooses the id itself, so the returned value is kept for the
    // KillTimer that stops the guard when the dialog ends sooner.
    UINT_PTR guard = SetTimer(NULL, 0, 1500, endForwarding);
    INT_PTR result = DialogBoxIndirectParamW(instance, settings, NULL, forwardingProc, 0);
    KillTimer(NULL, guard);
    observe("dialog.WM_CLOSE through DefWindowProcW",
            "result=" + number((long long)result) + ";" + forwardedNotes + ", dialog " +
                (IsWindow(forwarding) ? "exists" : "gone"));
}

} // namespace

namespace {

// Replaces the template's caption, so that the other process can find this dialog by title alone.
const WCHAR heldDialogTitle[] = TEXT("NoxaDiff held dialog");
HWND heldDialog;
// Handed to heldDialogProc through this variable and called there without a test, so holdWindow
// needs a real function.
void (*heldShown)();

INT_PTR CALLBACK heldDialogProc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        heldDialog = window;
        SetWindowTextW(window, heldDialogTitle);
        // Posted so that the callback runs from the dialog's message loop and not inside
        // WM_INITDIALOG, before the dialog is shown. It runs on the dialog's thread, which handles
        // nothing else until it returns.
        PostMessageW(window, STEP_MESSAGE, 0, 0);
        return TRUE;
    }
    if (message == STEP_MESSAGE) {
        heldShown(); // once the dialog is up
        return TRUE;
    }
    return FALSE;
}

// ---- Painting ---------------------------------------------------------------------------------

int paints;
std::string paintSeen;

// Counts each WM_PAINT and describes the last one. BeginPaint also marks the update region as
// painted; without the BeginPaint and EndPaint pair the window would go on asking for paint and
// the counts in checkPainting would mean nothing.
LRESULT CALLBACK paintProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    ++paints;
    PAINTSTRUCT paint;
    memset(&paint, 0, sizeof paint);
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    memset(&client, 0, sizeof client);
    GetClientRect(window, &client);
    // Compared with <= and >= so that an update rectangle larger than the client area still counts
    // as the whole of it.
    bool whole = paint.rcPaint.left <= 0 && paint.rcPaint.top <= 0 &&
                 paint.rcPaint.right >= client.right && paint.rcPaint.bottom >= client.bottom;
    // DrawTextW gets a copy, so that `client` still holds what GetClientRect gave when it is
    // described below.
    RECT box = client;
    int height = DrawTextW(dc, TEXT("Chargement de NoxaVELT"), -1, &box,
                           DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    BOOL ended = EndPaint(window, &paint);
    paintSeen = std::string(dc ? "dc" : "no dc") +
                (whole ? ", the whole client area" : ", a part") +
                (client.left == 0 && client.top == 0 && client.right > 0 && client.bottom > 0
                     ? ", client from 0,0"
                     : ", odd client") +
                (height > 0 ? ", DrawTextW height > 0" : ", DrawTextW 0") +
                (ended ? ", EndPaint TRUE" : ", EndPaint FALSE");
    return 0;
}

// What the loading window's painting relies on: UpdateWindow paints a shown window at once,
// and a painted window asks for no paint again until it is invalidated.
void checkPainting(HINSTANCE instance) {
    // `paints` runs through all the looks without being reset: when painting works as described
    // above, the reports read 0 before showing, 1 after the first UpdateWindow, still 1 after the
    // second, and 2 after the invalidation.
    registerProc(instance, TEXT("NoxaDiffPaint"), paintProc);
    observe("paint.stock white brush", GetStockObject(WHITE_BRUSH) ? "object" : "none");
    HWND window = CreateWindowExW(0, TEXT("NoxaDiffPaint"), TEXT("NoxaDiff paint"), WS_CLIPCHILDREN,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, NULL,
                                  NULL, instance, NULL);
    observe("paint.before showing", number(paints) + " paints");
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    observe("paint.UpdateWindow after ShowWindow", number(paints) + " paint: " + paintSeen);
    UpdateWindow(window);
    observe("paint.UpdateWindow again", number(paints) + " paint");
    InvalidateRect(window, NULL, TRUE);
    UpdateWindow(window);
    observe("paint.after InvalidateRect", number(paints) + " paints");
    DestroyWindow(window);
}

// ---- Key injection ------------------------------------------------------------------------------

std::string keysSeen;

// Writes the keys as one line, for example "down 41 char 61 up 41" for an unshifted A. WM_CHAR
// appears only because pump() calls TranslateMessage. The messages still go on to the default
// procedure.
LRESULT CALLBACK keysProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR) {
        keysSeen += std::string(keysSeen.empty() ? "" : " ") +
                    (message == WM_KEYDOWN ? "down "
                     : message == WM_KEYUP ? "up "
                                           : "char ") +
                    hex((unsigned long)wParam, 2);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// What a focused window of the foreground receives from keybd_event.
void checkKeys(HINSTANCE instance) {
    registerProc(instance, TEXT("NoxaDiffKeys"), keysProc);
    HWND window = CreateWindowExW(0, TEXT("NoxaDiffKeys"), TEXT("NoxaDiff keys"), WS_CLIPCHILDREN,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, NULL,
                                  NULL, instance, NULL);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetFocus(window);
    // Lets the showing, the activation and the change of focus settle before the record is
    // cleared, so that only the injected keys are seen.
    pump(200);
    keysSeen.clear();
    keybd_event(0x41, 0, 0, 0);
    keybd_event(0x41, 0, KEYEVENTF_KEYUP, 0);
    pump(300);
    observe("keys.A down and up", keysSeen.empty() ? "nothing" : keysSeen);
    keysSeen.clear();
    // A key-down alone, with no key-up after it; the wait and the cleared record keep it apart
    // from the A above.
    keybd_event(VK_F18, 0, KEYEVENTF_SILENT, 0);
    pump(300);
    observe("keys.VK_F18 silent key-down", keysSeen.empty() ? "nothing" : keysSeen);
    DestroyWindow(window);
}

} // namespace

void holdWindow(HINSTANCE instance, void (*shown)()) {
    // Held open on purpose: the name must exist as long as this process runs, for the other
    // process to meet it. The system closes the handle when the process ends, which is what
    // checkWindowsAfterHolder looks for.
    static HANDLE mutex;
    createMutex(heldMutexName, &mutex);
    registerClass(instance);
    HWND window =
        CreateWindowExW(0, className, holderTitle, WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, instance, NULL);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    // The window owns a modal dialog, as the interface's loading window owns its settings.
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(IDD_SETTINGS), RT_DIALOG);
    LPCDLGTEMPLATEW settings =
        found ? (LPCDLGTEMPLATEW)LockResource(LoadResource(instance, found)) : NULL;
    // Set before the dialog is started, because the next call does not return until the dialog has
    // ended and heldDialogProc uses it meanwhile.
    heldShown = shown;
    DialogBoxIndirectParamW(instance, settings, window, heldDialogProc, 0);
}

void releaseHeld() {
    // heldDialog is set on WM_INITDIALOG, so this may be called only from the moment `shown` has
    // been called.
    EndDialog(heldDialog, 0);
}

namespace {

// The holder's window and the dialog it owns come forward together: the device keeps the
// window itself as the foreground with its owned dialog above it, the desktop makes the dialog
// (its last active pop-up) the foreground. Either is "the holder's".
std::string inFront(HWND holder, HWND own) {
    HWND front = GetForegroundWindow();
    HWND dialog = FindWindowW(NULL, heldDialogTitle);
    // The null test has to stay first: checkForeground passes a null holder on its first look, and
    // the dialog search may give null too, so an empty foreground would otherwise be taken for the
    // holder's.
    return front == NULL                        ? "none"
           : front == own                       ? "our window"
           : front == holder || front == dialog ? "the holder's window or dialog"
                                                : "another window";
}

// SetForegroundWindow from another process, as a second copy of the interface calls it on the
// first's window, with the lowest bit of the handle set.
void checkForeground(HINSTANCE instance) {
    // Brings this process's own window to the front first, so that the later move to the holder's
    // window is a visible change and not the state found at the start. The window's title differs
    // from the holder's, which keeps it out of the search for the holder below.
    registerClass(instance);
    HWND own =
        CreateWindowExW(0, className, TEXT("NoxaDiff other"), WS_CLIPCHILDREN, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, instance, NULL);
    ShowWindow(own, SW_SHOW);
    UpdateWindow(own);
    BOOL done = SetForegroundWindow(own);
    pump(300); // another process's activation completes through its own queue
    observe("foreground.own window",
            std::string(done ? "TRUE" : "FALSE") + ", in front: " + inFront(NULL, own));
    HWND holder = FindWindowW(className, holderTitle);
    observe("foreground.holder's dialog", found(FindWindowW(NULL, heldDialogTitle)));
    // The handle is passed with bit 0 set, 0x1234 becoming 0x1235, to see whether the call still
    // finds the window. inFront then compares with the plain handle, as GetForegroundWindow
    // returns it.
    done = SetForegroundWindow((HWND)((ULONG_PTR)holder | 1));
    pump(300);
    observe("foreground.holder with the lowest bit",
            std::string(done ? "TRUE" : "FALSE") + ", in front: " + inFront(holder, own));
    DestroyWindow(own);
}

} // namespace

void checkWindowsOtherProcess(HINSTANCE instance) {
    // No handle is kept, so this process does not hold the name itself when the holder ends.
    observe("mutex.other held name", createMutex(heldMutexName, NULL));
    // Before checkForeground, whose own window has the very class and title that the "other title"
    // search looks for.
    checkSearch("other");
    checkForeground(instance);
}

void checkWindowsAfterHolder() {
    observe("mutex.after held name", createMutex(heldMutexName, NULL));
    checkSearch("after");
}

// The order matters: the class is registered before the window that uses it, the search runs while
// that window exists, and checkDialog sets the module that checkLoadingBar needs for its bar.
void checkWindows(HINSTANCE instance) {
    checkMutexSameProcess();

    observe("windows.register", registerClass(instance) ? "atom" : "zero");
    // Cleared so that the error reported belongs to the call that follows and is not left over
    // from an earlier one.
    SetLastError(0);
    ATOM again = registerClass(instance);
    observe("windows.register again",
            again ? std::string("atom") : "zero error=" + number(GetLastError()));
    SetLastError(0);
    HWND missing = CreateWindowExW(0, TEXT("NoxaDiffNoClass"), TEXT("x"), WS_POPUP, 0, 0, 10, 10,
                                   NULL, NULL, instance, NULL);
    observe("windows.create unknown class",
            missing ? std::string("window") : "null error=" + number(GetLastError()));
    HWND window =
        CreateWindowExW(0, className, holderTitle, WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, instance, NULL);
    observe("windows.create", window ? "window" : "null");
    checkSearch("same");
    observe("windows.destroy", DestroyWindow(window) ? "ok" : "fail");
    // The class is still registered here; only the window is gone, so this search depends on the
    // window alone.
    observe("windows.same after destroy", found(FindWindowW(className, holderTitle)));

    checkDialog(instance);
    checkLoadingBar(instance);
    checkRefusedCreation(instance);
    checkDialogDefault(instance);
    checkPainting(instance);
    checkKeys(instance);
}
