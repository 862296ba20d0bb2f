// emulated.h - the launcher's exec of a device program, through an emulator when POCKETPC_EMULATOR names one.
#pragma once

namespace host {

// Replaces this process with the program at `path`, its argv[0] `name`. With POCKETPC_EMULATOR
// set (an emulator's command line, words parted by spaces: "qemu-arm -cpu pxa270 -L /sysroot",
// for programs built for another processor) the emulator runs it, with `path` as its argv[0].
// Allocates nothing, as it runs between fork and exec; returns only when the exec failed.
void execProgram(const char* path, const char* name);

} // namespace host
