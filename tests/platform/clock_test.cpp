// clock_test.cpp - the device clock, its events and input sources, thread timers, the message loop and the journal.
#include "clocksettings.h"
#include "testing.h"
#include "../wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using host::testing::Device;

TEST(DeviceClock, LocalTimeCarriesTheDayOfWeek) {
    struct Case {
        const char* when;
        WORD dayOfWeek, hour, minute, second;
    } cases[] = {
        {"2026-12-20T00:00:00", 0, 0, 0, 0},   // Sunday
        {"2026-12-21T22:30:05", 1, 22, 30, 5}, // Monday
        {"2026-12-26T23:59:59", 6, 23, 59, 59}, // Saturday
        {"2028-02-29T12:00", 2, 12, 0, 0},     // a leap day, seconds omitted
    };
    for (const auto& c : cases) {
        Device device(c.when);
        SYSTEMTIME st{};
        GetLocalTime(&st);
        EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek) << c.when;
        EXPECT_EQ(st.wHour, c.hour);
        EXPECT_EQ(st.wMinute, c.minute);
        EXPECT_EQ(st.wSecond, c.second);
        EXPECT_EQ(host::formatLocalTime(device.nowMs()).substr(0, 16), std::string(c.when, 16));
    }
}

// Every day of 1970 to 2104 (leap years, 2000 a leap year, 2100 not) through the clock and back:
// the date text read, the clock set to its first and last millisecond, GetLocalTime's date and
// day of the week, the text written again; and the day after the month's last refused.
TEST(DeviceClock, EveryDayOfASpanOfYearsThroughTheClockAndBack) {
    auto monthLength = [](int year, int month) {
        static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        return month == 2 && leap ? 29 : lengths[month - 1];
    };
    Device device("1970-01-01T00:00");
    WORD dayOfWeek = 4; // 1970-01-01 was a Thursday
    for (int year = 1970; year <= 2104; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= monthLength(year, month) + 1; ++day) {
                char text[32];
                std::snprintf(text, sizeof text, "%04d-%02d-%02dT23:59:59.999", year, month, day);
                int64_t ms = 0;
                bool parsed = host::parseLocalTime(text, ms);
                if (day > monthLength(year, month)) {
                    EXPECT_FALSE(parsed) << text;
                    continue;
                }
                ASSERT_TRUE(parsed) << text;
                for (int64_t at : {ms - 86399999, ms}) {
                    host::useVirtualClock(at);
                    SYSTEMTIME st{};
                    GetLocalTime(&st);
                    ASSERT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wDayOfWeek}),
                              std::vector<int>({year, month, day, dayOfWeek}))
                        << text << (at == ms ? "" : " at midnight");
                }
                EXPECT_EQ(host::formatLocalTime(ms), text);
                dayOfWeek = static_cast<WORD>((dayOfWeek + 1) % 7);
            }
        }
    }
}

TEST(DeviceClock, RejectsMalformedTimes) {
    int64_t ms = 0;
    for (const char* bad : {"2026-02-30T10:00", "2026-12-22T24:00", "2026-12-22 10:00",
                            "2026-12-22T10:60", "2026-12-22T10:00:61", "yesterday", ""}) {
        EXPECT_FALSE(host::parseLocalTime(bad, ms)) << bad;
    }
}

