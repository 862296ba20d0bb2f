// screenshot_test.cpp - pocketpc --screenshot: the device booted with no terminal and no window, its screen written as a PNG.
#include "../png.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts the built launcher as a child process and judges it from outside, by its exit code, its
// stderr and the files it leaves. The fixture gives each test a fresh scratch folder, holding both
// the device folder and the captured stderr, and removes it afterwards. One test writes a record
// into the device folder before the launch, then compares the PNG pixel by pixel with a stored
// reference, using the .rects file to leave out the clock. The other runs a table of refused
// command lines.
extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string launcher = NOXAVELT_BINARY_DIR "/device/pocketpc";

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct Outcome {
    int status = -1; // exit code; -1 when it had not ended within the time allowed
    std::string errors;
};

// Runs the launcher with no terminal, stdin from /dev/null, for at most `seconds` host seconds.
Outcome runLauncher(const std::vector<std::string>& args, const fs::path& scratch, int seconds = 30) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // A file rather than a pipe, so the launcher can't block on a full pipe while nobody reads.
    // O_TRUNC keeps one run's messages out of the next, since a test may launch several times in
    // the same scratch folder.
    posix_spawn_file_actions_addopen(&actions, 2, (scratch / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv = {launcher};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv) {
        // These point into the strings of argv, which must not grow or be changed from here until
        // the spawn.
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    pid_t pid = 0;
    Outcome run;
    EXPECT_EQ(posix_spawn(&pid, launcher.c_str(), &actions, nullptr, pointers.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    // With WNOHANG, 0 means the child is still running; its pid or an error leaves the loop.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The status stays -1, but what was said before the kill is kept for the failure
            // message.
            run.errors = slurp(scratch / "stderr");
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A death by signal is reported the shell's way: signal 11 gives 139, so it can't pass for an
    // expected 0, 1 or 2.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.errors = slurp(scratch / "stderr");
    return run;
}

class Screenshot : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/pocketpc-screenshot-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch = pattern;
        // Only the path is set; the folder itself is not created here.
        root = scratch / "device";
    }
    void TearDown() override { fs::remove_all(scratch); }

    // A device whose record is already there, as a device that has been used.
    void useRecord(const std::string& record) {
        for (const char* store : {"Storage", "IPSM", "Storage Card"}) {
            fs::create_directories(root / "fs" / store);
        }
        fs::create_directories(root / "fs/Storage/Program Files/NoxaVelt");
        // The temporary stream closes at the end of this statement, so the record is on disk
        // before the launcher starts. The folders must exist first, as ofstream creates none.
        std::ofstream(root / "fs/Storage/Program Files/NoxaVelt/NoxaVelt.cfg") << record;
    }

    fs::path scratch, root;
};

// The rectangle of the line of `rects` that starts with `prefix`.
bool rectangleOf(const std::string& rects, const std::string& prefix, long (&r)[4]) {
    std::istringstream lines(rects);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) {
            // Reading starts after the last quote, so digits in the prefix or the quoted text are
            // not taken: BUTTON 1002 "Tous les jours" 8 90 120 106 gives 8, 90, 120, 106. Fewer
            // than four numbers give false.
            std::istringstream numbers(line.substr(line.rfind('"') + 1));
            return static_cast<bool>(numbers >> r[0] >> r[1] >> r[2] >> r[3]);
        }
    }
    return false;
}

TEST_F(Screenshot, WritesTheScreenAsTheInterfaceShowsItAndEnds) {
    useRecord("11010/22:30");
    fs::path shot = scratch / "armed.png";
    Outcome run = runLauncher({"--root", root.string(), "--time", "2026-12-22T22:28", "--lang", "0x040C",
                           "--screenshot", shot.string(), "--after", "1"},
                          scratch);
    ASSERT_EQ(run.status, 0) << run.errors;

    std::string rects = slurp(scratch / "armed.rects");
    long clock[4] = {}, box[4] = {};
    ASSERT_TRUE(rectangleOf(rects, "EDIT 1003 ", clock)) << rects;
    ASSERT_TRUE(rectangleOf(rects, "BUTTON 1002 \"Tous les jours\" ", box)) << rects;
    EXPECT_LT(box[0], box[2]);
    EXPECT_LT(box[1], box[3]);

    // The same screen as NoxaVeltUI's in-process run shows in that state, but for the running
    // clock's text.
    testing_png::Image image, reference;
    std::string error;
    ASSERT_TRUE(testing_png::read(shot.string(), image, error)) << error;
    ASSERT_TRUE(testing_png::read(NOXAVELT_SOURCE_DIR "/tests/interface/reference/armed.png", reference, error)) << error;
    // Asserted, because the loop below indexes the pixels with these fixed sizes.
    ASSERT_EQ(image.width, 240);
    ASSERT_EQ(image.height, 320);
    size_t differ = 0;
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 240; ++x) {
            // Right and bottom are exclusive: a clock from x 10 to 50 masks columns 10 to 49.
            bool inClock = x >= clock[0] && x < clock[2] && y >= clock[1] && y < clock[3];
            size_t i = static_cast<size_t>(y) * 240 + x;
            // Adds 1 for each differing pixel, so a mismatch is reported as one total.
            differ += !inClock && image.pixels[i] != reference.pixels[i];
        }
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_FALSE(fs::exists(scratch / "armed.png.part"));

    // Every program of the device has ended.
    std::string journal = slurp(root / "journal.log");
    EXPECT_NE(journal.find("NoxaVeltUI ended"), std::string::npos) << journal;
    EXPECT_NE(journal.find("NoxaVeltMgr ended"), std::string::npos) << journal;
    EXPECT_NE(journal.find("shut down"), std::string::npos) << journal;
}

TEST_F(Screenshot, RefusesWhatItCannotDo) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"--screenshot", "x.png", "--after", "soon"}, 2, "--after soon"},
        {{"--screenshot", "x.png", "--after", "-1"}, 2, "--after -1"},
        {{"--screenshot", "x.png", "--until", "2026-12-23T00:00", "--time", "2026-12-22T22:28"}, 2, "--until"},
        {{"--display", "paper"}, 2, "--display paper"},
        {{"--scale", "0"}, 2, "--scale 0"},
        {{"--screenshot", "/nonexistent/folder/x.png", "--after", "0"}, 1, "/nonexistent/folder/x.png"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--root", root.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome run = runLauncher(args, scratch);
        EXPECT_EQ(run.status, c.status) << c.says << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
    }
}

} // namespace
