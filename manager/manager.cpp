// manager.cpp - NoxaVeltMgr: checks the schedule once a minute and switches the device off.
#include "manager.h"

#include "config.h"

#define MINUTE_MS 60000
#define VK_POWER_OFF 0x81 // VK_F18: the key event the device switches off on

int soundWanted = 0;
int fired = 0;

int recordDue(const char record[RECORD_BUFFER_BYTES], int count, const SYSTEMTIME* now) {
    if (count < RECORD_MIN_BYTES || count > RECORD_MAX_BYTES || record[0] == '0') {
        return 0; // a missing, unreadable, empty or short record is no schedule; '0' is disarmed
    }
    if (record[1] == '1' && record[2] == '1' && (now->wDayOfWeek == 0 || now->wDayOfWeek == 6)) {
        return 0; // daily with weekends skipped, and this is Saturday or Sunday
    }
    soundWanted = record[3] == '1' ? 1 : 0;
    int32_t hour = 0;
    int32_t minute = 0;
    parseTimeField(record + 6, &hour, &minute);
    return hour == now->wHour && minute == now->wMinute ? 1 : 0;
}

// Disarms the one-shot record `seen` (as checkDue read it) in the file at `path`: byte 0
// becomes '0', every other byte stays. When the file no longer holds that record, the
// interface has just replaced it and its record stands. FALSE when it could not be written.
static BOOL disarmOneShot(LPCWSTR path, const char seen[RECORD_BUFFER_BYTES]) {
    HANDLE file = openRecord(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    char record[RECORD_BUFFER_BYTES];
    memset(record, 0, sizeof record);
    DWORD count = 0;
    BOOL done = ReadFile(file, record, RECORD_MAX_BYTES, &count, NULL);
    if (done && memcmp(record, seen, RECORD_BUFFER_BYTES) == 0) {
        // One byte in place: the record is never seen half written.
        DWORD written = 0;
        done = SetFilePointer(file, 0, NULL, FILE_BEGIN) == 0 &&
               WriteFile(file, "0", 1, &written, NULL) && written == 1;
    }
    if (!CloseHandle(file)) {
        done = FALSE;
    }
    return done;
}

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

    // The check only reads: a record the manager cannot write (read-only, or held by the
    // interface) still fires.
    char record[RECORD_BUFFER_BYTES];
    int count = readRecord(managerConfigPaths[ConfigIndex], record);
    if (!recordDue(record, count, &now)) {
        return 0;
    }
    // One-shot: disarm it in the file before the stop. The stop happens whether or not the
    // write-back could be made; a failure, which leaves the record armed for the next manager,
    // is told to a debugger only: the manager has no window (docs/failures.md).
    if (record[1] == '0' && !disarmOneShot(managerConfigPaths[ConfigIndex], record)) {
        OutputDebugStringW(TEXT("NoxaVeltMgr: the one-shot schedule could not be disarmed\r\n"));
    }
    return 1;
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