TEST(ClockSettings, SpeedsWithinTheLimitsOnly) {
    struct Case {
        const char* text;
        bool good;
        double factor;
    } cases[] = {
        {"1", true, 1},          {"60", true, 60},        {"0.5", true, 0.5},
        {"1e4", true, 1e4},      {"0.001", true, 0.001},  {"10000", true, 10000},
        {"10000.5", false, 0},   {"60000", false, 0},     {"1e6", false, 0},
        {"8e88", false, 0},      {"1e308", false, 0},     {"1e999", false, 0},
        {"inf", false, 0},       {"nan", false, 0},       {"0", false, 0},
        {"0.0009", false, 0},    {"-1", false, 0},        {"+60", false, 0},
        {" 60", false, 0},       {"60 ", false, 0},       {"0x10", false, 0},
        {"1e-400", false, 0},    {"", false, 0},          {".5", false, 0},
        {"5.", false, 0},        {"1e", false, 0},        {"Virtual", false, 0},
    };
    for (const auto& c : cases) {
        host::ClockSpeed speed;
        std::string error;
        EXPECT_EQ(host::parseClockSpeed(c.text, speed, error), c.good) << c.text;
        if (c.good) {
            EXPECT_FALSE(speed.isVirtual);
            EXPECT_DOUBLE_EQ(speed.factor, c.factor) << c.text;
        } else {
            EXPECT_EQ(error.rfind(c.text, 0), 0u) << error; // the message names the text
        }
    }
    host::ClockSpeed speed;
    std::string error;
    EXPECT_TRUE(host::parseClockSpeed("virtual", speed, error));
    EXPECT_TRUE(speed.isVirtual);
    // Every digit of a long number counts; a refused long text is named by its first 64 characters.
    EXPECT_TRUE(host::parseClockSpeed(std::string(300, '0') + "60." + std::string(300, '0') + "1",
                                      speed, error));
    EXPECT_DOUBLE_EQ(speed.factor, 60);
    EXPECT_FALSE(host::parseClockSpeed("6" + std::string(300, '0'), speed, error));
    EXPECT_EQ(error.rfind("6" + std::string(63, '0') + "...: not \"virtual\"", 0), 0u) << error;
}

TEST(ClockSettings, StartTimesAndHostEpochsAreReadExactly) {
    host::ClockStart start;
    std::string error;
    ASSERT_TRUE(host::parseClockStart("2026-12-22T22:29:58@1766442598.123456789", start, error));
    EXPECT_EQ(start.deviceMs, Device::timeOf("2026-12-22T22:29:58"));
    EXPECT_TRUE(start.hasEpoch);
    EXPECT_EQ(start.epochNs, 1766442598123456789);
    ASSERT_TRUE(host::parseClockStart("2026-12-22T22:29", start, error));
    EXPECT_FALSE(start.hasEpoch);
    ASSERT_TRUE(host::parseClockStart("9999-12-31T23:59:59.999@8000000000", start, error));
    EXPECT_EQ(start.epochNs, 8'000'000'000'000'000'000);
    for (const char* bad :
         {"2026-12-22T22:29@", "2026-12-22T22:29@x", "2026-12-22T22:29@-1", "2026-12-22T22:29@1e9",
          "2026-12-22T22:29@8000000001", "2026-12-22T22:29@99999999999", "2026-12-22T22:29@1.",
          "2026-12-22T22:29@1.1234567890", "2026-12-22T22:29@inf", "2026-12-22T22:29@ 1",
          "2026-12-22T22:29@1@2", "@1", "2026-12-22", "1969-12-31T23:59", "2026-+1-22T10:00",
          "2026-12-22T10:00:5", "2026-12-22T10:00:05.5", " 2026-12-22T10:00"}) {
        EXPECT_FALSE(host::parseClockStart(bad, start, error)) << bad;
        EXPECT_EQ(error.rfind(bad, 0), 0u) << error;
    }
}

// The real clock computes from host nanoseconds: no speed within the limits overflows, and the
// clock stops at the end of 9999 instead of running past what SYSTEMTIME holds.
TEST(DeviceClock, RealClockStopsAtTheEndOf9999) {
    Device device;
    host::useRealClock(Device::timeOf("9999-12-31T23:59:59"), int64_t{0}, host::kMaxSpeed);
    EXPECT_EQ(host::formatLocalTime(host::deviceNow()), "9999-12-31T23:59:59.999");
    host::useRealClock(Device::timeOf("1970-01-01T00:00"), host::kMaxEpochSeconds * 1'000'000'000,
                       host::kMinSpeed);
    EXPECT_EQ(host::formatLocalTime(host::deviceNow()), "1970-01-01T00:00:00.000");
}

