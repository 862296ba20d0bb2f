// powerrecord.h - the device's power state in <root>/run/power, shared by every program of the device (host kernel only).
#pragma once

#include "device.h"

namespace host::run {

// A fixed-size text ("on  0000000003\n": the state, then the wakes so far) rewritten in place by
// one pwrite, so it needs no new block on a full store; watchers see IN_MODIFY (and
// IN_CLOSE_WRITE) on it. Made when a program first uses the shared table, before the store can
// fill up.
struct PowerState {
    bool on = true;
    unsigned wakes = 0;
};
constexpr size_t powerRecordBytes = 15;
bool parsePower(const char* bytes, size_t size, PowerState& state); // false: garbled
PowerState readPower();
// Runs `change` on the power state under the table's lock and writes it when it returns true.
// A record that could not be written stays as it was, and that is told on stderr.
enum class PowerChange { none, written, failed };
PowerChange changePower(bool (*change)(PowerState&));
// "<root>/run/power", cut to fit `out`; returns `out`.
const char* powerRecordPath(char* out, size_t capacity);
// The record as a new device has it, where there is none (run: the run folder's descriptor).
void ensurePowerRecord(int run);

} // namespace host::run
