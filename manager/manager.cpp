// manager.cpp - NoxaVeltMgr: checks the schedule once a minute and switches the device off.
#include "manager.h"

#include "config.h"

#define MINUTE_MS 60000
#define VK_POWER_OFF 0x81 // VK_F18: the key event the device switches off on

int ConfigIndex = 0;
int soundWanted = 0;
int fired = 0;

int checkDue() {
    SYSTEMTIME now;
    memset(&now, 0, sizeof now);
    GetLocalTime(&now);

    // No file at start: look again at every tick, and keep the store once one is found.
    if (ConfigIndex < 0) {
        ConfigIndex = locateConfig(managerConfigPaths, MANAGER_PROBE_SHARE);
        if (ConfigIndex < 0) {
            return 0;
        }
    }

    char record[RECORD_BUFFER_BYTES];
    memset(record, 0, sizeof record);
    DWORD count = 0;
    HANDLE file = openRecord(managerConfigPaths[ConfigIndex], OPEN_ALWAYS);
    ReadFile(file, record, RECORD_MAX_BYTES, &count, NULL);

    int due = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    if (count < RECORD_MIN_BYTES || record[0] == '0') {
        // An empty, short or unreadable record is no schedule; '0' is a disarmed one.
    } else if (record[1] == '1' && record[2] == '1' &&
               (now.wDayOfWeek == 0 || now.wDayOfWeek == 6)) {
        // Daily with weekends skipped, and this is Saturday or Sunday.
    } else {
        soundWanted = record[3] == '1' ? 1 : 0;
        parseTimeField(record + 6, &hour, &minute);
        if (hour == now.wHour && minute == now.wMinute) {
            if (record[1] == '0') {
                // One-shot: disarm in place before the stop, keeping every other byte.
                record[0] = '0';
                DWORD written = 0;
                SetFilePointer(file, 0, NULL, FILE_BEGIN);
                WriteFile(file, record, (DWORD)strlen(record), &written, NULL);
            }
            due = 1;
        }
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return due;
}

void alignToMinute() {
    SYSTEMTIME now;
    memset(&now, 0, sizeof now);
    GetLocalTime(&now);
    Sleep(MINUTE_MS - 1000 * now.wSecond);
    SetTimer(NULL, 0, MINUTE_MS, onMinuteTick);
}

void fireStop() {
    if (soundWanted == 1 && ConfigIndex >= 0) {
        PlaySoundW(managerSoundPaths[ConfigIndex], NULL, SND_FILENAME);
    }
    keybd_event(VK_POWER_OFF, 0, KEYEVENTF_SILENT, 0);
}

void CALLBACK onMinuteTick(HWND window, UINT message, UINT_PTR identifier, DWORD time) {
    (void)window;
    (void)message;
    (void)identifier;
    (void)time;
    if (fired) {
        return;
    }
    if (checkDue() != 1) {
        return;
    }
    fireStop();
    fired = 1;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)showCommand;
    ConfigIndex = locateConfig(managerConfigPaths, MANAGER_PROBE_SHARE);
    alignToMinute();
    MSG msg;
    memset(&msg, 0, sizeof msg);
    while (GetMessageW(&msg, NULL, 0, 0) != 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return (int)msg.wParam;
}