// A step of the host's wall clock moves the device's local time and no deadline: a timer set
// before the step fires one period after it was set, on GetTickCount's count too, whichever way
// the clock went. At speed 1000 a host second is 1000 device seconds and a device minute 60 host
// milliseconds.
TEST(DeviceClock, AHostClockStepMovesTheLocalTimeAndNoDeadline) {
    const int64_t secondNs = 1'000'000'000;
    for (int64_t step : {secondNs, -secondNs}) {
        SCOPED_TRACE(step > 0 ? "forward" : "back");
        Device device;
        host::useRealClock(Device::timeOf("2026-12-22T10:00:00"),
                           std::chrono::duration<double>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count(),
                           1000);
        DWORD setAt = GetTickCount();
        ASSERT_NE(SetTimer(nullptr, 0, 60000, nullptr), 0u);
        host::stepHostWallClock(step);
        int64_t shown = host::deviceNow() - Device::timeOf("2026-12-22T10:00:00");
        EXPECT_NEAR(static_cast<double>(shown), static_cast<double>(step / 1000), 30000.0);
        EXPECT_LT(GetTickCount() - setAt, 30000u);
        MSG msg{};
        ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
        DWORD took = GetTickCount() - setAt;
        EXPECT_GE(took, 60000u);
        EXPECT_LT(took, 120000u);
        DWORD before = GetTickCount();
        Sleep(30000);
        EXPECT_GE(GetTickCount() - before, 30000u);
        EXPECT_LT(GetTickCount() - before, 90000u);
    }
}

TEST(DeviceClock, SleepMovesTheVirtualClockOnly) {
    Device device("2026-12-22T10:00:00");
    Sleep(90500);
    EXPECT_EQ(host::formatLocalTime(device.nowMs()), "2026-12-22T10:01:30.500");
}

std::vector<int64_t> ticks;
void CALLBACK record(HWND, UINT message, UINT_PTR, DWORD) {
    EXPECT_EQ(message, static_cast<UINT>(WM_TIMER));
    ticks.push_back(host::deviceNow());
    if (ticks.size() == 1) {
        Sleep(20000); // a slow tick (a sound playing) does not shift the later ones
    }
}

int pump() {
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

TEST(ThreadTimers, FireOnePeriodAfterStartThenEveryPeriodWithoutDrift) {
    Device device("2026-12-22T10:00:00");
    ticks.clear();
    int64_t start = device.nowMs();
    SetTimer(nullptr, 0, 60000, record);
    device.quitAt(start + 5 * 60000 + 1, 4);
    EXPECT_EQ(pump(), 4);
    ASSERT_EQ(ticks.size(), 5u);
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i], start + 60000 * static_cast<int64_t>(i + 1));
    }
}

TEST(ThreadTimers, EachTimerGetsItsOwnIdentifier) {
    Device device;
    UINT_PTR a = SetTimer(nullptr, 0, 1000, record);
    UINT_PTR b = SetTimer(nullptr, 0, 1000, record);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
}

// A thread has a bounded table of timers: once full, SetTimer fails until one is killed.
TEST(ThreadTimers, AFullTableRefusesANewTimerUntilOneIsKilled) {
    Device device;
    std::vector<UINT_PTR> ids;
    for (size_t i = 0; i < host::timerLimit; ++i) {
        ids.push_back(SetTimer(nullptr, 0, 1000, record));
        ASSERT_NE(ids.back(), 0u);
    }
    EXPECT_EQ(SetTimer(nullptr, 0, 1000, record), 0u);
    EXPECT_TRUE(KillTimer(nullptr, ids[7]));
    EXPECT_FALSE(KillTimer(nullptr, ids[7]));
    UINT_PTR again = SetTimer(nullptr, 0, 1000, record);
    EXPECT_NE(again, 0u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), again), 0);
    EXPECT_EQ(SetTimer(nullptr, 0, 1000, record), 0u);
}

