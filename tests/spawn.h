// spawn.h - starts a real program of the build's device folder with the device settings given.
#pragma once

#include <spawn.h>
#include <string>
#include <unistd.h> // environ
#include <vector>

// Starts NOXAVELT_BINARY_DIR/device/<program> with `settings` ("POCKETPC_ROOT=...") in place of
// any POCKETPC_ variable of this process. Returns the child's pid, or 0 when it could not start.
inline pid_t spawnDeviceProgram(const std::string& program, std::vector<std::string> settings) {
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("POCKETPC_", 0) != 0) {
            settings.push_back(*e);
        }
    }
    std::vector<char*> envp;
    for (auto& s : settings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::string path = NOXAVELT_BINARY_DIR "/device/" + program;
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? pid : 0;
}
