// startup_test.cpp - NoxaVeltUI's start-up: resources, the single copy, the loading window, the
// end.
#include "program.h"

namespace ui {
namespace {

// Looks by class and title together, and the two differ in case: class "NoxaVelt", title
// "NoxaVELT". The result is null once the window is destroyed, which is how a test sees that the
// program has closed it.
HWND loadingWindow() {
    return FindWindowW(u"NoxaVelt", u"NoxaVELT");
}

// Registers the program's window class "NoxaVelt" under `instance`, as another copy would have.
ATOM registerProgramClass(HINSTANCE instance) {
    // Windows of this class get default message handling, so a test can open one without any of
    // the program's own window code running.
    WNDCLASSW windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = u"NoxaVelt";
    return RegisterClassW(&windowClass);
}

// Whether the start-up registered its window class under `instance`: a second registration is
// then refused.
bool classRegistered(HINSTANCE instance) {
    // A registration that succeeds here stays in place, so the answer holds for the first call
    // only: asked again for the same instance, the function would find its own class and return
    // true. Ask it once, after the run under test.
    if (registerProgramClass(instance) != 0) {
        return false;
    }
    // Confirms that the refusal came from a duplicate name and not from some other failure. It has
    // to be read before another call can change the last error.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);
    return true;
}

// Whether some copy holds the named mutex.
bool mutexHeld() {
    // CreateMutexW succeeds whether or not the name exists, and only the last error tells the two
    // apart. Clearing it first keeps an older ERROR_ALREADY_EXISTS from being taken for this
    // call's answer.
    SetLastError(0);
    HANDLE mutex = CreateMutexW(NULL, FALSE, u"NoxaVelt");
    bool held = GetLastError() == ERROR_ALREADY_EXISTS;
    // The probe gives its own handle back, as otherwise it would keep the name alive and the next
    // check would report it as held.
    CloseHandle(mutex);
    return held;
}

TEST(StartUp, TheLoadingWindowOwnsTheDialog) {
    Program program;
    program.device.makeFolder(storageFolder);
    program.step([] {
        HWND loading = loadingWindow();
        // Inside a lambda, a failed ASSERT leaves the lambda only. The rest of the test, from the
        // next step to the final run, still goes on.
        ASSERT_NE(loading, nullptr);
        auto view = user::view(loading);
        EXPECT_EQ(show(view.className), "NoxaVelt");
        EXPECT_EQ(show(view.text), "NoxaVELT");
        EXPECT_TRUE(view.style & WS_CLIPCHILDREN);
        EXPECT_TRUE(view.shown);
        EXPECT_FALSE(view.enabled) << "disabled behind its modal dialog";
        EXPECT_EQ(user::view(dialogWindow).owner, loading);
        EXPECT_EQ(user::front(), dialogWindow);
        std::vector<HWND> programWindows; // the soft-key bars aside
        for (HWND window : user::windows()) {
            if (user::view(window).className != u"menu_worker") {
                programWindows.push_back(window);
            }
        }
        // Comparing whole vectors fixes the order as well as the contents: the dialog comes first,
        // its owner after it, and no third window of the program exists.
        EXPECT_EQ(programWindows, (std::vector<HWND>{dialogWindow, loading}));

        auto painting = user::painting(loading);
        EXPECT_EQ(painting.background, GetStockObject(WHITE_BRUSH));
        // An ASSERT, because the next lines index the first item.
        ASSERT_EQ(painting.items.size(), 1u);
        EXPECT_EQ(show(painting.items[0].text), "Chargement de NoxaVELT");
        EXPECT_EQ(painting.items[0].format, 0x25u);
        EXPECT_TRUE(mutexHeld());

        // IDOK with a notification code is not the "OK" soft key.
        PostMessageW(loading, WM_COMMAND, MAKEWPARAM(IDOK, 1), 0);
    });
    // The message was posted at the end of the previous step, so its effect can be seen only in a
    // later one. The loading window must have survived it.
    program.step([] { EXPECT_TRUE(IsWindow(loadingWindow())); });
    program.quit();
    EXPECT_EQ(program.run(), 0);
    // The window was there during the steps, so null here shows that the program's end also took
    // its loading window down.
    EXPECT_EQ(loadingWindow(), nullptr);
}

// Each case takes one resource out of a fresh image and runs the whole program on it. The outcome
// is the same each time, exit code 0, no window and no time passed, but `registered` tells how far
// the start-up came. Only the missing title stops it before the window class and the mutex.
TEST(StartUp, MissingResourcesEndTheProgramQuietly) {
    struct Case {
        const char* what;
        std::function<void(ResourceImage&)> remove;
        bool registered; // the start-up got as far as the window class
    } cases[] = {
        {"title", [](ResourceImage& r) { r.dropString(IDS_TITLE); }, false},
        {"loading text", [](ResourceImage& r) { r.dropString(IDS_LOADING); }, true},
        {"loading menu bar", [](ResourceImage& r) { r.drop(10, IDR_LOADING_BAR); }, true},
        {"dialog template", [](ResourceImage& r) { r.drop(5, IDD_SETTINGS); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Program program;
        program.device.makeFolder(storageFolder);
        // Something recognisable to find again: the last check of the round compares the file with
        // this text, so a start-up that rewrote the record on its way out would show.
        program.device.writeFile(storageFile, "11000/22:30");
        ResourceImage image;
        c.remove(image);
        HMODULE module = image.open();
        // Device time is the measure of waiting, since an attempt to get past another copy costs
        // 500 ms of it. An unchanged clock means that no such wait took place.
        int64_t start = program.device.nowMs();
        EXPECT_EQ(program.run(module), 0);
        EXPECT_EQ(program.device.nowMs(), start) << "nothing was waited for";
        EXPECT_EQ(classRegistered(module), c.registered);
        // The mutex goes with the class: both are absent when the title is missing and both are
        // present in the other three cases, still held after run() has returned.
        EXPECT_EQ(mutexHeld(), c.registered);
        EXPECT_TRUE(user::windows().empty());
        EXPECT_EQ(program.device.readFile(storageFile), "11000/22:30");
    }
}

TEST(StartUp, WithoutItsMenuBarTheDialogShowsOnlyTheClock) {
    Program program;
    program.device.makeFolder(storageFolder);
    // The digits are all 1 and the time is an unusual one, so a dialog that had read the record
    // would give itself away in the boxes, the lists or the variables checked below.
    program.device.writeFile(storageFile, "11111/23:55");
    ResourceImage image;
    image.drop(10, IDR_SETTINGS_BAR);
    HMODULE module = image.open();
    // Taken before the first step, so that a read at any point of the dialog's opening counts as a
    // difference in the last step.
    uint64_t reads = host::stats().fileReads;
    program.step([] {
        EXPECT_TRUE(user::entries(IDC_HOUR_LIST).empty());
        EXPECT_TRUE(user::entries(IDC_MINUTE_LIST).empty());
        EXPECT_EQ(show(user::text(IDC_STATE)), "");
        EXPECT_FALSE(user::checked(IDC_EVERY_DAY));
        EXPECT_FALSE(user::checked(IDC_SKIP_WEEKEND));
        EXPECT_FALSE(user::checked(IDC_PLAY_SOUND));
        EXPECT_TRUE(user::softKeys().empty());
        EXPECT_FALSE(user::pressLeftSoftKey());
    });
    program.step([] {});
    program.step([&] {
        // The parts are not padded with zeros: one second past 22:28 shows as "1", not "01". The
        // clock runs although the rest of the dialog was left empty.
        EXPECT_EQ(show(user::text(IDC_CLOCK)), "22 : 28 : 1");
        EXPECT_EQ(active, 0);
        EXPECT_EQ(twelveHour, 0);
        EXPECT_EQ(host::stats().fileReads, reads) << "the file was not read";
        // With no soft keys there is no menu to pick "Quit" from, so its command is posted
        // straight to the dialog.
        PostMessageW(dialogWindow, WM_COMMAND, IDM_QUIT, 0);
    });
    EXPECT_EQ(program.run(module), 0);
}

TEST(StartUp, ACopyHoldingTheNameWithoutAWindowIsWaitedForFiveTimes) {
    Program program;
    program.device.makeFolder(storageFolder);
    // Only the name is taken and no window is opened, so the newcomer can neither create the mutex
    // anew nor find a window to bring forward.
    HANDLE other = CreateMutexW(NULL, FALSE, u"NoxaVelt");
    ASSERT_NE(other, nullptr);
    int64_t start = program.device.nowMs();
    EXPECT_EQ(program.run(), 0);
    EXPECT_EQ(program.device.nowMs() - start, 2500) << "five attempts, 500 ms apart";
    // The start-up gives up before it registers its class. The probe then registers that class
    // itself, so this question can be asked only once in this test.
    EXPECT_FALSE(classRegistered(host::programInstance()));
    EXPECT_TRUE(user::windows().empty());

    // Starts at a value that is neither 0 nor 1, so the 0 expected below must have been written by
    // the call, even though the call fails.
    int found = 7;
    start = program.device.nowMs();
    EXPECT_EQ(ensureSingleInstance(u"NoxaVelt", u"NoxaVELT", &found), E_FAIL);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(program.device.nowMs() - start, 2500);
    // Kept open until here because both the program's run and the direct call need the name to be
    // taken throughout.
    CloseHandle(other);
}

TEST(StartUp, ACopyThatEndsBetweenAttemptsLeavesTheNameToTheNewcomer) {
    host::testing::Device device;
    HANDLE other = CreateMutexW(NULL, FALSE, u"NoxaVelt");
    // The attempts at 0, 500 and 1000 ms still find the name taken. It is freed at 1200, so the
    // next attempt, at 1500, is the first that can succeed.
    device.after(1200, [other] { CloseHandle(other); });
    int64_t start = device.nowMs();
    int found = 7;
    // S_OK has two meanings, told apart by `found`: 0 means that the caller now owns the name and
    // goes on, 1 that another copy was brought forward and the caller should end. E_FAIL means
    // neither came about in five attempts.
    EXPECT_EQ(ensureSingleInstance(u"NoxaVelt", u"NoxaVELT", &found), S_OK);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(device.nowMs() - start, 1500) << "the fourth attempt creates the name anew";
    // The other handle is closed by now, so the name can be held only through the one that
    // ensureSingleInstance created and kept.
    EXPECT_TRUE(mutexHeld());
}

// The waits come in steps of 500 ms, so a window is noticed at the first multiple of 500 after it
// appears: 300 gives 500, and 1700 gives 2000. A window that is there from the start costs no
// time, and one with the wrong title uses up all five waits, 2500 ms.
TEST(StartUp, AnotherCopysWindowIsBroughtToTheFront) {
    struct Case {
        const char16_t* title;
        int64_t appearsAfter; // ms
        HRESULT status;
        int found;
        int64_t waited;
    } cases[] = {
        {u"NoxaVELT", 0, S_OK, 1, 0},
        {u"NoxaVELT", 300, S_OK, 1, 500},   // seen at the second look of the first attempt
        {u"NoxaVELT", 1700, S_OK, 1, 2000}, // the fourth attempt
        {u"Autre", 0, E_FAIL, 0, 2500},     // same class, other title: not a copy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.title) + " after " + std::to_string(c.appearsAfter));
        host::testing::Device device;
        HANDLE other = CreateMutexW(NULL, FALSE, u"NoxaVelt");
        // Must succeed in every round, so a class left over from the round before would fail the
        // test here.
        ASSERT_NE(registerProgramClass(host::programInstance()), 0);
        // The handle is shared because the window may be created later, from a device timer that
        // fires while ensureSingleInstance is waiting. The lambda fills it in and the check after
        // the call reads it.
        auto window = std::make_shared<HWND>(nullptr);
        auto open = [window, title = c.title] {
            *window = CreateWindowExW(0, u"NoxaVelt", title, WS_CLIPCHILDREN, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL,
                                      host::programInstance(), NULL);
            ShowWindow(*window, SW_SHOW);
        };
        if (c.appearsAfter == 0) {
            // Opened before the call, so that the very first look finds it.
            open();
        } else {
            device.after(c.appearsAfter, open);
        }
        int64_t start = device.nowMs();
        int found = 7;
        EXPECT_EQ(ensureSingleInstance(u"NoxaVelt", u"NoxaVELT", &found), c.status);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(device.nowMs() - start, c.waited);
        if (c.found) {
            EXPECT_EQ(user::foreground(), *window);
        }
        CloseHandle(other);
    }
}

TEST(StartUp, TheSecondStartBringsTheFirstForwardAndEnds) {
    Program program;
    program.device.makeFolder(storageFolder);
    HANDLE other = CreateMutexW(NULL, FALSE, u"NoxaVelt");
    // Stands in for the first copy: the mutex, the class and a window with the right title are all
    // that a newcomer can see of it.
    ASSERT_NE(registerProgramClass(host::programInstance()), 0);
    HWND first =
        CreateWindowExW(0, u"NoxaVelt", u"NoxaVELT", WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, host::programInstance(), NULL);
    int64_t start = program.device.nowMs();
    EXPECT_EQ(program.run(), 0);
    EXPECT_EQ(program.device.nowMs(), start);
    EXPECT_EQ(user::foreground(), first);
    EXPECT_EQ(user::windows(), std::vector<HWND>{first}) << "the newcomer opened nothing";
    auto journal = program.device.journal();
    // One line in the whole journal: bringing the window forward is the only thing the second
    // start did that the device records. The line is indexed next, hence the ASSERT.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_TRUE(journal[0].ends_with(" SetForegroundWindow class=NoxaVelt title=\"NoxaVELT\" "
                                     "program=NoxaVeltUI with-owned"))
        << journal[0]; // the windows it owns come forward with it
    CloseHandle(other);
}

TEST(StartUp, TheLanguagePicksTheResourceModule) {
    struct Case {
        const char* language;
        bool englishBuilt; // english.dll where the loader looks
        const char16_t* inactive;
        std::vector<std::u16string> softKeys;
        std::vector<std::u16string> menu;
    } cases[] = {
        {"0x040C",
         true,
         u"Désactivé",
         {u"Des/Activer", u"Menu"},
         {u"A Propos", u"Format 24/12", u"Quitter"}},
        {"0x080C", true, u"Disarmed", {u"On/Off", u"Menu"}, {u"About", u"Format 24/12", u"Quit"}},
        {"0x0409", true, u"Disarmed", {u"On/Off", u"Menu"}, {u"About", u"Format 24/12", u"Quit"}},
        {"0x0409",
         false,
         u"Désactivé",
         {u"Des/Activer", u"Menu"},
         {u"A Propos", u"Format 24/12", u"Quitter"}}, // no satellite: the program's own texts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.englishBuilt ? "" : " without english.dll"));
        Program program("2026-12-21T22:28:00", c.language);
        if (!c.englishBuilt) {
            // Modules are now looked for in the device's root, where there is no english.dll, so
            // the choice has to fall back on the program's own texts.
            host::setModuleFolder(program.device.root());
        }
        program.device.makeFolder(storageFolder);
        program.step([&] {
            EXPECT_EQ(show(user::text(IDC_STATE)), show(c.inactive));
            EXPECT_EQ(user::softKeys(), c.softKeys);
            // Opens the menu. Its entries are read in the next step, once the program has had the
            // chance to handle the key.
            EXPECT_TRUE(user::pressRightSoftKey());
        });
        program.step([&] {
            EXPECT_EQ(user::menuEntries(), c.menu);
            // The last entry is the quitting one in both languages, so picking it lets the run
            // below come to its end with 0.
            EXPECT_TRUE(user::pickMenu(c.menu.back()));
        });
        EXPECT_EQ(program.run(), 0);
        // The program's own module must be in use exactly when the French text is expected.
        // Wrapping the text in a string makes this a comparison of characters and not of pointers.
        EXPECT_EQ(resourceModule == host::programInstance(),
                  std::u16string(c.inactive) == u"Désactivé");
    }
}

TEST(StartUp, SelectResourceModule) {
    Program program;
    HINSTANCE self = host::programInstance();
    setenv("POCKETPC_UILANG", "0x040C", 1);
    EXPECT_EQ(selectResourceModule(self), self);
    // The language is read at each call, so changing the variable is enough to change the answer
    // within one process.
    setenv("POCKETPC_UILANG", "0x080C", 1); // French (Belgium) is not French (France)
    HMODULE english = selectResourceModule(self);
    EXPECT_NE(english, self);
    EXPECT_EQ(show(loadString(english, IDS_ACTIVE)), "Armed");
    // The language stays 0x080C and only the folder changes, so getting `self` back is due to the
    // satellite that cannot be found, not to the language.
    host::setModuleFolder(program.device.root());
    EXPECT_EQ(selectResourceModule(self), self);
}

} // namespace
} // namespace ui
