// dialog_test.cpp - the settings dialog as a person uses it: what it shows, edits, arming, menus.
#include "program.h"
#include "../immutable.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ui {
namespace {

// The French text of the message box for a failed save. The tests expect it both when no store has
// a folder to write to and when the record itself refuses the write.
const char* const notSavedFr = "Le réglage n'a pas pu être enregistré.";

// The dialog as expectShown reads it from the controls. The hour and minute are list positions,
// not times: the minute list has twelve entries five minutes apart, so 21:35 is hour 21, minute 7.
struct Shown {
    // 1 expects labels such as "12 AM", 0 labels such as "0". The form changes the labels alone:
    // position 22 is 22:00 in both.
    int twelveHour; // labels of the hour list
    int hour;       // selections, -1: none
    int minute;
    const char16_t* state;
    bool everyDay, skipWeekend, playSound;
};

// Compares the dialog with the expected controls. It must run inside a step, while the dialog is
// up, since it reads live controls.
void expectShown(const Shown& s) {
    auto hours = user::entries(IDC_HOUR_LIST);
    // An ASSERT, because the lines below index the list up to 13. On a wrong size it leaves this
    // function, but the calling step carries on.
    ASSERT_EQ(hours.size(), 24u);
    EXPECT_EQ(hours[0], s.twelveHour ? u"12 AM" : u"0");
    // Position 13 is the first label that shows the afternoon wrap: 13 becomes "1 PM" in the
    // 12-hour form.
    EXPECT_EQ(hours[13], s.twelveHour ? u"1 PM" : u"13");
    EXPECT_EQ(user::entries(IDC_MINUTE_LIST).size(), 12u);
    EXPECT_EQ(user::selection(IDC_HOUR_LIST), s.hour);
    EXPECT_EQ(user::selection(IDC_MINUTE_LIST), s.minute);
    EXPECT_EQ(show(user::text(IDC_STATE)), show(s.state));
    EXPECT_EQ(user::checked(IDC_EVERY_DAY), s.everyDay);
    EXPECT_EQ(user::checked(IDC_SKIP_WEEKEND), s.skipWeekend);
    EXPECT_EQ(user::checked(IDC_PLAY_SOUND), s.playSound);
}

// The five characters before the slash are, in order: armed, every day, skip weekend, play sound,
// 12-hour form; then come hour and minute. "11011/21:35" is armed, daily, without the weekend
// option, with sound, in 12-hour form, at hour 21 and minute position 35 / 5 = 7. A first
// character other than '0' counts as armed, as the "x0000" case shows. A minute between two
// entries rounds down: 59 / 5 gives 11.
TEST(SettingsDialog, OpensOnTheStoredRecord) {
    struct Case {
        const char* record; // nullptr: no file on any store
        Shown shown;
        // Expected values of the program's own variables, checked beside the controls because the
        // state text and the labels are derived views that could disagree with them.
        int active, twelveHour;
    } cases[] = {
        {"11011/21:35", {1, 21, 7, activeFr, true, false, true}, 1, 1},
        {"10100/6:0", {0, 6, 0, activeFr, false, false, false}, 1, 0}, // weekend needs daily
        {"01100/6:0", {0, 6, 0, inactiveFr, true, true, false}, 0, 0},
        {"00000/12:7", {0, 12, 1, inactiveFr, false, false, false}, 0, 0}, // 7 shows as 5
        {"00000/12:59", {0, 12, 11, inactiveFr, false, false, false}, 0, 0},
        {"00000/24:30", {0, -1, 6, inactiveFr, false, false, false}, 0, 0}, // no such hour
        {"11111/0:0", {1, 0, 0, activeFr, true, true, true}, 1, 1},
        {"11100/7:5\n", {0, 7, 1, activeFr, true, true, false}, 1, 0},
        {"x0000/23:55", {0, 23, 11, activeFr, false, false, false}, 1, 0},
        {"", {0, 0, 0, inactiveFr, false, false, false}, 0, 0},     // empty: no schedule
        {"1111", {0, 0, 0, inactiveFr, false, false, false}, 0, 0}, // short: none either
        {nullptr, {0, 0, 0, inactiveFr, false, false, false}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record ? '"' + std::string(c.record) + '"' : std::string("no file"));
        Program program;
        program.device.makeFolder(storageFolder);
        // The test is on the pointer, so the "" case does create an empty file, and only nullptr
        // leaves the folder without one.
        if (c.record) {
            program.device.writeFile(storageFile, c.record);
        }
        program.step([&] {
            expectShown(c.shown);
            EXPECT_EQ(active, c.active);
            EXPECT_EQ(twelveHour, c.twelveHour);
        });
        program.quit();
        EXPECT_EQ(program.run(), 0);
        if (c.record) {
            EXPECT_EQ(program.device.readFile(storageFile), c.record); // opening writes nothing
        } else {
            // Starting without a record must not create one; the file first appears when something
            // is saved.
            EXPECT_FALSE(program.device.exists(storageFile));
        }
    }
}

// Checks the labels at the selected positions, which position numbers alone would not prove: hour
// 21 must read "9 PM" and minute position 7 must read "35".
TEST(SettingsDialog, SelectedEntriesReadAsTheStoredTime) {
    Program program;
    program.device.makeFolder(storageFolder);
    program.device.writeFile(storageFile, "11011/21:35");
    program.step([] {
        EXPECT_EQ(user::entries(IDC_HOUR_LIST)[user::selection(IDC_HOUR_LIST)], u"9 PM");
        EXPECT_EQ(user::entries(IDC_MINUTE_LIST)[user::selection(IDC_MINUTE_LIST)], u"35");
    });
    program.quit();
    EXPECT_EQ(program.run(), 0);
}

// Steps come 0.4 s apart and the clock ticks at each full second, so the third step (1.2 s) sees
// one tick and the sixth (2.4 s) sees two. From 00:00:06 that gives 7 and then 8 seconds. The
// field is empty until the first tick. The last case crosses midnight between the two ticks, and
// both 12-hour cases show hour 0 as 12.
TEST(SettingsDialog, TheClockTicksEverySecondInTheCurrentForm) {
    struct Case {
        const char* record;
        const char* start;
        const char16_t* before; // at 0.4 s, before the first tick
        const char16_t* first;  // at 1.2 s
        const char16_t* second; // at 2.4 s
    } cases[] = {
        {"00001/0:0", "2026-12-21T00:00:06", u"", u"12 : 0 : 7 AM", u"12 : 0 : 8 AM"},
        {"00000/0:0", "2026-12-21T09:05:02", u"", u"9 : 5 : 3", u"9 : 5 : 4"},
        {"00001/0:0", "2026-12-21T23:59:58", u"", u"11 : 59 : 59 PM", u"12 : 0 : 0 AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        Program program(c.start);
        program.device.makeFolder(storageFolder);
        program.device.writeFile(storageFile, c.record);
        program.step([&] { EXPECT_EQ(show(user::text(IDC_CLOCK)), show(c.before)); });
        // An empty step lets 0.4 s pass. Removing one moves the later checks to other times and
        // breaks the expected seconds.
        program.step([] {});
        program.step([&] { EXPECT_EQ(show(user::text(IDC_CLOCK)), show(c.first)); });
        program.step([] {});
        program.step([] {});
        program.step([&] { EXPECT_EQ(show(user::text(IDC_CLOCK)), show(c.second)); });
        program.quit();
        EXPECT_EQ(program.run(), 0);
    }
}

// Ends the program through the menu itself, so there is no quit() before run(); the exit code 0
// comes from picking "Quitter".
TEST(SettingsDialog, SoftKeysAndTheMenu) {
    Program program;
    program.device.makeFolder(storageFolder);
    program.step([] {
        EXPECT_EQ(user::softKeys(), (std::vector<std::u16string>{u"Des/Activer", u"Menu"}));
        EXPECT_FALSE(user::menuOpen());
        EXPECT_TRUE(user::pressRightSoftKey());
    });
    program.step([] {
        // The menu is read one step after the key press, once the program has had time to open it.
        EXPECT_EQ(user::menuEntries(),
                  (std::vector<std::u16string>{u"A Propos", u"Format 24/12", u"Quitter"}));
        EXPECT_TRUE(user::pickMenu(u"Quitter"));
    });
    EXPECT_EQ(program.run(), 0);
    EXPECT_TRUE(user::windows().empty()) << "the dialog and the loading window are gone";
}

// A control's notification, as the control would send it to the dialog.
void notify(int id, int code) {
    // Posted, not sent: the dialog handles it only after the current step returns, so its effect
    // has to be checked in a later step. The low word of wParam carries the control and the high
    // word the code. The control itself is not touched, so a check box keeps its tick.
    PostMessageW(dialogWindow, WM_COMMAND, MAKEWPARAM(id, code),
                 (LPARAM)GetDlgItem(dialogWindow, id));
}

// Which notifications count as an edit: codes 0 and 1 from a check box, code 1 alone from the two
// lists, and none of those tried from the clock, the state field or the hour's spin buttons.
TEST(SettingsDialog, AnArmedScheduleIsDisarmedByTheEditNotifications) {
    struct Case {
        int control;
        int code;
        bool disarms;
    } cases[] = {
        {IDC_EVERY_DAY, 0, true},    {IDC_EVERY_DAY, 1, true},    {IDC_EVERY_DAY, 5, false},
        {IDC_SKIP_WEEKEND, 0, true}, {IDC_SKIP_WEEKEND, 1, true}, {IDC_SKIP_WEEKEND, 2, false},
        {IDC_PLAY_SOUND, 0, true},   {IDC_PLAY_SOUND, 1, true},   {IDC_PLAY_SOUND, 6, false},
        {IDC_HOUR_LIST, 1, true},    {IDC_HOUR_LIST, 0, false},   {IDC_HOUR_LIST, 2, false},
        {IDC_MINUTE_LIST, 1, true},  {IDC_MINUTE_LIST, 0, false}, {IDC_MINUTE_LIST, 4, false},
        {IDC_CLOCK, 1, false},       {IDC_STATE, 0, false},       {IDC_HOUR_SPIN, 1, false},
    };
    // Each case runs in both hour forms because the form flag is the one setting that survives a
    // disarm by an edit.
    for (int twelve = 0; twelve < 2; ++twelve) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.control) + " code " + std::to_string(c.code) +
                         (twelve ? " 12-hour" : " 24-hour"));
            const char* record = twelve ? "11011/22:30" : "11010/22:30";
            Program program;
            program.device.makeFolder(storageFolder);
            program.device.writeFile(storageFile, record);
            program.step([&] { notify(c.control, c.code); });
            program.step([&] {
                EXPECT_EQ(show(user::text(IDC_STATE)), show(c.disarms ? inactiveFr : activeFr));
                EXPECT_EQ(active, c.disarms ? 0 : 1);
                // A disarm by an edit writes a blank schedule, "00000/0:0", or "00001/0:0" in the
                // 12-hour form, while the controls go on showing 22:30. Without a disarm the
                // record stays byte for byte as it was.
                EXPECT_EQ(program.device.readFile(storageFile),
                          c.disarms ? (twelve ? "00001/0:0" : "00000/0:0") : record);
                // The controls keep what they showed.
                EXPECT_EQ(user::selection(IDC_HOUR_LIST), 22);
                EXPECT_EQ(user::selection(IDC_MINUTE_LIST), 6);
                EXPECT_TRUE(user::checked(IDC_PLAY_SOUND));
            });
            program.quit();
            EXPECT_EQ(program.run(), 0);
        }
    }
}

