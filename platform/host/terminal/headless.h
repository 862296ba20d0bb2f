// headless.h - the launcher's headless runs: the whole device without a terminal, until a device time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace host::headless {

struct Options {
    bool virtualClock = false; // --speed virtual
    std::string until;         // --until: a headless run when set
    int64_t untilMs = 0;
    int wakeMinute = -1; // --wake HH:MM, minutes after midnight; -1: none

    bool wanted() const { return !until.empty(); }
};

// The moments ("YYYY-MM-DDTHH:MM:SS.mmm") of the key-downs of VK_F18 in a journal's text, in
// its order: the journal's word on when the device was switched off.
std::vector<std::string> keyDownsIn(std::string_view journal);

// --until and --wake are the headless run's options.
bool isOption(const std::string& option);
// Checks one of them; an empty result means it is good.
std::string check(const std::string& option, const std::string& value, Options& options);
// Checks the options together once the boot time ("YYYY-MM-DDTHH:MM:SS") is known.
std::string checkTogether(const Options& options, const std::string& bootTime);

// Before the boot: on the virtual clock, the launcher becomes the device's clock master, its
// clock standing at the boot time.
void begin(const Options& options, const std::string& bootTime);

// Runs the device from boot (already journalled) without a terminal: the manager, every
// switch-off and every wake, until the device clock reaches `until`; then ends every program,
// prints a summary and returns the exit code.
int run(const Options& options, const std::string& bootTime, const std::filesystem::path& programs);

} // namespace host::headless
