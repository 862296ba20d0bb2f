// process_test.cpp - the real NoxaVeltMgr program on a device folder, with a fast device clock.
#include "../spawn.h"
#include "../wav.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the manager as a separate process on a temporary device root and judges it from outside, by
// the journal and the configuration file it leaves. The root, the clock and its speed are handed
// over at the spawn. The test then polls the journal until the key event shows, ends the process
// and compares the lines.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(ManagerProcess, SwitchesTheDeviceOffAtTheArmedMinute) {
    TemporaryFolder device("pocketpc-mgr");
    ASSERT_FALSE(device.path.empty());
    const fs::path& root = device.path;
    fs::path folder = root / "fs/IPSM/Program Files/NoxaVelt";
    fs::create_directories(folder);
    std::ofstream(folder / "NoxaVelt.cfg", std::ios::binary) << "10010/22:31";
    std::ofstream(folder / "stop.wav", std::ios::binary) << silentWave(2500);

    // At speed 60 the alignment to 22:30 and the minute after it take two host seconds: time
    // for a start slowed by a loaded machine or an emulator to still come before the armed minute.
    double epoch = std::chrono::duration<double>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    Child manager(spawnDeviceProgram(
        "NoxaVeltMgr", {"POCKETPC_ROOT=" + root.string(),
                        "POCKETPC_CLOCK=2026-12-22T22:29:00@" + std::to_string(epoch),
                        "POCKETPC_SPEED=60"}));
    ASSERT_NE(manager.pid, 0);

    std::string journal;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (journal.find("keybd_event") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        journal = slurp(root / "journal.log");
    }
    int status = 0;
    EXPECT_EQ(::waitpid(manager.pid, &status, WNOHANG), 0) << "the manager runs until it is ended";
    manager.end(SIGTERM);

    std::vector<std::string> lines;
    std::istringstream in(journal);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line.substr(0, 16) + line.substr(23)); // drop seconds and milliseconds
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "2026-12-22T22:31 NoxaVeltMgr PlaySoundW begin \\IPSM\\Program Files\\NoxaVelt\\stop.wav",
                  "2026-12-22T22:31 NoxaVeltMgr PlaySoundW end \\IPSM\\Program Files\\NoxaVelt\\stop.wav",
                  "2026-12-22T22:31 NoxaVeltMgr keybd_event vk=0x81 scan=0x00 flags=0x4 extra=0",
              }));
    EXPECT_EQ(slurp(folder / "NoxaVelt.cfg"), "00010/22:31");
}

} // namespace
