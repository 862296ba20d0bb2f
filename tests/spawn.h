// spawn.h - starts a real program of the build's device folder with the device settings given.
#pragma once

#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h> // environ
#include <vector>

// A cross build's programs run through its emulator (NOXAVELT_EMULATOR: CMake's
// CMAKE_CROSSCOMPILING_EMULATOR as one command line, words parted by spaces); a native build's
// NOXAVELT_EMULATOR is empty.
inline std::vector<std::string> emulatorWords() {
    std::vector<std::string> words;
    std::string line = NOXAVELT_EMULATOR;
    for (size_t at = 0; at < line.size();) {
        size_t end = line.find(' ', at);
        end = end == std::string::npos ? line.size() : end;
        if (end > at) {
            words.push_back(line.substr(at, end - at));
        }
        at = end + 1;
    }
    return words;
}

// The launcher runs the programs it starts through the same emulator.
inline const bool launcherEmulated = [] {
    if (*NOXAVELT_EMULATOR) {
        ::setenv("POCKETPC_EMULATOR", NOXAVELT_EMULATOR, 1);
    }
    return true;
}();

// A shell command's start that runs a program of the build.
inline std::string commandOf(const std::string& program) {
    return *NOXAVELT_EMULATOR ? std::string(NOXAVELT_EMULATOR) + " " + program : program;
}

// The words that run a program of the build with `args`: the emulator's first on a cross build
// (under it the program's argv[0] is its path).
inline std::vector<std::string> commandWords(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> words = emulatorWords();
    words.push_back(path);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// An exec's argv over `words`, which it points into.
inline std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// posix_spawn of a program of the build with `args` after its argv[0].
inline int spawnBuilt(pid_t* pid, const std::string& path, const posix_spawn_file_actions_t* actions,
                      const std::vector<std::string>& args, char* const envp[]) {
    std::vector<std::string> words = commandWords(path, args);
    std::vector<char*> argv = argvOf(words);
    return posix_spawnp(pid, argv[0], actions, nullptr, argv.data(), envp);
}

// The program a process of the build runs: the base name of its argv[0], past the emulator's words
// on a cross build (there /proc's comm names the emulator). "" when the process is gone.
inline std::string programNameOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word, '\0');) {
        words.push_back(word);
    }
    size_t at = emulatorWords().size();
    return words.size() > at ? words[at].substr(words[at].rfind('/') + 1) : "";
}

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
    pid_t pid = 0;
    return spawnBuilt(&pid, NOXAVELT_BINARY_DIR "/device/" + program, nullptr, {}, envp.data()) == 0 ? pid : 0;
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
