// settings.h - the settings dialog: its procedure, what it shows and the user's commands.
#pragma once

#include "platform.h"

#define STATE_TEXT_CHARS 10    // "Activé" / "Désactivé" and their terminator
#define ABOUT_TEXT_CHARS 200   // the about box's body
#define ABOUT_CAPTION_CHARS 50 // the about box's caption
#define NOT_SAVED_TEXT_CHARS 100   // the message of a change that could not be saved
#define NOT_SAVED_CAPTION_CHARS 20 // and its caption, the title

// Interface-wide state, zero at start, on the program's one thread.
extern int active;        // 1 while the schedule is armed, as the interface believes it stands
extern int twelveHour;    // 1 while the hour list and the clock show 12-hour texts
extern HWND dialogWindow; // the settings dialog, recorded by its procedure
extern WCHAR activeText[STATE_TEXT_CHARS];   // the state field's text when armed
extern WCHAR inactiveText[STATE_TEXT_CHARS]; // and when disarmed
extern HMODULE resourceModule;               // the module every resource is loaded from

INT_PTR CALLBACK settingsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Gives `window` the soft-key bar `barId` from resourceModule; nonzero on success.
BOOL createSoftKeys(HWND window, UINT barId);

// Puts a decoded record into the dialog's controls (playSound before twelveHour, as in the file).
void fillSettings(HWND window, int32_t hour, int32_t minute, int32_t isActive, int32_t everyDay,
                  int32_t skipWeekend, int32_t playSound, int32_t inTwelveHour);
// Add the 24 hour labels or the 12 minute labels to an emptied list, in list order.
void fillHourList(HWND list, int inTwelveHour);
void fillMinuteList(HWND list);

// The one-second clock: shows the local time in the dialog's clock field.
void CALLBACK clockTick(HWND window, UINT message, UINT_PTR identifier, DWORD time);

// "Des/Activer": arms or disarms the schedule with the time and options shown. When the file
// cannot be written, the state shown is the file's and the user is told.
void toggleSchedule(HWND window);
// An edit while armed disarms the schedule in the file, dropping its time and options there;
// a failed write is shown and told as by toggleSchedule.
void deactivateOnEdit(HWND window);
// "Format 24/12": relabels the hour list, keeping both selections; writes nothing.
void switchTimeFormat(HWND window);
// "A Propos": the about box, owned by the dialog.
void showAbout(HWND window);
