// manager_bench.cpp - what one minute check costs, and how idle a watching manager stays.
#include "config.h"
#include "manager.h"
#include "testing.h"

#include <chrono>
#include <cstdio>

namespace {

double nsPerCall(int rounds, void (*body)()) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        body();
    }
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

void rawAccess() {
    char bytes[RECORD_BUFFER_BYTES] = {};
    DWORD count = 0;
    HANDLE file = CreateFileW(managerConfigPaths[0], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ReadFile(file, bytes, RECORD_MAX_BYTES, &count, NULL);
    CloseHandle(file);
}

void dueCheck() { checkDue(); }

} // namespace

int main() {
    const int rounds = 20000;
    {
        host::testing::Device device("2026-12-21T12:00:00", "NoxaVeltMgr");
        device.makeFolder("\\IPSM\\Program Files\\NoxaVelt");
        device.writeFile("\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg", "11000/22:30");
        ConfigIndex = 0;
        nsPerCall(rounds / 10, rawAccess); // warm the page cache
        double raw = nsPerCall(rounds, rawAccess);
        double check = nsPerCall(rounds, dueCheck);
        std::printf("checkDue: %.0f ns a call; open/read/close of the same file: %.0f ns (%.2fx)\n",
                    check, raw, check / raw);
    }
    {
        host::testing::Device device("2026-12-21T22:00:30", "NoxaVeltMgr");
        device.makeFolder("\\IPSM\\Program Files\\NoxaVelt");
        device.writeFile("\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg", "11000/22:30");
        ConfigIndex = 0;
        fired = 0;
        host::Stats watching{}, spent{};
        device.at("2026-12-21T22:29:30", [&] { watching = host::stats(); });
        device.at("2026-12-21T22:31:30", [&] { spent = host::stats(); });
        device.quitAt("2026-12-21T23:31:30");
        WinMain(nullptr, nullptr, nullptr, SW_SHOW);
        host::Stats end = host::stats();
        const double watchTicks = 28; // 22:02 .. 22:29
        std::printf("watching: %.2f wake-ups, %.2f file opens, %.2f reads, %.2f writes a tick\n",
                    (watching.wakeups - 1) / watchTicks, (watching.fileOpens - 1) / watchTicks, // less the probe at start
                    watching.fileReads / watchTicks, watching.fileWrites / watchTicks);
        std::printf("spent: %.2f wake-ups, %.2f file opens a tick over 60 ticks\n",
                    (end.wakeups - spent.wakeups) / 60.0, (end.fileOpens - spent.fileOpens) / 60.0);
    }
    return 0;
}
