// process_test.cpp - the real NoxaVeltMgr program on a device folder, with a fast device clock.
#include "../wav.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(ManagerProcess, SwitchesTheDeviceOffAtTheArmedMinute) {
    char pattern[] = "/tmp/pocketpc-mgr-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fs::path root = pattern;
    fs::path folder = root / "fs/IPSM/Program Files/NoxaVelt";
    fs::create_directories(folder);
    std::ofstream(folder / "NoxaVelt.cfg", std::ios::binary) << "10010/22:31";
    std::ofstream(folder / "stop.wav", std::ios::binary) << silentWave(2500);

    // At speed 60 the two-second alignment and the first minute take about a host second.
    double epoch = std::chrono::duration<double>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    std::vector<std::string> env = {"POCKETPC_ROOT=" + root.string(),
                                    "POCKETPC_CLOCK=2026-12-22T22:29:58@" + std::to_string(epoch),
                                    "POCKETPC_SPEED=60"};
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("POCKETPC_", 0) != 0) {
            env.push_back(*e);
        }
    }
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string program = NOXAVELT_BINARY_DIR "/device/NoxaVeltMgr";
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    std::string journal;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (journal.find("keybd_event") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        journal = slurp(root / "journal.log");
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the manager runs until it is ended";
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);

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
    fs::remove_all(root);
}

} // namespace
