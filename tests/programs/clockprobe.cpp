// clockprobe.cpp - a device program for the clock's tests: thread timers of the periods given, each tick journalled.
#include "platform.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Probe {
    UINT_PTR id;
    long period;
};
std::vector<Probe> probes;
long ticksLeft = -1; // quit=N: the program ends after N ticks in all

void CALLBACK onTick(HWND, UINT, UINT_PTR id, DWORD) {
    for (const auto& probe : probes) {
        if (probe.id == id) {
            std::string digits = std::to_string(probe.period);
            std::u16string line = u"tick " + std::u16string(digits.begin(), digits.end());
            OutputDebugStringW(line.c_str());
        }
    }
    if (ticksLeft > 0 && --ticksLeft == 0) {
        PostQuitMessage(0);
    }
}

} // namespace

// Arguments: periods in milliseconds, "sleep=N" (a Sleep before the timers start), "quit=N".
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
    std::string line;
    for (const WCHAR* c = commandLine; c && *c; ++c) {
        line += static_cast<char>(*c);
    }
    std::vector<long> periods;
    long sleep = 0;
    for (size_t at = 0; at < line.size();) {
        size_t end = line.find(' ', at);
        std::string word = line.substr(at, end == line.npos ? line.npos : end - at);
        at = end == line.npos ? line.size() : end + 1;
        if (word.rfind("sleep=", 0) == 0) {
            sleep = std::atol(word.c_str() + 6);
        } else if (word.rfind("quit=", 0) == 0) {
            ticksLeft = std::atol(word.c_str() + 5);
        } else if (!word.empty()) {
            periods.push_back(std::atol(word.c_str()));
        }
    }
    if (sleep > 0) {
        Sleep(static_cast<DWORD>(sleep));
        OutputDebugStringW(u"slept");
    }
    for (long period : periods) {
        probes.push_back({SetTimer(nullptr, 0, static_cast<UINT>(period), onTick), period});
    }
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