// The posted messages come out in the order they came, a filter taking the first that matches;
// a full queue refuses a post with ERROR_NOT_ENOUGH_QUOTA and takes posts again once drained.
TEST(MessageLoop, AFullQueueRefusesAPostAndKeepsTheOrder) {
    Device device;
    std::deque<std::pair<UINT, WPARAM>> expected;
    auto post = [&](WPARAM n) {
        UINT message = WM_USER + static_cast<UINT>(n % 3);
        if (!PostMessageW(nullptr, message, n, 0)) {
            return false;
        }
        expected.push_back({message, n});
        return true;
    };
    auto take = [&](UINT low, UINT high) {
        MSG msg{};
        EXPECT_EQ(GetMessageW(&msg, nullptr, low, high), TRUE);
        auto it = std::find_if(expected.begin(), expected.end(), [&](const auto& e) {
            return (low == 0 && high == 0) || (e.first >= low && e.first <= high);
        });
        ASSERT_NE(it, expected.end());
        EXPECT_EQ(std::make_pair(msg.message, msg.wParam), *it);
        expected.erase(it);
    };
    WPARAM n = 0;
    while (n < 2 * host::postedLimit && post(n)) {
        ++n;
    }
    EXPECT_EQ(n, host::postedLimit);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    for (int i = 0; i < 5; ++i) {
        take(0, 0);
    }
    take(WM_USER + 2, WM_USER + 2);
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(post(++n)); // past the end of the ring, to its start
    }
    EXPECT_FALSE(post(++n));
    take(WM_USER + 1, WM_USER + 1);
    while (!expected.empty()) {
        take(0, 0);
    }
    EXPECT_TRUE(post(++n));
    take(0, 0);
}

// The clock keeps what it is handed of a callable until the event has run, the source is
// removed or the device is reset, and no longer; a full table refuses (and lets go of) one more.
TEST(DeviceClock, KeepsEachCallableAsLongAsItsEventOrSource) {
    auto alive = std::make_shared<int>(0);
    {
        Device device("2026-12-22T10:00:00");
        device.after(1000, [alive] {});
        device.after(5000, [alive] {});
        Sleep(2000);
        EXPECT_EQ(alive.use_count(), 2); // the first event ran and was let go
        for (size_t i = 1; i < host::maxScheduled; ++i) {
            ASSERT_TRUE(host::schedule(device.nowMs() + 10000, [alive] {}));
        }
        EXPECT_FALSE(host::schedule(device.nowMs() + 10000, [alive] {}));
        EXPECT_EQ(alive.use_count(), 1 + static_cast<long>(host::maxScheduled));
        for (size_t i = 0; i < host::maxInputSources; ++i) {
            ASSERT_TRUE(host::addInputSource(1000 + static_cast<int>(i), [alive] {}));
        }
        EXPECT_TRUE(host::addInputSource(1000, [alive] {})); // the same descriptor: replaced
        EXPECT_FALSE(host::addInputSource(999, [alive] {}));
        host::removeInputSource(1001);
        EXPECT_EQ(alive.use_count(),
                  static_cast<long>(host::maxScheduled + host::maxInputSources));
    }
    EXPECT_EQ(alive.use_count(), 1); // the reset let go of the rest
}

