// spawn.h - starts a real program of the build's device folder with the device settings given.
#pragma once

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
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

// A program a test started, killed and reaped when the test leaves it however it leaves (a
// failed assertion included) unless the test reaped it first.
struct Child {
    pid_t pid = 0;
    explicit Child(pid_t started) : pid(started) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Sends `signal` and waits for the end: the wait status.
    int end(int signal) {
        int status = 0;
        ::kill(pid, signal);
        ::waitpid(pid, &status, 0);
        pid = 0;
        return status;
    }
};

// A folder made for one test under /tmp, removed with all it holds when the test leaves it.
struct TemporaryFolder {
    std::filesystem::path path;
    explicit TemporaryFolder(const char* prefix) {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            path = pattern;
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path.empty()) {
            std::filesystem::remove_all(path, ignored);
        }
    }
};
