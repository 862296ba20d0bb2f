// device_test.cpp - the device's power key and its speaker: VK_F18 switches it off, sounds heard through an audio output.
#include "../wav.h"
#include "screen.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

using host::testing::Device;

TEST(DevicePower, TheStopKeySwitchesTheDeviceOffAndAWakeIsCounted) {
    Device device;
    EXPECT_TRUE(host::devicePoweredOn());
    // Another key code first, then the right key but its release: neither may switch the device
    // off.
    keybd_event(0x80, 0, KEYEVENTF_SILENT, 0);
    keybd_event(VK_F18, 0, KEYEVENTF_SILENT | KEYEVENTF_KEYUP, 0);
    EXPECT_TRUE(host::devicePoweredOn()) << "only the key-down of VK_F18 is the power key";
    keybd_event(VK_F18, 0, KEYEVENTF_SILENT, 0);
    EXPECT_FALSE(host::devicePoweredOn());
    // A second press while the device is off. The wake count is still 0 afterwards, so the key
    // does not work as a toggle.
    keybd_event(VK_F18, 0, KEYEVENTF_SILENT, 0);
    EXPECT_EQ(host::deviceWakeCount(), 0u);
    host::wakeDevice();
    host::wakeDevice(); // already on: not a second wake
    EXPECT_TRUE(host::devicePoweredOn());
    EXPECT_EQ(host::deviceWakeCount(), 1u);
    keybd_event(VK_F18, 0, KEYEVENTF_SILENT, 0);
    EXPECT_FALSE(host::devicePoweredOn());
    host::wakeDevice();
    EXPECT_EQ(host::deviceWakeCount(), 2u);
    auto journal = device.journal();
    ASSERT_EQ(journal.size(), 7u);
    EXPECT_NE(journal[4].find("test power on"), std::string::npos) << journal[4];
    EXPECT_NE(journal[5].find("keybd_event vk=0x81 scan=0x00 flags=0x4"), std::string::npos);
}

// The host's audio output here is ALSA's null device, which takes samples at the sound's pace.
TEST(DeviceSpeaker, SoundsAreHeardOnlyWhenTheDeviceClockKeepsTheHostsPace) {
    std::string config = "/tmp/pocketpc-alsa-null.conf";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // ALSA is pointed at it.
    std::ofstream(config) << "pcm.!default { type null }\n";
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);

    Device device("2026-12-22T22:30:00", "NoxaVeltMgr");
    device.makeFolder("\\IPSM");
    device.writeFile("\\IPSM\\stop.wav", silentWave(300));
    const char16_t* sound = u"\\IPSM\\stop.wav";

    // The virtual clock of in-process tests: timed, never heard.
    EXPECT_TRUE(PlaySoundW(sound, nullptr, SND_FILENAME));
    EXPECT_EQ(host::framesHeard(), 0u);
    EXPECT_EQ(device.nowMs(), Device::timeOf("2026-12-22T22:30:00.300"));

    for (double speed : {60.0, 1.0}) {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        // Ties the given device time to the present host time; from there device time runs `speed`
        // times as fast.
        host::useRealClock(Device::timeOf("2026-12-22T22:31:00"),
                           std::chrono::duration<double>(now).count(), speed);
        int64_t begin = host::deviceNow();
        EXPECT_TRUE(PlaySoundW(sound, nullptr, SND_FILENAME));
        EXPECT_GE(host::deviceNow() - begin, 300) << "synchronous, speed " << speed;
        // At speed 1 the whole sound goes to the output: 2400 frames for 300 ms, or 8000 a second.
        // At 60 it is timed only, so nothing is heard.
        EXPECT_EQ(host::framesHeard(), speed == 1 ? 2400u : 0u) << "speed " << speed;
    }
    auto journal = device.journal();
    // Three plays, one on the virtual clock and two on the real one, each with a begin and an end:
    // even lines begin, odd lines end.
    ASSERT_EQ(journal.size(), 6u);
    for (size_t i = 0; i < journal.size(); ++i) {
        EXPECT_NE(journal[i].find(i % 2 ? "NoxaVeltMgr PlaySoundW end \\IPSM\\stop.wav"
                                        : "NoxaVeltMgr PlaySoundW begin \\IPSM\\stop.wav"),
                  std::string::npos)
            << journal[i];
    }
    ::unsetenv("ALSA_CONFIG_PATH");
}

} // namespace
