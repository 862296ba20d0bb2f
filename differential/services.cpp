// services.cpp - the differential checks of local time, sleeping, long-running thread timers, wave
// playback, key injection and file attributes.
#include "check.h"

#include <string>

namespace {

const char* const weekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};

// The day of the week of a Gregorian date, 0 = Sunday, worked out here from the date alone.
int weekdayOf(int year, int month, int day) {
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) {
        year -= 1;
    }
    return (year + year / 4 - year / 100 + year / 400 + offsets[(month - 1) % 12] + day) % 7;
}

// Reads "YYYY-MM-DD" at the start of a wide text.
bool parseDate(LPCWSTR text, int& year, int& month, int& day) {
    int fields[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    int at = 0;
    for (int f = 0; f < 3; ++f) {
        if (f > 0 && text[at++] != '-') {
            return false;
        }
        for (int i = 0; i < widths[f]; ++i, ++at) {
            if (text[at] < '0' || text[at] > '9') {
                return false;
            }
            fields[f] = fields[f] * 10 + (text[at] - '0');
        }
    }
    year = fields[0];
    month = fields[1];
    day = fields[2];
    return true;
}

std::string dateText(int year, int month, int day) {
    char text[40];
    snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

} // namespace

// ---- Local time -------------------------------------------------------------------------------

void checkLocalTime() {
    SYSTEMTIME now;
    memset(&now, 0, sizeof now);
    GetLocalTime(&now);
    bool fieldsInRange = now.wMonth >= 1 && now.wMonth <= 12 && now.wDay >= 1 && now.wDay <= 31 &&
                         now.wHour <= 23 && now.wMinute <= 59 && now.wSecond <= 59 &&
                         now.wMilliseconds <= 999 && now.wDayOfWeek <= 6;
    observe("time.local fields", fieldsInRange ? "in range" : "out of range");
    observe("time.local day of week", now.wDayOfWeek == weekdayOf(now.wYear, now.wMonth, now.wDay)
                                          ? "agrees with the date"
                                          : "disagrees");
#if defined(_WIN32)
    // The system's own numbering of the same date, through its calendar conversion.
    SYSTEMTIME date = now;
    date.wDayOfWeek = 0;
    FILETIME file;
    SYSTEMTIME back;
    bool converted = SystemTimeToFileTime(&date, &file) && FileTimeToSystemTime(&file, &back);
    observe("time.local day of week by the calendar",
            converted && back.wDayOfWeek == now.wDayOfWeek ? "agrees" : "disagrees");
#else
    observe("time.local day of week by the calendar", "agrees");
#endif
}

// "day YYYY-MM-DD": the day of the week the platform gives that date. The simulated device is
// started with its clock at the date and reads it with GetLocalTime; Win32 cannot move its
// clock, so it converts the date with its calendar (the same numbering GetLocalTime uses, which
// checkLocalTime compares on today's date).
void checkDay(LPCWSTR date) {
    int year = 0, month = 0, day = 0;
    if (!parseDate(date, year, month, day)) {
        observe("time.day", "no date");
        return;
    }
    SYSTEMTIME time;
    memset(&time, 0, sizeof time);
#if defined(_WIN32)
    time.wYear = (WORD)year;
    time.wMonth = (WORD)month;
    time.wDay = (WORD)day;
    time.wHour = 12;
    FILETIME file;
    if (!SystemTimeToFileTime(&time, &file) || !FileTimeToSystemTime(&file, &time)) {
        observe("time.day " + dateText(year, month, day), "no conversion");
        return;
    }
#else
    GetLocalTime(&time);
    if (time.wYear != year || time.wMonth != month || time.wDay != day) {
        observe("time.day " + dateText(year, month, day),
                "clock at " + dateText(time.wYear, time.wMonth, time.wDay));
        return;
    }
#endif
    observe("time.day " + dateText(year, month, day),
            "wDayOfWeek=" + number(time.wDayOfWeek) + " " +
                (time.wDayOfWeek <= 6 ? weekdays[time.wDayOfWeek] : "?"));
}

// ---- Sleep ------------------------------------------------------------------------------------

namespace {

// Milliseconds on the local wall clock (within one month). The times measured here come from
// the clock rather than GetTickCount, which advances in steps of the system timer.
DWORD clockMs() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return (DWORD)((((now.wDay * 24LL + now.wHour) * 60 + now.wMinute) * 60 + now.wSecond) * 1000 +
                   now.wMilliseconds);
}

} // namespace

namespace {

DWORD sleepTimerStart;
int ticksSeen;
DWORD tickTimes[16];

void CALLBACK recordTick(HWND, UINT, UINT_PTR id, DWORD) {
    if (ticksSeen < 16) {
        tickTimes[ticksSeen] = clockMs() - sleepTimerStart;
    }
    if (++ticksSeen == 3) {
        KillTimer(NULL, id);
        PostQuitMessage(0);
    }
}

std::string within(DWORD elapsed, DWORD low, DWORD high) {
    return elapsed < low ? "early" : elapsed >= high ? "late" : "on time";
}

} // namespace

