// testing.h - a simulated device for in-process tests: a fresh device folder and a virtual clock.
#pragma once

#include "module.h"

#include <functional>
#include <string>
#include <vector>

namespace host::testing {

// One device for one test: a temporary device folder, the virtual clock started at `localTime`
// ("YYYY-MM-DDTHH:MM[:SS]"), and the layer's process state forgotten on both ends.
class Device {
public:
    explicit Device(const char* localTime = "2026-12-21T22:28:00", const char* program = "test");
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& root() const { return root_; }
    // Host path of a device path ("\Storage\a" -> "<root>/fs/Storage/a").
    std::string hostPath(const char* devicePath) const;
    void makeFolder(const char* devicePath) const; // with its parents
    void writeFile(const char* devicePath, const std::string& bytes) const;
    std::string readFile(const char* devicePath) const; // "" when absent
    bool exists(const char* devicePath) const;
    void removeFile(const char* devicePath) const;

    int64_t nowMs() const;
    SYSTEMTIME now() const;
    static int64_t timeOf(const char* localTime); // parses or fails the test

    // Outside events, run from the thread's waits when the device clock reaches their time.
    void at(const char* localTime, std::function<void()> action) const;
    void at(int64_t deviceMs, std::function<void()> action) const;
    void after(int64_t ms, std::function<void()> action) const;
    // Ends the running message loop at that time: WM_QUIT with `exitCode`, as if the process
    // were told to end.
    void quitAt(const char* localTime, int exitCode = 0) const;
    void quitAt(int64_t deviceMs, int exitCode = 0) const;

    std::vector<std::string> journal() const; // journal.log, a line each, without line ends

private:
    std::string root_;
};

} // namespace host::testing