// A source's callback that removes its own source runs to its end with what it holds.
TEST(DeviceClock, ASourceThatRemovesItselfKeepsItsCallableUntilItReturns) {
    Device device;
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    host::useRealClock(Device::timeOf("2026-12-22T10:00:00"),
                       static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec, 1.0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    std::string seen;
    host::addInputSource(fds[0], [fd = fds[0], text = std::string(200, 'k'), &seen] {
        host::removeInputSource(fd);
        seen = text;
    });
    host::waitUntil(host::deviceNow() + 60000, [&] { return !seen.empty(); });
    EXPECT_EQ(seen, std::string(200, 'k'));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(MessageLoop, PostedMessagesComeFirstAndQuitEndsTheLoop) {
    Device device;
    PostMessageW(nullptr, WM_USER + 1, 7, 8);
    PostQuitMessage(5);
    MSG msg{};
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 5u);
}

TEST(Sound, PlaysSynchronouslyForTheWaveLength) {
    Device device("2026-12-22T22:30:00", "NoxaVeltMgr");
    device.makeFolder("\\IPSM");
    device.writeFile("\\IPSM\\stop.wav", silentWave(2500));
    device.writeFile("\\IPSM\\broken.wav", "RIFF....WAVEjunk");
    EXPECT_TRUE(PlaySoundW(TEXT("\\IPSM\\stop.wav"), nullptr, SND_FILENAME));
    EXPECT_EQ(host::formatLocalTime(device.nowMs()), "2026-12-22T22:30:02.500");
    EXPECT_FALSE(PlaySoundW(TEXT("\\IPSM\\missing.wav"), nullptr, SND_FILENAME));
    EXPECT_FALSE(PlaySoundW(TEXT("\\IPSM\\broken.wav"), nullptr, SND_FILENAME));
    EXPECT_EQ(host::formatLocalTime(device.nowMs()), "2026-12-22T22:30:02.500");
    keybd_event(VK_F18, 0, KEYEVENTF_SILENT, 0);
    auto journal = device.journal();
    ASSERT_EQ(journal.size(), 5u);
    EXPECT_EQ(journal[0], "2026-12-22T22:30:00.000 NoxaVeltMgr PlaySoundW begin \\IPSM\\stop.wav");
    EXPECT_EQ(journal[1], "2026-12-22T22:30:02.500 NoxaVeltMgr PlaySoundW end \\IPSM\\stop.wav");
    EXPECT_EQ(journal[4],
              "2026-12-22T22:30:02.500 NoxaVeltMgr keybd_event vk=0x81 scan=0x00 flags=0x4 extra=0");
}

TEST(DevicePaths, MapUnderTheFileSystemFolderOnly) {
    Device device;
    std::string out;
    EXPECT_TRUE(host::hostPath(TEXT("\\Storage Card\\Program Files\\NoxaVelt\\NoxaVelt.cfg"), out));
    EXPECT_EQ(out, device.root() + "/fs/Storage Card/Program Files/NoxaVelt/NoxaVelt.cfg");
    for (const char16_t* bad : {u"Storage\\a", u"\\..\\journal.log", u"\\IPSM\\..\\..\\x",
                                u"\\IPSM\\a/b", u"\\IPSM\\\\x", u"\\IPSM\\.", u""}) {
        EXPECT_FALSE(host::hostPath(bad, out)) << host::narrow(bad);
    }
}

TEST(RunTime, WideFormattingAndConversion) {
    WCHAR text[32];
    EXPECT_EQ(wsprintfW(text, TEXT("%i : %i : %i PM"), 11, 59, 7), 14);
    EXPECT_EQ(std::u16string(text), u"11 : 59 : 7 PM");
    EXPECT_EQ(std::u16string(_itow(-42, text, 10)), u"-42");
    EXPECT_EQ(std::u16string(_itow(255, text, 16)), u"ff");
    EXPECT_EQ(wcslen(wcscpy(text, TEXT("Désactivé"))), 9u);
}

// The bounded formatting of the handheld's run-time: the terminator is written only when the
// text is shorter than the count; a text that fills the count exactly, or is cut, has none.
TEST(RunTime, BoundedFormattingTerminatesOnlyWhenThereIsRoom) {
    struct Case {
        int value;
        size_t count;
        int result;
        const char* kept; // the buffer afterwards: '0' a terminator, '#' not written
    } cases[] = {
        {12, 6, 5, "12 AM0#"},   // shorter than the count: terminated
        {12, 5, 5, "12 AM##"},   // exactly the count: not terminated
        {123, 5, -1, "123 A##"}, // longer: cut to the count, not terminated
        {123, 0, -1, "#######"}, // no room at all: nothing written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        WCHAR wide[7];
        char narrow[7];
        std::fill(std::begin(wide), std::end(wide), u'#');
        std::fill(std::begin(narrow), std::end(narrow), '#');
        EXPECT_EQ(_snwprintf(wide, c.count, TEXT("%i AM"), c.value), c.result);
        EXPECT_EQ(_snprintf(narrow, c.count, "%i AM", c.value), c.result);
        std::string wideKept, narrowKept;
        for (int i = 0; i < 7; ++i) {
            wideKept += wide[i] ? static_cast<char>(wide[i]) : '0';
            narrowKept += narrow[i] ? narrow[i] : '0';
        }
        EXPECT_EQ(wideKept, c.kept);
        EXPECT_EQ(narrowKept, c.kept);
    }
}

} // namespace
