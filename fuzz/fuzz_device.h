// fuzz_device.h - the fuzz targets' device: one for the whole run, its folder in memory.
//
// The files and the window system keep device-wide state in the device folder, so a target's
// speed is that of the file system under it: the folder moves to /dev/shm where there is one.
#pragma once

#include "testing.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzing {

class FuzzDevice {
  public:
    explicit FuzzDevice(const char* localTime = "2026-12-21T22:28:00") : device_(localTime) {
        char pattern[] = "/dev/shm/pocketpc-fuzz-XXXXXX";
        if (std::filesystem::is_directory("/dev/shm") && ::mkdtemp(pattern)) {
            folder_ = pattern;
            std::filesystem::create_directories(folder_ + "/fs");
            host::setDeviceRoot(folder_);
        }
    }
    ~FuzzDevice() {
        std::error_code ignored;
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    const host::testing::Device& operator*() const { return device_; }
    const host::testing::Device* operator->() const { return &device_; }

  private:
    host::testing::Device device_;
    std::string folder_;
};

} // namespace fuzzing
