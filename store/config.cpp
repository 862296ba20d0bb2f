// config.cpp - the schedule record both programs share: its codec, its three places and the probe.
#include "config.h"

const WCHAR interfaceConfigPaths[3][CONFIG_PATH_CHARS] = {
    TEXT("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg"),
    TEXT("\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg"),
    TEXT("\\Storage Card\\Program Files\\NoxaVelt\\NoxaVelt.cfg"),
};

const WCHAR managerConfigPaths[3][CONFIG_PATH_CHARS] = {
    TEXT("\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg"),
    TEXT("\\Storage Card\\Program Files\\NoxaVelt\\NoxaVelt.cfg"),
    TEXT("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg"),
};

const WCHAR managerSoundPaths[3][CONFIG_PATH_CHARS] = {
    TEXT("\\IPSM\\Program Files\\NoxaVelt\\stop.wav"),
    TEXT("\\Storage Card\\Program Files\\NoxaVelt\\stop.wav"),
    TEXT("\\Storage\\Program Files\\NoxaVelt\\stop.wav"),
};

int ConfigIndex = 0;

// Two programs touch the file at the same instant only by chance, and each holds it for one short
// access: an open refused for sharing is tried again a few times with a short pause between.
#define SHARED_OPEN_TRIES 5
#define SHARED_OPEN_PAUSE_MS 100

int locateConfig(const WCHAR table[3][CONFIG_PATH_CHARS], DWORD probeShare) {
    for (int index = 0; index < 3; ++index) {
        HANDLE file = CreateFileW(table[index], GENERIC_READ, probeShare, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return index;
        }
        // Refused because the other program has the file open: the file is there. Going on to
        // the next store would let this program write a second record there.
        if (GetLastError() == ERROR_SHARING_VIOLATION) {
            return index;
        }
    }
    return -1;
}

// 1 when the folder that holds the file `path` names exists.
static int folderOfFileExists(LPCWSTR path) {
    WCHAR folder[CONFIG_PATH_CHARS];
    memcpy(folder, path, sizeof folder);
    folder[CONFIG_PATH_CHARS - 1] = 0;
    WCHAR* lastSeparator = NULL;
    for (WCHAR* p = folder; *p; ++p) {
        if (*p == TEXT('\\')) {
            lastSeparator = p;
        }
    }
    if (lastSeparator == NULL) {
        return 0;
    }
    *lastSeparator = 0;
    DWORD attributes = GetFileAttributesW(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int locateWriteStore(const WCHAR table[3][CONFIG_PATH_CHARS], DWORD probeShare) {
    int found = locateConfig(table, probeShare);
    for (int index = 0; found < 0 && index < 3; ++index) {
        if (folderOfFileExists(table[index])) {
            found = index;
        }
    }
    return found;
}

HANDLE openRecord(LPCWSTR path, DWORD access, DWORD share, DWORD disposition) {
    for (int attempt = 1;; ++attempt) {
        HANDLE file = CreateFileW(path, access, share, NULL, disposition, FILE_ATTRIBUTE_NORMAL,
                                  NULL);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
            attempt == SHARED_OPEN_TRIES) {
            return file;
        }
        Sleep(SHARED_OPEN_PAUSE_MS);
    }
}

int readRecord(LPCWSTR path, char bytes[RECORD_BUFFER_BYTES]) {
    memset(bytes, 0, RECORD_BUFFER_BYTES);
    // Sharing only reading keeps out a writer while the bytes are read.
    HANDLE file = openRecord(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
        // Still held for writing: read what it holds, sharing the holder's write access. A
        // writer puts the whole record in with one write, so the bytes are one record.
        file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    }
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    DWORD count = 0;
    BOOL read = ReadFile(file, bytes, RECORD_MAX_BYTES, &count, NULL);
    CloseHandle(file);
    if (!read || count > RECORD_MAX_BYTES) {
        memset(bytes, 0, RECORD_BUFFER_BYTES);
        return -1;
    }
    return (int)count;
}

void parseTimeField(const char* field, int32_t* hour, int32_t* minute) {
    char hourText[TIME_TEXT_BYTES];
    char minuteText[TIME_TEXT_BYTES];
    memset(hourText, 0, sizeof hourText);
    memset(minuteText, 0, sizeof minuteText);
    size_t hourLength = 0;
    size_t minuteLength = 0;
    int inMinute = 0;
    for (const char* p = field; *p; ++p) {
        if (!inMinute && *p == ':') {
            inMinute = 1;
        } else if (!inMinute) {
            if (hourLength < TIME_TEXT_BYTES - 1) {
                hourText[hourLength++] = *p;
            }
        } else if (minuteLength < TIME_TEXT_BYTES - 1) {
            minuteText[minuteLength++] = *p;
        }
    }
    *hour = atoi(hourText);
    *minute = atoi(minuteText);
}

ScheduleRecord decodeRecord(const char bytes[RECORD_BUFFER_BYTES], int count) {
    ScheduleRecord record;
    memset(&record, 0, sizeof record);
    if (count < RECORD_MIN_BYTES || count > RECORD_MAX_BYTES) {
        return record; // no schedule
    }
    record.active = bytes[0] != '0';
    record.everyDay = bytes[1] != '0';
    record.skipWeekend = bytes[2] != '0';
    record.playSound = bytes[3] != '0';
    record.twelveHour = bytes[4] != '0';
    parseTimeField(bytes + 6, &record.hour, &record.minute);
    return record;
}

ScheduleRecord readSchedule(int configIndex) {
    char bytes[RECORD_BUFFER_BYTES];
    memset(bytes, 0, sizeof bytes);
    int count = -1;
    if (configIndex >= 0 && configIndex <= 2) {
        count = readRecord(interfaceConfigPaths[configIndex], bytes);
    }
    return decodeRecord(bytes, count);
}

// The record is replaced in place, so that a writer ended at any moment leaves the old record or
// the new one. The open does not truncate (CREATE_ALWAYS would empty the file until the write
// came); one write puts the new record at offset 0 followed by NULs up to 11 bytes, which every
// reader (at most 11 bytes into a zeroed buffer) takes as the record's end; only then is the
// file cut to the record's length. The cut is not part of the save: the padded file reads the
// same, so its result is not tested.
BOOL writeSchedule(int configIndex, int32_t hour, int32_t minute, int32_t active,
                   int32_t everyDay, int32_t skipWeekend, int32_t twelveHour, int32_t playSound) {
    if (configIndex < 0 || configIndex > 2) {
        return FALSE;
    }
    char bytes[RECORD_BUFFER_BYTES];
    memset(bytes, 0, sizeof bytes);
    // One byte less than the zeroed buffer: the last byte stays the terminator.
    _snprintf(bytes, sizeof bytes - 1, "%i%i%i%i%i/%i:%i", (int)active, (int)everyDay,
              (int)skipWeekend, (int)playSound, (int)twelveHour, (int)hour, (int)minute);
    DWORD length = (DWORD)strlen(bytes);
    HANDLE file = openRecord(interfaceConfigPaths[configIndex], GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    DWORD written = 0;
    BOOL saved = WriteFile(file, bytes, RECORD_MAX_BYTES, &written, NULL) &&
                 written == RECORD_MAX_BYTES;
    if (saved && SetFilePointer(file, (LONG)length, NULL, FILE_BEGIN) == length) {
        SetEndOfFile(file);
    }
    if (!CloseHandle(file)) {
        saved = FALSE;
    }
    return saved;
}
