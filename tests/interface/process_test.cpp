// process_test.cpp - two real NoxaVeltUI programs on one device: the second brings the first
// forward.
#include "testing.h"
#include "user.h"
#include "../spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

pid_t start(const std::string& root) {
    // Both copies get the same root, so they share one store, one journal and one set of windows.
    pid_t pid = spawnDeviceProgram(
        "NoxaVeltUI", {"POCKETPC_ROOT=" + root, "POCKETPC_SPEED=20", "POCKETPC_UILANG=0x040C"});
    EXPECT_NE(pid, 0);
    return pid;
}

// The process's exit status once it has ended, or -1 when it still runs after `seconds`.
int waitFor(Child& child, int seconds) {
    // The child is polled before the deadline is checked, so a limit of 0 still notices a process
    // that has already ended.
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(child.pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            // The pid stays set on a timeout, so the caller can still signal the child.
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child.pid = 0; // reaped
    // This is the raw wait status, to be read with WIFEXITED and WEXITSTATUS: an exit code of 1
    // comes back as 256.
    return status;
}

TEST(InterfaceProcess, TheSecondCopyBringsTheFirstForwardAndEnds) {
    // This process only looks at the device the two programs share.
    host::testing::Device device;
    device.makeFolder("\\Storage\\Program Files\\NoxaVelt");
    // An armed daily record, written before either copy starts and expected unchanged at the end.
    device.writeFile("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", "11000/22:30");

    Child first(start(device.root()));
    HWND loading = nullptr;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    // Both windows must be up before the second copy starts; `loading` keeps the handle for the
    // foreground check below.
    while (
        (!(loading = FindWindowW(u"NoxaVelt", u"NoxaVELT")) || !FindWindowW(u"Dialog", nullptr)) &&
        Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(loading, nullptr) << "the first copy shows its loading window";
    ASSERT_NE(FindWindowW(u"Dialog", nullptr), nullptr) << "and its settings dialog";

    Child second(start(device.root()));
    int status = waitFor(second, 20);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    EXPECT_EQ(host::user::foreground(), loading);
    std::vector<std::string> lines = device.journal();
    // Exactly one line is required before `lines[0]` is read, so a second foreground request would
    // fail here.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" NoxaVeltUI SetForegroundWindow class=NoxaVelt title=\"NoxaVELT\" "
                            "program=NoxaVeltUI with-owned"),
              std::string::npos)
        << lines[0];
    // With no time allowed, -1 means the first copy has not ended.
    EXPECT_EQ(waitFor(first, 0), -1) << "the first copy runs on";
    EXPECT_EQ(device.readFile("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg"), "11000/22:30");

    first.end(SIGTERM);
}

} // namespace