// The two ways to disarm differ in what they write. An edit while armed blanks the record except
// for the hour form; the toggle clears the first flag alone and keeps the time and options. Arming
// takes everything from the controls, so the edited values reach the file only then. Each step
// checks the effect of the previous step's action before making its own.
TEST(SettingsDialog, EditsByHandDisarmAndTheToggleArmsWithWhatIsShown) {
    Program program;
    program.device.makeFolder(storageFolder);
    program.device.writeFile(storageFile, "11111/22:30");
    auto file = [&] { return program.device.readFile(storageFile); };
    auto state = [] { return show(user::text(IDC_STATE)); };
    // Position 8 is minute 8 * 5 = 40, which the next arming writes as "22:40".
    program.step([] { EXPECT_TRUE(user::pick(IDC_MINUTE_LIST, 8)); });
    program.step([&] {
        EXPECT_EQ(state(), show(inactiveFr));
        EXPECT_EQ(file(), "00001/0:0");
        // The edit blanked the file, yet the controls keep the hour and options, which is what
        // lets the next press arm with them.
        expectShown({1, 22, 8, inactiveFr, true, true, true});
        EXPECT_TRUE(user::pressLeftSoftKey());
    });
    program.step([&] {
        EXPECT_EQ(state(), show(activeFr));
        EXPECT_EQ(file(), "11111/22:40");
        EXPECT_TRUE(user::tap(IDC_PLAY_SOUND));
    });
    program.step([&] {
        EXPECT_FALSE(user::checked(IDC_PLAY_SOUND));
        EXPECT_EQ(state(), show(inactiveFr));
        EXPECT_EQ(file(), "00001/0:0");
        EXPECT_TRUE(user::pressLeftSoftKey());
    });
    program.step([&] {
        // The fourth flag is now 0: the tap on the sound box disarmed the schedule, and arming
        // again stored the box as it stands.
        EXPECT_EQ(file(), "11101/22:40");
        EXPECT_TRUE(user::spinUp(IDC_HOUR_SPIN));
    });
    program.step([&] {
        // Only a change is required, not its direction; the next lines pick hour 23 outright so
        // that the rest does not depend on where the spin went.
        EXPECT_NE(user::selection(IDC_HOUR_LIST), 22);
        EXPECT_EQ(state(), show(inactiveFr));
        EXPECT_EQ(file(), "00001/0:0");
        EXPECT_TRUE(user::pick(IDC_HOUR_LIST, 23));
        EXPECT_TRUE(user::pressLeftSoftKey());
    });
    program.step([&] {
        EXPECT_EQ(file(), "11101/23:40");
        EXPECT_TRUE(user::tap(IDC_EVERY_DAY));
    });
    program.step([&] {
        EXPECT_FALSE(user::checked(IDC_EVERY_DAY));
        // Unticking the daily option took the weekend option with it, so the next arming writes
        // "10001", with both flags 0.
        EXPECT_FALSE(user::checked(IDC_SKIP_WEEKEND));
        EXPECT_EQ(file(), "00001/0:0");
        EXPECT_TRUE(user::pressLeftSoftKey());
    });
    program.step([&] {
        EXPECT_EQ(file(), "10001/23:40");
        EXPECT_TRUE(user::pressLeftSoftKey()); // disarm: the time and options stay in the file
    });
    program.step([&] {
        EXPECT_EQ(state(), show(inactiveFr));
        EXPECT_EQ(file(), "00001/23:40");
        // These three edits are the counterpart of the ones above: the same kinds of action, but
        // with nothing armed, so the record must keep "00001/23:40".
        EXPECT_TRUE(user::pick(IDC_HOUR_LIST, 5)); // disarmed: edits write nothing
        EXPECT_TRUE(user::tap(IDC_PLAY_SOUND));
        EXPECT_TRUE(user::spinDown(IDC_MINUTE_SPIN));
    });
    program.step([&] {
        EXPECT_EQ(file(), "00001/23:40");
        EXPECT_EQ(state(), show(inactiveFr));
        EXPECT_EQ(user::selection(IDC_HOUR_LIST), 5);
    });
    program.quit();
    EXPECT_EQ(program.run(), 0);
}

