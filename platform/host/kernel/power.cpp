// power.cpp - the device's power state, shared by every process of the device through the power record under run/.
#include "powerrecord.h"

namespace host {

bool devicePoweredOn() { return run::readPower().on; }
unsigned deviceWakeCount() { return run::readPower().wakes; }

void switchDeviceOff() {
    run::changePower([](run::PowerState& state) {
        bool change = state.on;
        state.on = false;
        return change;
    });
}

void wakeDevice() {
    auto change = run::changePower([](run::PowerState& state) {
        if (state.on) {
            return false;
        }
        state.on = true;
        ++state.wakes;
        return true;
    });
    if (change == run::PowerChange::written) {
        journal("power on");
    }
}

} // namespace host
