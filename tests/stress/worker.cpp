// worker.cpp - a device program for the stress runs: opens a contested file with share mode 0, makes a mutex name and a record of its own in a loop, and counts its rounds and any conflicting grant in a file it owns.
#include "platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// What the driver reads: rounds done, share-mode-0 opens granted, and grants made while another
// worker held the file (its marker was there).
struct Counters {
    uint32_t rounds, grants, conflicts;
};

std::string narrow(const WCHAR* text) {
    std::string out;
    for (; text && *text; ++text) {
        out += static_cast<char>(*text);
    }
    return out;
}

} // namespace

// Arguments: the counters file, the marker's path (outside the device; made with O_EXCL while
// this worker holds the contested file). The worker ends when a file named as the marker with
// ".stop" appears, never while it holds the contested file, so no marker is left behind.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
    std::string line = narrow(commandLine);
    size_t space = line.find(' ');
    if (space == std::string::npos) {
        return 2;
    }
    std::string counters = line.substr(0, space), marker = line.substr(space + 1);
    int out = ::open(counters.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        return 2;
    }
    Counters c{};
    std::u16string own = u"\\IPSM\\own-" + std::u16string(counters.end() - 2, counters.end()) + u".cfg";
    std::string stop = marker + ".stop";
    while (::access(stop.c_str(), F_OK) != 0) {
        HANDLE h = CreateFileW(u"\\IPSM\\contested.cfg", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ++c.grants;
            int held = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (held < 0 && errno == EEXIST) {
                ++c.conflicts; // another worker holds the file now: its share mode was broken
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                std::fprintf(stderr, "conflict at %lld ms\n",
                             static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
            } else if (held >= 0) {
                ::close(held);
                ::usleep(100);
                ::unlink(marker.c_str());
            }
            CloseHandle(h);
        }
        HANDLE mine = CreateFileW(own.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE name = CreateMutexW(nullptr, FALSE, u"a name every worker makes");
        CloseHandle(name);
        if (mine != INVALID_HANDLE_VALUE) {
            CloseHandle(mine);
        }
        ++c.rounds;
        if (::pwrite(out, &c, sizeof c, 0) != static_cast<ssize_t>(sizeof c)) {
            return 2;
        }
    }
    return 0;
}