// Walks the two boxes through their combinations: the weekend option needs the daily one, loses
// its tick when that goes, and does not get it back when the daily option is ticked again. The
// file starts disarmed, so the taps write nothing until the left soft key arms with "11100".
TEST(SettingsDialog, WeekendsCanOnlyBeSkippedDaily) {
    Program program;
    program.device.makeFolder(storageFolder);
    program.device.writeFile(storageFile, "01100/22:30");
    auto boxes = [](bool everyDay, bool skipWeekend) {
        EXPECT_EQ(user::checked(IDC_EVERY_DAY), everyDay);
        EXPECT_EQ(user::checked(IDC_SKIP_WEEKEND), skipWeekend);
    };
    program.step([&] {
        boxes(true, true);
        EXPECT_TRUE(user::tap(IDC_EVERY_DAY));
    });
    program.step([&] {
        boxes(false, false); // unticking the daily option clears the weekend option
        EXPECT_TRUE(user::tap(IDC_SKIP_WEEKEND));
    });
    program.step([&] {
        boxes(false, false); // and it cannot be ticked alone
        EXPECT_TRUE(user::tap(IDC_EVERY_DAY));
    });
    program.step([&] {
        boxes(true, false);
        EXPECT_TRUE(user::tap(IDC_SKIP_WEEKEND));
    });
    program.step([&] {
        boxes(true, true);
        EXPECT_TRUE(user::tap(IDC_SKIP_WEEKEND));
    });
    program.step([&] {
        boxes(true, false);
        EXPECT_TRUE(user::tap(IDC_SKIP_WEEKEND));
    });
    program.step([&] {
        boxes(true, true);
        EXPECT_TRUE(user::pressLeftSoftKey());
    });
    program.step([&] {
        EXPECT_EQ(program.device.readFile(storageFile), "11100/22:30");
        // The message is posted without a tap, so the daily box stays ticked. The dialog still
        // clears the weekend box, but the record keeps its weekend flag because nothing was saved.
        notify(IDC_EVERY_DAY, 7); // no disarm for this code, but the coupling all the same
    });
    program.step([&] {
        boxes(true, false);
        EXPECT_EQ(program.device.readFile(storageFile), "11100/22:30");
        EXPECT_EQ(active, 1);
    });
    program.quit();
    EXPECT_EQ(program.run(), 0);
}