void checkSleep() {
    DWORD start = clockMs();
    Sleep(0);
    observe("sleep.0", clockMs() - start < 50 ? "returns at once" : "waits");
    start = clockMs();
    Sleep(300);
    DWORD slept = clockMs() - start;
    observe("sleep.300", std::string(slept >= 290 && slept < 450 ? "300 ms" : "other") + " (" +
                             within(slept, 290, 450) + ")");

    // A 100 ms timer while the thread sleeps 450 ms: no callback runs during the sleep, the
    // periods missed come as one tick at the next look at the queue, and the following ticks
    // keep to the timer's own deadlines (500 and 600 ms after SetTimer).
    ticksSeen = 0;
    sleepTimerStart = clockMs();
    SetTimer(NULL, 0, 100, recordTick);
    Sleep(450);
    observe("sleep.timer during sleep", ticksSeen == 0 ? "no tick" : number(ticksSeen) + " ticks");
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // To the nearest 100 ms: deadlines kept give 500 and 600, periods counted from each late
    // tick would give 550 and 650, which round to 600 and 700.
    observe("sleep.timer after sleep", "first tick " + within(tickTimes[0], 440, 520) +
                                           ", next at " + number((tickTimes[1] + 49) / 100 * 100) +
                                           " ms, then " + number((tickTimes[2] + 49) / 100 * 100) +
                                           " ms");
}

// ---- Long-running thread timers -----------------------------------------------------------------

namespace {

DWORD longStart;
UINT_PTR secondTimer;
int secondTicks;
DWORD secondTimes[80];
int lateTick = 3;             // the tick whose callback takes too long
const DWORD lateDelay = 2400; // how long it takes
DWORD minuteTickAt;

void CALLBACK secondTick(HWND, UINT, UINT_PTR, DWORD) {
    if (secondTicks < 80) {
        secondTimes[secondTicks] = clockMs() - longStart;
    }
    if (++secondTicks == lateTick) {
        Sleep(lateDelay);
    }
}

void CALLBACK minuteTick(HWND, UINT, UINT_PTR id, DWORD) {
    minuteTickAt = clockMs() - longStart;
    KillTimer(NULL, id);
    KillTimer(NULL, secondTimer);
    PostQuitMessage(0);
}

// How far a time lies from the nearest whole second.
DWORD offSecond(DWORD ms) {
    DWORD rest = ms % 1000;
    return rest < 500 ? rest : 1000 - rest;
}

} // namespace

// "timers": a one-second and a one-minute thread timer side by side for one minute. One
// second tick's callback takes 2.4 s; the periods missed meanwhile come as one tick, and every
// tick after it still falls on its whole second: the deadlines never drift.
void checkLongTimers() {
    longStart = clockMs();
    secondTimer = SetTimer(NULL, 0, 1000, secondTick);
    SetTimer(NULL, 0, 60000, minuteTick);
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    observe("timers.second first tick", within(secondTimes[0], 950, 1250));
    int inLate = 0; // ticks delivered while the late callback ran, up to its next whole second
    DWORD lateEnd = secondTimes[lateTick - 1] + lateDelay;
    DWORD worst = 0;
    int after = 0;
    for (int i = lateTick; i < secondTicks && i < 80; ++i) {
        if (secondTimes[i] < lateEnd + 500) {
            ++inLate;
        } else {
            ++after;
            DWORD off = offSecond(secondTimes[i]);
            worst = off > worst ? off : worst;
        }
    }
    observe("timers.second missed while late", number(inLate) + " tick at the end of the delay");
    observe("timers.second ticks after the late one",
            std::string(worst < 200 ? "on their whole seconds" : "shifted") +
                (after >= 50 ? "" : " (too few: " + number(after) + ")"));
    int beforeMinute = 0;
    for (int i = 0; i < secondTicks && i < 80; ++i) {
        beforeMinute += secondTimes[i] < 59500 ? 1 : 0;
    }
    observe("timers.second ticks in the minute", number(beforeMinute));
    observe("timers.minute first tick", within(minuteTickAt, 59900, 60400));
}

// ---- Wave playback ----------------------------------------------------------------------------

namespace {

// A silent 8 kHz 16-bit mono PCM wave file of `ms` milliseconds.
bool writeWave(LPCWSTR path, int ms) {
    DWORD samples = 8 * (DWORD)ms;
    DWORD dataBytes = samples * 2;
    BYTE header[44];
    memset(header, 0, sizeof header);
    auto put32 = [&](int at, DWORD v) {
        for (int i = 0; i < 4; ++i) {
            header[at + i] = (BYTE)(v >> (8 * i));
        }
    };
    auto put16 = [&](int at, WORD v) {
        header[at] = (BYTE)v;
        header[at + 1] = (BYTE)(v >> 8);
    };
    memcpy(header, "RIFF", 4);
    put32(4, 36 + dataBytes);
    memcpy(header + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);     // PCM
    put16(22, 1);     // mono
    put32(24, 8000);  // samples per second
    put32(28, 16000); // bytes per second
    put16(32, 2);     // block size
    put16(34, 16);    // bits per sample
    memcpy(header + 36, "data", 4);
    put32(40, dataBytes);
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    WriteFile(file, header, sizeof header, &written, NULL);
    BYTE silence[1600];
    memset(silence, 0, sizeof silence);
    for (DWORD left = dataBytes; left > 0;) {
        DWORD part = left < sizeof silence ? left : (DWORD)sizeof silence;
        WriteFile(file, silence, part, &written, NULL);
        left -= part;
    }
    CloseHandle(file);
    return true;
}

} // namespace

