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
    }
    return -1;
}

HANDLE openRecord(LPCWSTR path, DWORD disposition) {
    for (int attempt = 1;; ++attempt) {
        HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                                  disposition, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
            attempt == SHARED_OPEN_TRIES) {
            return file;
        }
        Sleep(SHARED_OPEN_PAUSE_MS);
    }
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

ScheduleRecord readSchedule(int configIndex) {
    ScheduleRecord record;
    memset(&record, 0, sizeof record);
    if (configIndex < 0 || configIndex > 2) {
        return record;
    }
    char bytes[RECORD_BUFFER_BYTES];
    memset(bytes, 0, sizeof bytes);
    DWORD count = 0;
    HANDLE file = openRecord(interfaceConfigPaths[configIndex], OPEN_ALWAYS);
    if (file != INVALID_HANDLE_VALUE) {
        ReadFile(file, bytes, RECORD_MAX_BYTES, &count, NULL);
        CloseHandle(file);
    }
    if (count < RECORD_MIN_BYTES) {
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

void writeSchedule(int configIndex, int32_t hour, int32_t minute, int32_t active, int32_t everyDay,
                   int32_t skipWeekend, int32_t twelveHour, int32_t playSound) {
    if (configIndex < 0 || configIndex > 2) {
        return;
    }
    HANDLE file = openRecord(interfaceConfigPaths[configIndex], CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    char bytes[RECORD_BUFFER_BYTES];
    memset(bytes, 0, sizeof bytes);
    // One byte less than the zeroed buffer: the last byte stays the terminator.
    _snprintf(bytes, sizeof bytes - 1, "%i%i%i%i%i/%i:%i", (int)active, (int)everyDay,
              (int)skipWeekend, (int)playSound, (int)twelveHour, (int)hour, (int)minute);
    DWORD written = 0;
    WriteFile(file, bytes, (DWORD)strlen(bytes), &written, NULL);
    CloseHandle(file);
}