// Two programs in turn. The first starts with an hour the list lacks, so arming is refused until
// an hour is picked. The second starts armed on a time that neither list has, and must still let
// itself be disarmed.
TEST(SettingsDialog, ArmingNeedsAChosenTimeDisarmingKeepsWhatIsShown) {
    Program program;
    program.device.makeFolder(storageFolder);
    program.device.writeFile(storageFile, "00000/24:30");
    auto file = [&] { return program.device.readFile(storageFile); };
    program.step([] { EXPECT_TRUE(user::pressLeftSoftKey()); });
    program.step([&] {
        EXPECT_EQ(file(), "00000/24:30"); // no hour selected: nothing armed, nothing written
        EXPECT_EQ(show(user::text(IDC_STATE)), show(inactiveFr));
        EXPECT_EQ(active, 0);
        EXPECT_TRUE(user::pick(IDC_HOUR_LIST, 0));
    });
    program.step([] { EXPECT_TRUE(user::pressLeftSoftKey()); });
    program.step([&] {
        // Hour position 0 is a valid choice, midnight, and must not be taken for "none", which is
        // -1. The minute comes from the stored 30, still selected at position 6.
        EXPECT_EQ(file(), "10000/0:30");
        EXPECT_EQ(show(user::text(IDC_STATE)), show(activeFr));
    });
    program.quit();
    EXPECT_EQ(program.run(), 0);

    // Armed on a time the lists cannot show: disarming writes the lists' "no selection".
    Program armed;
    armed.device.makeFolder(storageFolder);
    // Minute 61 would be position 12, one past the last entry, so neither list has a selection.
    armed.device.writeFile(storageFile, "10000/24:61");
    armed.step([] { EXPECT_TRUE(user::pressLeftSoftKey()); });
    armed.step([&] {
        // The values are the lists' -1 turned into a time: the hour is the position itself and the
        // minute is -1 * 5 = -5.
        EXPECT_EQ(armed.device.readFile(storageFile), "00000/-1:-5");
        EXPECT_EQ(show(user::text(IDC_STATE)), show(inactiveFr));
        EXPECT_TRUE(user::pressLeftSoftKey());
    });
    armed.step([&] {
        // The second press tried to arm with no hour selected, so the record and the armed state
        // stay as they were.
        EXPECT_EQ(armed.device.readFile(storageFile), "00000/-1:-5");
        EXPECT_EQ(active, 0);
    });
    armed.quit();
    EXPECT_EQ(armed.run(), 0);
}