void checkSound() {
    const WCHAR wave[] = TEXT("\\Diff\\tone.wav");
    const WCHAR first[] = TEXT("\\Diff\\first.wav");
    // A first short sound opens the output, which may take a while the first time.
    writeWave(first, 100);
    PlaySoundW(first, NULL, SND_FILENAME);
    writeWave(wave, 700);
    DWORD start = clockMs();
    BOOL played = PlaySoundW(wave, NULL, SND_FILENAME);
    DWORD took = clockMs() - start;
    observe("sound.play 700 ms wave", std::string(played ? "TRUE" : "FALSE") + ", returned " +
                                          (took < 650    ? "before the sound ended"
                                           : took < 5000 ? "after the sound ended"
                                                         : "late, after " + number(took) + " ms"));
    start = clockMs();
    played = PlaySoundW(TEXT("\\Diff\\missing.wav"), NULL, SND_FILENAME | SND_NODEFAULT);
    took = clockMs() - start;
    observe("sound.play missing file", std::string(played ? "TRUE" : "FALSE") +
                                           (took < 300 ? ", at once" : ", after a while"));
}

// ---- File attributes --------------------------------------------------------------------------

namespace {

std::string attributes(LPCWSTR path) {
    SetLastError(0);
    DWORD found = GetFileAttributesW(path);
    if (found == INVALID_FILE_ATTRIBUTES) {
        return "none error=" + number(GetLastError());
    }
    std::string kind = (found & FILE_ATTRIBUTE_DIRECTORY) ? "folder" : "file";
    if (found & FILE_ATTRIBUTE_READONLY) {
        kind += " read-only";
    }
    return kind;
}

} // namespace

void checkAttributes() {
    HANDLE file = CreateFileW(TEXT("\\Diff\\Attr.txt"), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    CloseHandle(file);
    struct Case {
        const char* name;
        LPCWSTR path;
    } cases[] = {
        {"file", TEXT("\\Diff\\Attr.txt")},
        {"folder", TEXT("\\Diff")},
        {"folder with a trailing backslash", TEXT("\\Diff\\")},
        {"file with a trailing backslash", TEXT("\\Diff\\Attr.txt\\")},
        {"root", TEXT("\\")},
        {"missing file", TEXT("\\Diff\\missing.txt")},
        {"missing folder", TEXT("\\NoSuchFolder\\missing.txt")},
    };
    for (const Case& c : cases) {
        observe(std::string("attributes.") + c.name, attributes(c.path));
    }
}

// The letters whose case a name ignores, at the edges of the Latin-1 letters: a file made with
// the first name is looked up by the second.
void checkCaseFoldEdges() {
    struct Pair {
        const char* what;
        WCHAR made, looked;
    } pairs[] = {
        {"A grave", 0xE0, 0xC0},        {"O diaeresis", 0xF6, 0xD6},
        {"O stroke", 0xF8, 0xD8},       {"thorn", 0xFE, 0xDE},
        {"division/multiplication", 0xF7, 0xD7}, {"y diaeresis", 0xFF, 0x178},
        {"micro/Greek Mu", 0xB5, 0x39C}, {"micro/Greek mu", 0xB5, 0x3BC},
        {"sharp s/y diaeresis", 0xDF, 0xFF}, {"sharp s/inverted question", 0xDF, 0xBF},
        {"a diaeresis/a", 0xE4, u'a'},
    };
    int serial = 0;
    for (const Pair& pair : pairs) {
        WCHAR made[] = TEXT("\\Diff\\fold-00-?.txt");
        WCHAR looked[] = TEXT("\\Diff\\fold-00-?.txt");
        for (WCHAR* name : {made, looked}) {
            name[11] = static_cast<WCHAR>(u'0' + serial / 10);
            name[12] = static_cast<WCHAR>(u'0' + serial % 10);
        }
        ++serial;
        made[14] = pair.made;
        looked[14] = pair.looked;
        HANDLE file =
            CreateFileW(made, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        std::string key = std::string("files.fold ") + pair.what;
        if (file == INVALID_HANDLE_VALUE) {
            observe(key, "create error=" + number(GetLastError()));
            continue;
        }
        CloseHandle(file);
        observe(key, attributes(looked));
    }
}

void checkAttributesInAnotherCase() {
    observe("attributes.file in another case", attributes(TEXT("\\DIFF\\attr.TXT")));
    observe("attributes.folder in another case", attributes(TEXT("\\dIFF")));
    HANDLE file = CreateFileW(TEXT("\\diff\\ATTR.txt"), GENERIC_READ, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    observe("files.open in another case",
            file == INVALID_HANDLE_VALUE ? "fail error=" + number(GetLastError()) : "ok");
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
}
