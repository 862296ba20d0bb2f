// power.cpp - the device's power state, shared by every process of the device through <root>/run/power.
#include "device.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

struct PowerState {
    bool on = true;
    unsigned wakes = 0;
};

std::string powerFile() { return deviceRoot() + "/run/power"; }

PowerState readPower() {
    PowerState state;
    std::ifstream in(powerFile());
    std::string word;
    if (in >> word >> state.wakes) {
        state.on = word != "off";
    }
    return state;
}

// Written whole into a new file that then replaces the old one, so a reader never sees half.
void writePower(const PowerState& state) {
    std::string dir = deviceRoot() + "/run";
    ::mkdir(deviceRoot().c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    std::string temp = dir + "/power." + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        out << (state.on ? "on " : "off ") << state.wakes << '\n';
    }
    std::rename(temp.c_str(), powerFile().c_str());
}

} // namespace

bool devicePoweredOn() { return readPower().on; }
unsigned deviceWakeCount() { return readPower().wakes; }

void switchDeviceOff() {
    PowerState state = readPower();
    if (state.on) {
        state.on = false;
        writePower(state);
    }
}

void wakeDevice() {
    PowerState state = readPower();
    if (!state.on) {
        state.on = true;
        ++state.wakes;
        writePower(state);
        journal("power on");
    }
}

} // namespace host
