// names_test.cpp - the manager finds its record and plays its sound whatever the case their names have on the store.
#include "config.h"
#include "manager.h"
#include "testing.h"
#include "../wav.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ManagerNames, ARecordAndASoundNamedInAnotherCaseAreFoundAndPlayed) {
    host::testing::Device device{"2026-12-21T07:03:20", "NoxaVeltMgr"};
    device.makeFolder("\\IPSM\\PROGRAM FILES\\noxavelt");
    device.writeFile("\\IPSM\\PROGRAM FILES\\noxavelt\\NOXAVELT.CFG", "10010/7:5");
    device.writeFile("\\IPSM\\PROGRAM FILES\\noxavelt\\STOP.WAV", silentWave(2500));
    ConfigIndex = -1;
    soundWanted = 0;
    fired = 0;
    device.quitAt("2026-12-21T07:10:00", 3);
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, SW_SHOW), 3);
    std::vector<std::string> events;
    for (const auto& line : device.journal()) {
        events.push_back(line.substr(line.find(' ') + 1));
    }
    EXPECT_EQ(events, (std::vector<std::string>{
                          "NoxaVeltMgr PlaySoundW begin \\IPSM\\Program Files\\NoxaVelt\\stop.wav",
                          "NoxaVeltMgr PlaySoundW end \\IPSM\\Program Files\\NoxaVelt\\stop.wav",
                          "NoxaVeltMgr keybd_event vk=0x81 scan=0x00 flags=0x4 extra=0",
                      }));
    // The one-shot record is disarmed in the file of that name, and no other is made.
    EXPECT_EQ(device.readFile("\\IPSM\\PROGRAM FILES\\noxavelt\\NOXAVELT.CFG"), "00010/7:5");
    EXPECT_FALSE(device.exists("\\IPSM\\PROGRAM FILES\\noxavelt\\NoxaVelt.cfg"));
}

} // namespace
