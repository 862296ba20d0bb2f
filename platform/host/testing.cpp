// testing.cpp - the in-process test device: a temporary device folder and the virtual clock.
#include "testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace host::testing {

// The state left by an earlier test is dropped before the root, program name and clock are set, so
// these settings start from a forgotten device. timeOf is static, so it can parse the start time
// here, and an unreadable one fails the test.
Device::Device(const char* localTime, const char* program) {
    resetDevice();
    // mkdtemp overwrites the X's in place and returns a pointer into this array, so it must be
    // writable, and root_ copies the name before the array goes.
    char pattern[] = "/tmp/pocketpc-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) {
        ADD_FAILURE() << "cannot make a device folder";
        made = "/tmp";
    }
    root_ = made;
    fs::create_directories(root_ + "/fs");
    setDeviceRoot(root_);
    setProgramName(program);
    useVirtualClock(timeOf(localTime));
}

Device::~Device() {
    resetDevice();
    // With an error code, remove_all reports file system errors here instead of throwing out of
    // the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string Device::hostPath(const char* devicePath) const {
    std::string out;
    std::u16string wide = widen(devicePath);
    // The host:: prefix is needed, since the member of the same name hides the free function. A
    // bad path marks the test failed but does not stop it.
    if (!host::hostPath(wide.c_str(), out)) {
        ADD_FAILURE() << "not a device path: " << devicePath;
    }
    return out;
}

void Device::makeFolder(const char* devicePath) const {
    fs::create_directories(hostPath(devicePath));
}

void Device::writeFile(const char* devicePath, const std::string& bytes) const {
    // The stream is a temporary, so the file is flushed and closed when this statement ends. It
    // creates no folders: call makeFolder first for a new one.
    std::ofstream(hostPath(devicePath), std::ios::binary | std::ios::trunc) << bytes;
}

std::string Device::readFile(const char* devicePath) const {
    std::ifstream in(hostPath(devicePath), std::ios::binary);
    std::ostringstream bytes;
    // A missing file and an empty one both give ""; exists() tells them apart.
    bytes << in.rdbuf();
    return bytes.str();
}

bool Device::exists(const char* devicePath) const { return fs::exists(hostPath(devicePath)); }

void Device::removeFile(const char* devicePath) const {
    std::error_code ignored;
    fs::remove(hostPath(devicePath), ignored);
}

int64_t Device::nowMs() const { return deviceNow(); }

SYSTEMTIME Device::now() const { return toSystemTime(deviceNow()); }

int64_t Device::timeOf(const char* localTime) {
    int64_t ms = 0;
    if (!parseLocalTime(localTime, ms)) {
        ADD_FAILURE() << "not a local time: " << localTime;
    }
    return ms;
}

void Device::at(const char* localTime, std::function<void()> action) const {
    at(timeOf(localTime), std::move(action));
}

void Device::at(int64_t deviceMs, std::function<void()> action) const {
    // The other at, after and both quitAt forms end here, so a refused event fails the test
    // whichever one was used.
    if (!schedule(deviceMs, std::move(action))) {
        ADD_FAILURE() << "more than " << maxScheduled << " events scheduled at once";
    }
}

void Device::after(int64_t ms, std::function<void()> action) const {
    at(deviceNow() + ms, std::move(action));
}

void Device::quitAt(const char* localTime, int exitCode) const { quitAt(timeOf(localTime), exitCode); }

void Device::quitAt(int64_t deviceMs, int exitCode) const {
    // The exit code is captured by value because the action runs long after this call has
    // returned.
    at(deviceMs, [exitCode] { PostQuitMessage(exitCode); });
}

std::vector<std::string> Device::journal() const {
    std::vector<std::string> lines;
    std::ifstream in(root_ + "/journal.log");
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace host::testing