// Choosing a store has two stages: a store that already has a record wins, and only without one is
// the first store with a folder taken, in the order \Storage, IPSM, card. In the case where a card
// record appears after the start, \Storage has a folder and would win by order, yet the write goes
// to the card.
TEST(SettingsDialog, WithoutAFileTheFirstWriteGoesToTheFirstStoreWithAFolder) {
    struct Case {
        std::vector<const char*> folders;
        const char* appears; // a file that another program puts there after the start
        const char* file;    // where the schedule lands; nullptr: nowhere
        int index;
    } cases[] = {
        {{ipsmFolder, cardFolder}, nullptr, ipsmFile, 1},
        {{cardFolder}, nullptr, cardFile, 2},
        {{storageFolder, cardFolder}, nullptr, storageFile, 0},
        {{storageFolder, cardFolder}, cardFile, cardFile, 2}, // no second record on \Storage
        {{}, nullptr, nullptr, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file ? c.file : "no folder") + (c.appears ? " appearing" : ""));
        Program program;
        for (const char* folder : c.folders) {
            program.device.makeFolder(folder);
        }
        program.step([&] {
            expectShown({0, 0, 0, inactiveFr, false, false, false});
            // -1 means that no store has been settled on. Starting does not choose one; the first
            // write does, and with no folder at all the value stays -1.
            EXPECT_EQ(ConfigIndex, -1);
            EXPECT_TRUE(user::pick(IDC_HOUR_LIST, 6));
            // The file is put there after the dialog has started and before the press, so the
            // write has to look again for an existing record instead of relying on what the start
            // found.
            if (c.appears) {
                program.device.writeFile(c.appears, "00000/0:0");
            }
        });
        program.step([] { EXPECT_TRUE(user::pressLeftSoftKey()); });
        program.step([&] {
            EXPECT_EQ(ConfigIndex, c.index);
            EXPECT_EQ(show(user::text(IDC_STATE)), show(c.file ? activeFr : inactiveFr));
            for (const char* file : {storageFile, ipsmFile, cardFile}) {
                // Checks all three stores, so that a second copy of the schedule on another store
                // fails the test too.
                bool here = c.file && std::string(file) == c.file;
                EXPECT_EQ(program.device.exists(file), here) << file;
                if (here) {
                    EXPECT_EQ(program.device.readFile(file), "10000/6:0");
                }
            }
            // Nowhere to write: the user is told the schedule was not saved.
            EXPECT_EQ(user::messageBox().shown, c.file == nullptr);
            if (c.file == nullptr) {
                EXPECT_EQ(show(user::messageBox().text), notSavedFr);
                EXPECT_TRUE(user::dismissMessageBox());
            }
        });
        program.step([] { EXPECT_TRUE(user::tap(IDC_PLAY_SOUND)); });
        program.step([&] {
            if (c.file) {
                // The tap edits an armed schedule, so it writes the blank record, and to the store
                // chosen by the first write.
                EXPECT_EQ(program.device.readFile(c.file), "00000/0:0"); // the same store again
            }
        });
        program.quit();
        EXPECT_EQ(program.run(), 0);
    }
}

// Another program holding a record open for writing, as the manager's write-back does: a child
// process that opens it and keeps it until told to let go.
class Holder {
  public:
    // Returns only once the child has reported on its open, so the file is already held when the
    // program under test starts. The record must exist beforehand, since the child opens it with
    // OPEN_EXISTING.
    explicit Holder(const std::u16string& path) {
        int held[2], release[2];
        EXPECT_EQ(::pipe(held), 0);
        EXPECT_EQ(::pipe(release), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Sharing reads alone refuses any other open that asks to write. A reader is refused
            // as well unless it shares writing, because this handle has write access.
            HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
            char byte = file != INVALID_HANDLE_VALUE ? 'h' : 'x';
            (void)!::write(held[1], &byte, 1);
            (void)!::read(release[0], &byte, 1);
            // Reached when the parent's byte arrives. The child then leaves with _exit, so that
            // the test program's exit handlers and buffered output, copied by the fork, do not run
            // a second time.
            CloseHandle(file);
            ::_exit(0);
        }
        ::close(held[1]);
        ::close(release[0]);
        char byte = 0;
        // Blocks until the child has tried its open. The parent has closed its own write end, so a
        // child that died early gives an end of file, a result of 0, and not a hang.
        EXPECT_EQ(::read(held[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'h') << "the holder has the file";
        ::close(held[0]);
        release_ = release[1];
    }
    // Returns after the child has exited, so the caller can count on the file being free. Clearing
    // pid_ makes a second call do nothing, which lets the destructor follow an explicit call; a
    // failed fork, -1, is skipped too.
    void letGo() {
        if (pid_ > 0) {
            (void)!::write(release_, "g", 1);
            ::close(release_);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = 0;
        }
    }
    ~Holder() { letGo(); }

  private:
    pid_t pid_ = 0;
    int release_ = -1;
};

std::u16string wide(const char* path) {
    return host::widen(path);
}

// The manager has the record open for writing while the interface starts: the interface finds
// that store, shows the record, and its "Des/Activer" rewrites that record and no other.
TEST(SettingsDialog, AStoreHeldAtTheStartIsTheOneShownAndWritten) {
    struct Case {
        const char* file;
        int index;
    } cases[] = {{storageFile, 0}, {ipsmFile, 1}, {cardFile, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Program program;
        for (const char* folder : {storageFolder, ipsmFolder, cardFolder}) {
            program.device.makeFolder(folder);
        }
        program.device.writeFile(c.file, "01010/22:30");
        Holder holder(wide(c.file));
        program.step([] {}); // the dialog's read waits out its tries
        program.step([&] {
            EXPECT_EQ(ConfigIndex, c.index);
            expectShown({0, 22, 6, inactiveFr, true, false, true});
            // Let go before the press: letGo() waits for the child to exit, so the write that
            // follows meets no other open.
            holder.letGo();
            EXPECT_TRUE(user::pressLeftSoftKey());
        });
        program.step([&] {
            EXPECT_FALSE(user::messageBox().shown);
            EXPECT_EQ(show(user::text(IDC_STATE)), show(activeFr));
            for (const char* file : {storageFile, ipsmFile, cardFile}) {
                EXPECT_EQ(program.device.exists(file), file == c.file) << file;
            }
            // Only the first flag differs from the "01010/22:30" the test wrote, which shows that
            // the time and options were really read from the held record.
            EXPECT_EQ(program.device.readFile(c.file), "11010/22:30");
        });
        program.quit();
        EXPECT_EQ(program.run(), 0);
    }
}

// A record the interface cannot write, read-only or held by another program for longer than
// its tries: the dialog shows what it holds; a change is not saved, the state field keeps
// showing the file's state and the user is told.
TEST(SettingsDialog, ARecordItCannotWriteIsShownAndChangesAreToldNotSaved) {
    enum Kept { ReadOnly, Immutable, Held }; // Held: by another program
    struct Case {
        const char* language;
        Kept kept;
        const char16_t* active;
        const char* notSaved;
    } cases[] = {
        {"0x040C", ReadOnly, activeFr, notSavedFr},
        {"0x040C", Held, activeFr, notSavedFr},
        {"0x0409", ReadOnly, u"Armed", "The setting could not be saved."},
        {"0x0409", Immutable, u"Armed", "The setting could not be saved."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.kept == ReadOnly ? " read-only" : c.kept == Held ? " held" : " immutable"));
        Program program("2026-12-21T22:28:00", c.language);
        program.device.makeFolder(storageFolder);
        program.device.writeFile(storageFile, "11010/21:35");
        std::string file = program.device.hostPath(storageFile);
        std::unique_ptr<Holder> holder;
        if (c.kept == ReadOnly) {
            ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
        } else if (c.kept == Immutable) {
            // Mode bits alone do not stop root on the host, while the immutable attribute does.
            // Where it cannot be set, the case is skipped, not failed.
            if (!setImmutable(file, true)) {
                continue; // a file system or user without the attribute
            }
        } else {
            holder = std::make_unique<Holder>(wide(storageFile));
        }
        // The box must belong to the dialog, and it is dismissed here because the next action
        // needs the dialog within reach again.
        auto toldNotSaved = [&] {
            auto box = user::messageBox();
            EXPECT_TRUE(box.shown);
            EXPECT_EQ(show(box.text), c.notSaved);
            EXPECT_EQ(show(box.caption), "NoxaVELT");
            EXPECT_EQ(box.owner, dialogWindow);
            EXPECT_TRUE(user::dismissMessageBox());
        };
        program.step([] {});
        program.step([&] {
            expectShown({0, 21, 7, c.active, true, false, true});
            EXPECT_TRUE(user::pressLeftSoftKey()); // disarm
        });
        // Two empty steps give a write against a held file time to use up its tries before the
        // message is looked for.
        program.step([] {});
        program.step([] {});
        program.step([&] {
            toldNotSaved();
            EXPECT_EQ(show(user::text(IDC_STATE)), show(c.active)); // the file is still armed
            EXPECT_EQ(active, 1);
        });
        program.step([] { EXPECT_TRUE(user::pick(IDC_MINUTE_LIST, 2)); }); // an edit disarms
        program.step([] {});
        program.step([] {});
        program.step([&] {
            toldNotSaved();
            EXPECT_EQ(show(user::text(IDC_STATE)), show(c.active));
            EXPECT_EQ(active, 1);
            EXPECT_EQ(program.device.readFile(storageFile), "11010/21:35");
            // Only the held case has a holder. The record is released here, and the check after
            // run() then shows that no late write slipped in once it was free.
            if (holder) {
                holder->letGo();
            }
        });
        program.step([] {});
        // The menu entry is found by its text, so the label has to match the program's language.
        program.quit(std::string(c.language) == "0x040C" ? u"Quitter" : u"Quit");
        EXPECT_EQ(program.run(), 0);
        EXPECT_EQ(program.device.readFile(storageFile), "11010/21:35");
        // An immutable file cannot be deleted either, so the attribute has to come off before the
        // device's files can be removed.
        if (c.kept == Immutable) {
            setImmutable(file, false);
        }
    }
}

// Switches the form three times, 24 to 12 to 24 to 12 hours. A switch relabels the list and the
// clock at once but writes nothing, so the record keeps its last flag 0 until the schedule is next
// saved.
TEST(SettingsDialog, TheFormatSwitchRelabelsAndKeepsTheSchedule) {
    Program program;
    program.device.makeFolder(storageFolder);
    program.device.writeFile(storageFile, "11000/22:30");
    program.step([] { EXPECT_TRUE(user::pressRightSoftKey()); });
    program.step([] { EXPECT_TRUE(user::pickMenu(u"Format 24/12")); });
    program.step([&] {
        expectShown({1, 22, 6, activeFr, true, false, false});
        EXPECT_EQ(user::entries(IDC_HOUR_LIST)[22], u"10 PM");
        EXPECT_EQ(twelveHour, 1);
        EXPECT_EQ(active, 1);
        EXPECT_EQ(program.device.readFile(storageFile), "11000/22:30");
        EXPECT_EQ(show(user::text(IDC_CLOCK)), "10 : 28 : 1 PM"); // the tick after the switch
        EXPECT_TRUE(user::pressRightSoftKey());
    });
    program.step([] { EXPECT_TRUE(user::pickMenu(u"Format 24/12")); });
    program.step([] {
        expectShown({0, 22, 6, activeFr, true, false, false});
        EXPECT_TRUE(user::pressRightSoftKey());
    });
    program.step([] { EXPECT_TRUE(user::pickMenu(u"Format 24/12")); });
    // A disarm, used here as the next write: the first flag goes to 0 and the last becomes 1,
    // giving "01001/22:30".
    program.step([] { EXPECT_TRUE(user::pressLeftSoftKey()); });
    program.step([&] {
        // The mode reaches the file with the next write.
        EXPECT_EQ(program.device.readFile(storageFile), "01001/22:30");
    });
    program.quit();
    EXPECT_EQ(program.run(), 0);
}

TEST(SettingsDialog, TheAboutBoxLeavesTheClockRunning) {
    Program program;
    program.device.makeFolder(storageFolder);
    // Shared between two steps: one stores the clock's text, a later one compares with it. Each
    // lambda holds its own reference to the string.
    auto clock = std::make_shared<std::u16string>();
    program.step([] { EXPECT_TRUE(user::pressRightSoftKey()); });
    program.step([] { EXPECT_TRUE(user::pickMenu(u"A Propos")); });
    program.step([clock] {
        auto box = user::messageBox();
        EXPECT_TRUE(box.shown);
        EXPECT_EQ(show(box.caption), "A Propos");
        EXPECT_EQ(show(box.text), show(loadString(host::programInstance(), IDS_ABOUT_TEXT)));
        EXPECT_FALSE(box.text.empty());
        EXPECT_EQ(box.owner, dialogWindow);
        EXPECT_FALSE(user::pressLeftSoftKey()); // the dialog is out of reach behind the box
        *clock = user::text(IDC_CLOCK);
    });
    // With steps 0.4 s apart the text is stored at 1.2 s and compared at 2.4 s, so the tick at 2 s
    // falls between them. Without these steps no tick would.
    program.step([] {});
    program.step([] {});
    program.step([clock] {
        EXPECT_NE(user::text(IDC_CLOCK), *clock);
        EXPECT_TRUE(user::dismissMessageBox());
    });
    program.step([] { EXPECT_FALSE(user::messageBox().shown); });
    program.quit();
    EXPECT_EQ(program.run(), 0);
    EXPECT_FALSE(program.device.exists(storageFile)) << "the file was only read";
}

// IDOK and IDCANCEL are the commands that Enter and Escape give a dialog, and commonly close one.
// Here they must leave it open and in front, as must the menu's own command.
TEST(SettingsDialog, OnlyQuitterEndsIt) {
    Program program;
    program.device.makeFolder(storageFolder);
    program.step([] {
        PostMessageW(dialogWindow, WM_COMMAND, IDOK, 0);
        PostMessageW(dialogWindow, WM_COMMAND, IDCANCEL, 0);
        PostMessageW(dialogWindow, WM_COMMAND, IDM_MENU, 0);
    });
    program.step([] {
        EXPECT_TRUE(IsWindow(dialogWindow));
        EXPECT_EQ(user::front(), dialogWindow);
    });
    program.quit();
    EXPECT_EQ(program.run(), 0);
}

} // namespace
} // namespace ui
