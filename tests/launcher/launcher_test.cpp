// launcher_test.cpp - the pocketpc launcher run without a terminal: its options, the first run's device folder, its children.
#include "../png.h"
#include "../spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sndfile.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the built pocketpc program as a child process and judges it from outside: by its exit
// status, its captured output, the files in its device folder and the processes it starts. start()
// spawns it, then waitExit() blocks for its end or eventually() polls for a state, with children
// found through /proc. Tests work in a temporary folder from freshFolder() that holds both the
// device root and the captured stdout and stderr. Each start() on the same folder truncates those
// two files, so a run's output has to be read before the next run begins.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// NOXAVELT_BINARY_DIR has to be a string literal, because the path is formed by joining adjacent
// literals.
const std::string launcher = NOXAVELT_BINARY_DIR "/device/pocketpc";

// Reads until the end of the stream instead of asking for a size, so it also works on /proc files,
// which report a size of zero. A file that cannot be opened gives an empty string, not an error,
// so a search in it then simply finds nothing.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

fs::path freshFolder() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/pocketpc-launcher-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    return pattern;
}

// Every file and folder under `root` with its contents: what "untouched" compares.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> all;
    // A missing root and an empty one both give an empty map, so a caller who must tell them apart
    // has to check fs::exists as well.
    if (!fs::exists(root)) {
        return all;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders get a marker entry so that a newly made empty folder also changes the map.
        // Contents and paths are compared, times and permissions are not.
        all[entry.path().string()] = entry.is_regular_file() ? slurp(entry.path()) : "<folder>";
    }
    return all;
}

// A launched process and the path of its captured stderr. The path is the same for all runs in one
// scratch folder, so it shows the latest run's text, not necessarily this one's.
struct Started {
    pid_t pid = 0;
    fs::path errors;
};

// Starts the launcher with no terminal: stdin from /dev/null, stdout and stderr to files.
Started start(const std::vector<std::string>& args, const fs::path& scratch,
              const std::string& program = launcher, const fs::path& folder = {}, bool built = true) {
    Started run;
    run.errors = scratch / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they are added here, before the program begins.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (scratch / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, run.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The change of folder comes after the opens, so a relative scratch path would still be
    // resolved from the caller's working directory. An empty folder leaves the child in that
    // directory.
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    if (built) {
        EXPECT_EQ(spawnBuilt(&run.pid, program, &actions, args, environ), 0);
    } else {
        // The direct way: the program itself becomes the first argument, followed by args.
        // posix_spawn does not search PATH, so the program must be given as a path, such as
        // /usr/bin/env.
        std::vector<std::string> words = {program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv = argvOf(words);
        EXPECT_EQ(posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// Blocks without a time limit and reaps the process. A process killed by a signal gives -1, so an
// expected 128 + SIGTERM (143) is met only when the launcher handles the signal and exits with
// that code itself.
int waitExit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls every 20 ms on the steady clock, which changes to the system time do not disturb. The
// condition may run many times, so one that gathers results has to reset them on each call.
template <class Condition> bool eventually(Condition condition, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return condition();
}

std::vector<pid_t> childrenOf(pid_t pid) {
    // The kernel lists here the direct children of the process's main thread, as pids separated by
    // spaces. Grandchildren are not included, and a process that is gone gives an empty list
    // because slurp() returns nothing.
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                                "/children"));
    std::vector<pid_t> children;
    for (pid_t child; in >> child;) {
        children.push_back(child);
    }
    return children;
}

// Signal 0 sends nothing and only tests that the process exists. An ended process that nobody has
// reaped still counts as alive, so checks on orphans are wrapped in eventually() to leave time for
// the reaping.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 && fs::exists("/proc/" + std::to_string(pid)); }

TEST(Launcher, RefusesBadInputWithAClearMessageAndLeavesTheDeviceFolderAlone) {
    // args follow --root on the command line; says is a fragment that stderr must contain, usually
    // the rejected option with its value.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Many values are nearly right, to pin down the limits: 2026-02-30 has the proper shape but is
    // no calendar date, 0x10000 is one past the largest four-digit hex value, 1100 is one digit
    // short, 22:300 has one too many, and one schedule differs from a good one only by a trailing
    // space.
    const Case cases[] = {
        {{"--speed", "0"}, "--speed 0"},
        {{"--speed", "fast"}, "--speed fast"},
        {{"--speed"}, "--speed needs a value"},
        {{"--time", "2026-12-22 22:28"}, "YYYY-MM-DDTHH:MM[:SS]"},
        {{"--time", "2026-02-30T10:00"}, "--time 2026-02-30T10:00"},
        {{"--time", "2026-12-22T24:00"}, "--time 2026-12-22T24:00"},
        {{"--lang", "French"}, "0xNNNN"},
        {{"--lang", "0x10000"}, "0xNNNN"},
        {{"--store", "Flash"}, "--store Flash"},
        {{"--schedule", "12000/22:30"}, "--schedule 12000/22:30: not a schedule"},
        {{"--schedule", "1100/22:30"}, "--schedule 1100/22:30"},
        {{"--schedule", "11000/24:00"}, "--schedule 11000/24:00"},
        {{"--schedule", "11000/22:60"}, "--schedule 11000/22:60"},
        {{"--schedule", "11000/22:300"}, "--schedule 11000/22:300"},
        {{"--schedule", "11000-22:30"}, "--schedule 11000-22:30"},
        {{"--schedule", "11000/22:30 "}, "--schedule 11000/22:30 "},
        {{"--display", "paper"}, "--display paper"},
        {{"--scale", "0"}, "--scale 0"},
        {{"--after", "soon"}, "--after soon"},
        {{"--after", "-1"}, "--after -1"},
        {{"--screenshot", "x.png", "--time", "2026-12-22T22:28", "--until", "2026-12-23T00:00"}, "--screenshot runs"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"now"}, "unexpected argument now"},
    };
    fs::path scratch = freshFolder();
    // Each case runs against a root that does not exist, which must not be created, and against
    // one with files, which must not change.
    for (bool existing : {false, true}) {
        fs::path root = scratch / (existing ? "device" : "absent");
        if (existing) {
            fs::create_directories(root / "fs/IPSM/Program Files/NoxaVelt");
            std::ofstream(root / "fs/IPSM/Program Files/NoxaVelt/NoxaVelt.cfg") << "11000/22:30";
            std::ofstream(root / "journal.log") << "2026-12-22T22:00:00.000 pocketpc boot\n";
        }
        // Taken once for all the cases, so a change made by one case would also show in those
        // after it.
        auto before = snapshot(root);
        for (const auto& c : cases) {
            std::vector<std::string> args = {"--root", root.string()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            Started run = start(args, scratch);
            // Status 2 stands for a refused command line; failures met later, such as a screenshot
            // that cannot be written, are expected to give 1.
            EXPECT_EQ(waitExit(run.pid), 2) << c.args[0];
            std::string message = slurp(run.errors);
            EXPECT_NE(message.find("pocketpc: "), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_NE(message.find("--help"), std::string::npos) << message;
            EXPECT_EQ(snapshot(root), before) << c.args[0];
        }
        // Needed beside the snapshots, which could not show that an absent root had been created
        // empty.
        EXPECT_EQ(fs::exists(root), existing);
    }
    std::ofstream(scratch / "plain") << "x";
    Started run = start({"--root", (scratch / "plain").string()}, scratch);
    EXPECT_EQ(waitExit(run.pid), 2);
    EXPECT_NE(slurp(run.errors).find("not a folder"), std::string::npos);
    fs::remove_all(scratch);
}

// The rectangle of the line of a screenshot's rectangles that starts with `prefix`.
bool rectangleOf(const std::string& rects, const std::string& prefix, long (&r)[4]) {
    // Returns false when no line matches or when the matching line does not end in four numbers.
    // Callers end the prefix with a space, so "EDIT 1003 " does not match a control numbered
    // 10030.
    std::istringstream lines(rects);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) {
            // Reading starts after the last quote, so digits or quotes inside the caption are not
            // taken for coordinates. A line ending in "Tous les jours" 10 20 110 40 would give r =
            // {10, 20, 110, 40}: left, top, right, bottom.
            std::istringstream numbers(line.substr(line.rfind('"') + 1));
            return static_cast<bool>(numbers >> r[0] >> r[1] >> r[2] >> r[3]);
        }
    }
    return false;
}

TEST(Launcher, AScreenshotIsTheScreenAsTheInterfaceShowsItThenTheDeviceEnds) {
    fs::path scratch = freshFolder();
    fs::path root = scratch / "device", shot = scratch / "armed.png";
    // No signal is sent in this test: with --screenshot the launcher has to end by itself, and
    // waitExit() would block if it did not.
    Started run = start({"--root", root.string(), "--time", "2026-12-22T22:28", "--lang", "0x040C", "--schedule",
                         "11010/22:30", "--screenshot", shot.string(), "--after", "1"},
                        scratch);
    ASSERT_EQ(waitExit(run.pid), 0) << slurp(run.errors);

    // The rectangles are written beside the image, under the same name with the extension .rects.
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
    // The size is asserted before the loop because the pixel index below assumes rows of 240.
    ASSERT_EQ(image.width, 240);
    ASSERT_EQ(image.height, 320);
    size_t differ = 0;
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 240; ++x) {
            // The right and bottom edges are exclusive: a clock from x = 10 to x = 60 masks
            // columns 10 to 59.
            bool inClock = x >= clock[0] && x < clock[2] && y >= clock[1] && y < clock[3];
            // Pixels are stored row by row, so x = 5, y = 2 is at index 2 * 240 + 5 = 485.
            size_t i = static_cast<size_t>(y) * 240 + x;
            differ += !inClock && image.pixels[i] != reference.pixels[i];
        }
    }
    EXPECT_EQ(differ, 0u);
    // No partial file may remain beside the finished image.
    EXPECT_FALSE(fs::exists(scratch / "armed.png.part"));
    std::string journal = slurp(root / "journal.log");
    EXPECT_NE(journal.find("NoxaVeltUI ended"), std::string::npos) << journal;
    EXPECT_NE(journal.find("NoxaVeltMgr ended"), std::string::npos) << journal;
    EXPECT_NE(journal.find("shut down"), std::string::npos) << journal;

    // A file that cannot be written is told, and the device still ends.
    run = start({"--root", root.string(), "--screenshot", "/nonexistent/folder/x.png", "--after", "0"}, scratch);
    // The command line was valid and the failure came while running, hence 1 and not 2.
    EXPECT_EQ(waitExit(run.pid), 1);
    EXPECT_NE(slurp(run.errors).find("/nonexistent/folder/x.png"), std::string::npos) << slurp(run.errors);
    fs::remove_all(scratch);
}

TEST(Launcher, HelpListsEveryOption) {
    fs::path scratch = freshFolder();
    Started run = start({"--help"}, scratch);
    EXPECT_EQ(waitExit(run.pid), 0);
    std::string help = slurp(scratch / "stdout");
    // F1 and Tab are not options, but the help text has to mention them too.
    for (const char* option : {"--root", "--time", "--speed", "--lang", "--store", "--schedule", "F1", "Tab"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    fs::remove_all(scratch);
}

// --help and the refusals of the command line in the device's language: a good --lang wherever
// it stands (the last one), else the host's locale; French for 0x040C only.
TEST(Launcher, HelpAndRefusalsSpeakTheDevicesLanguage) {
    // stream names the capture file to search, stdout for help and stderr for refusals.
    struct Case {
        const char* locale;
        std::vector<std::string> args;
        const char* stream;
        std::string says;
    };
    // The punctuation tells the languages apart as well: French has a space before the colon,
    // "pocketpc : ", and English has none. With two --lang options the second decides, a bad
    // --lang falls back to the locale even in the message that refuses it, and fr_CA gets English
    // although it is a French locale.
    const Case cases[] = {
        {"C", {"--lang", "0x040C", "--help"}, "stdout", "Utilisation : pocketpc [OPTION]..."},
        {"fr_FR.UTF-8", {"--help"}, "stdout", "Utilisation : pocketpc [OPTION]..."},
        {"fr_FR.UTF-8", {"--lang", "0x0409", "--help"}, "stdout", "Usage: pocketpc [OPTION]..."},
        {"C", {"--speed", "fast", "--lang=0x040C"}, "stderr",
         "pocketpc : --speed fast : ni \"virtual\" ni un nombre de 0.001 à 10000\nEssayez 'pocketpc --help'"},
        {"fr_FR.UTF-8", {"--colour"}, "stderr", "pocketpc : option inconnue --colour\n"},
        {"fr_FR.UTF-8", {"--time"}, "stderr", "pocketpc : --time demande une valeur\n"},
        {"fr_FR.UTF-8", {"--wake", "07:00"}, "stderr", "pocketpc : --wake demande --until\n"},
        {"fr_FR.UTF-8", {"--schedule", "2"}, "stderr", "pocketpc : --schedule 2 : pas une programmation de la forme"},
        {"C", {"--lang", "0x040C", "--lang", "0x0409", "--colour"}, "stderr", "pocketpc: unknown option --colour\n"},
        {"de_DE.UTF-8", {"--colour"}, "stderr", "pocketpc: unknown option --colour\nTry 'pocketpc --help'"},
        {"fr_FR.UTF-8", {"--lang", "French"}, "stderr", "pocketpc : --lang French : pas un identifiant de langue"},
        {"fr_CA.UTF-8", {"--root", ""}, "stderr", "pocketpc: --root needs a folder\n"},
    };
    fs::path scratch = freshFolder();
    for (const auto& c : cases) {
        // The arguments are for env: it drops POCKETPC_UILANG, so a value inherited from the
        // test's own environment cannot affect the result, and sets LC_ALL, which overrides LANG
        // and the other LC_ variables.
        std::vector<std::string> args = {"-u", "POCKETPC_UILANG", std::string("LC_ALL=") + c.locale};
        // These words have to stand after env's own options and assignments and before the
        // launcher, since env takes the first remaining word as the command to run.
        for (const std::string& word : emulatorWords()) {
            args.push_back(word);
        }
        args.push_back(launcher);
        args.insert(args.end(), c.args.begin(), c.args.end());
        Started run = start(args, scratch, "/usr/bin/env", {}, false);
        // Help cases all end with --help and must succeed; the others are refusals.
        EXPECT_EQ(waitExit(run.pid), c.args.back() == "--help" ? 0 : 2) << c.says;
        std::string said = slurp(scratch / c.stream);
        EXPECT_NE(said.find(c.says), std::string::npos) << c.locale << ": " << said;
    }
    // The French text tells every option the English one does.
    Started english = start({"--lang", "0x0409", "--help"}, scratch);
    ASSERT_EQ(waitExit(english.pid), 0);
    // Read before the French run starts, because that run truncates the same stdout file.
    std::string help = slurp(scratch / "stdout");
    Started french = start({"--lang", "0x040C", "--help"}, scratch);
    ASSERT_EQ(waitExit(french.pid), 0);
    std::string aide = slurp(scratch / "stdout");
    // The check goes one way: each option word found in the English text must occur in the French
    // one, while extra words in the French text pass.
    std::regex option("--[a-z]+");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
        EXPECT_NE(aide.find(it->str()), std::string::npos) << it->str();
    }
    fs::remove_all(scratch);
}

TEST(Launcher, FirstRunLaysOutTheDeviceAndLeavingEndsEveryProgram) {
    fs::path scratch = freshFolder();
    fs::path root = scratch / "device";
    Started run = start({"--root", root.string(), "--store", "Storage Card", "--time",
                     "2026-12-22T10:15:30", "--speed", "60", "--lang", "0x040C"},
                    scratch);
    // The manager appearing among the children is the sign that the first boot has got far enough
    // for the folder checks below.
    ASSERT_TRUE(eventually([&] {
        for (pid_t child : childrenOf(run.pid)) {
            if (programNameOf(child) == "NoxaVeltMgr") {
                return true;
            }
        }
        return false;
    })) << slurp(run.errors);
    for (const char* store : {"Storage", "IPSM", "Storage Card"}) {
        EXPECT_TRUE(fs::is_directory(root / "fs" / store)) << store;
    }
    fs::path folder = root / "fs/Storage Card/Program Files/NoxaVelt";
    EXPECT_EQ(slurp(folder / "NoxaVelt.cfg"), "00000/0:0");
    // The program folder belongs in the chosen store alone, so the two other stores must not have
    // one.
    EXPECT_FALSE(fs::exists(root / "fs/Storage/Program Files"));
    EXPECT_FALSE(fs::exists(root / "fs/IPSM/Program Files"));

    // A real sound of a second or so.
    SF_INFO info{};
    SNDFILE* sound = sf_open((folder / "stop.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    // Frames divided by the sample rate give seconds, so the bounds are half a second and three
    // seconds: at 22050 Hz, more than 11025 and fewer than 66150 frames.
    EXPECT_GT(info.frames, info.samplerate / 2);
    EXPECT_LT(info.frames, info.samplerate * 3);
    // A frame holds one sample for each channel, so the buffer needs frames times channels, while
    // sf_readf_short below counts in frames.
    std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(sound, samples.data(), info.frames);
    sf_close(sound);
    short loudest = 0;
    for (short s : samples) {
        loudest = std::max<short>(loudest, static_cast<short>(std::abs(s)));
    }
    EXPECT_GT(loudest, 1000) << "the sound is not silence";

    // The device clock of every program starts at the boot time given.
    EXPECT_NE(slurp(root / "journal.log").find("2026-12-22T10:15:3"), std::string::npos);

    // Listed before the signal, because once the launcher has exited its children can no longer be
    // found through it.
    std::vector<pid_t> children = childrenOf(run.pid);
    EXPECT_FALSE(children.empty());
    ::kill(run.pid, SIGTERM);
    // 128 + 15 = 143, the usual shell convention for an end by SIGTERM.
    EXPECT_EQ(waitExit(run.pid), 128 + SIGTERM);
    for (pid_t child : children) {
        EXPECT_TRUE(eventually([&] { return !alive(child); }, 5)) << programNameOf(child);
    }

    // A second boot keeps the device folder as it is.
    std::ofstream(folder / "NoxaVelt.cfg", std::ios::binary | std::ios::trunc) << "11000/22:30";
    // The settings were changed just before, so laying the folder out again would overwrite them
    // and be noticed. No --store is given this time, and the default store must still not receive
    // a second copy.
    run = start({"--root", root.string(), "--speed", "60"}, scratch);
    ASSERT_TRUE(eventually([&] { return !childrenOf(run.pid).empty(); }));
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(waitExit(run.pid), 128 + SIGTERM);
    EXPECT_EQ(slurp(folder / "NoxaVelt.cfg"), "11000/22:30");
    EXPECT_FALSE(fs::exists(root / "fs/Storage/Program Files"));
    fs::remove_all(scratch);
}

// The launcher's children once both have started (the interface runs headless here).
std::map<std::string, pid_t> programsStarted(pid_t launcherPid) {
    // Filled by the last poll and returned even when the wait times out, so callers check that it
    // holds two entries. That check also fails if a third program with another name is present.
    std::map<std::string, pid_t> found;
    eventually([&] {
        // Cleared on each poll, because a child may first be seen under another name before it has
        // become its own program, and such an entry would spoil the count.
        found.clear();
        for (pid_t child : childrenOf(launcherPid)) {
            found[programNameOf(child)] = child;
        }
        return found.count("NoxaVeltMgr") && found.count("NoxaVeltUI");
    });
    return found;
}

TEST(Launcher, EndsEveryProgramOnASignalAndExitsWithItsStatus) {
    fs::path scratch = freshFolder();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A root for each signal keeps the journals apart, so a line left by one signal cannot
        // satisfy the check for the next.
        fs::path root = scratch / ("device" + std::to_string(sig));
        Started run = start({"--root", root.string(), "--lang", "0x040C"}, scratch);
        auto programs = programsStarted(run.pid);
        ASSERT_EQ(programs.size(), 2u) << slurp(run.errors);
        ::kill(run.pid, sig);
        // Expected are 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
        EXPECT_EQ(waitExit(run.pid), 128 + sig) << sig;
        for (const auto& [name, pid] : programs) {
            // Checked at once, without eventually(): the launcher must have ended and reaped its
            // children before it exits, since an unreaped one would still count as alive.
            EXPECT_FALSE(alive(pid)) << name << " outlived the launcher";
        }
        std::string journal = slurp(root / "journal.log");
        EXPECT_NE(journal.find("pocketpc shut down by signal " + std::to_string(sig)), std::string::npos) << journal;
        EXPECT_NE(journal.find("NoxaVeltMgr ended by signal"), std::string::npos) << journal;
    }
    fs::remove_all(scratch);
}

// The device folder is a boundary: a part of it that is a symlink is refused, not followed, and
// nothing is written where it leads.
TEST(Launcher, APartOfTheDeviceFolderThatIsASymlinkIsNotFollowed) {
    struct Case {
        const char* part;
        const char* target; // beneath the outside folder
    } cases[] = {
        {"run", ""},
        {"run/pocketpc.lock", "pocketpc.lock"},
        {"fs", "fs"}, // a first run: the stores are not made there
    };
    for (const auto& c : cases) {
        fs::path scratch = freshFolder();
        fs::path root = scratch / "device", outside = scratch / "outside";
        fs::create_directories(outside);
        std::ofstream(outside / "keep") << "kept";
        // Only the parents of the link are real folders: for "run/pocketpc.lock" that is run, for
        // "run" and "fs" it is the root itself.
        fs::create_directories((root / c.part).parent_path());
        fs::create_symlink(outside / c.target, root / c.part);
        auto before = snapshot(outside);
        Started run = start({"--root", root.string()}, scratch);
        int code = -1;
        // waitExit() would block here if the launcher accepted the folder and kept running.
        // WNOHANG makes waitpid return 0 while it runs, which leaves code at -1 and the polling
        // goes on, for up to ten seconds.
        bool refused = eventually([&] {
            int status = 0;
            code = ::waitpid(run.pid, &status, WNOHANG) == run.pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return code >= 0;
        }, 10);
        if (!refused) { // it took the folder: it runs until told to end
            ::kill(run.pid, SIGTERM);
            waitExit(run.pid);
        }
        EXPECT_EQ(code, 1) << c.part;
        std::string said = slurp(run.errors);
        // The message has to name the link inside the device folder, so the user can tell which
        // part was refused.
        EXPECT_NE(said.find((root / c.part).string()), std::string::npos) << c.part << ": " << said;
        EXPECT_EQ(snapshot(outside), before) << c.part;
        fs::remove_all(scratch);
    }
}

TEST(Launcher, AKilledLauncherLeavesItsDeviceFolderFree) {
    fs::path scratch = freshFolder();
    fs::path root = scratch / "device";
    Started first = start({"--root", root.string()}, scratch);
    // Waiting for both programs makes sure the first launcher holds the folder before the second
    // one tries it.
    auto programs = programsStarted(first.pid);
    ASSERT_EQ(programs.size(), 2u) << slurp(first.errors);

    // While it runs, another launcher is refused before it writes anything.
    std::string journal = slurp(root / "journal.log");
    Started refused = start({"--root", root.string(), "--lang", "0x040C"}, scratch);
    EXPECT_EQ(waitExit(refused.pid), 1);
    std::string said = slurp(refused.errors);
    EXPECT_NE(said.find("pocketpc : le dossier de l'appareil " + root.string() + " est déjà utilisé"), std::string::npos)
        << said;
    // The refusal also has to give the pid of the launcher that holds the folder.
    EXPECT_NE(said.find(std::to_string(first.pid)), std::string::npos) << said;
    EXPECT_EQ(slurp(root / "journal.log"), journal);

    ::kill(first.pid, SIGKILL);
    // Reaps the killed launcher; the result is ignored because an end by signal gives -1.
    waitExit(first.pid);
    // SIGKILL cannot be caught, so the launcher had no chance to stop its programs, yet they must
    // still end within five seconds.
    for (const auto& program : programs) {
        EXPECT_TRUE(eventually([&] { return !alive(program.second); }, 5)) << program.first;
    }
    // The killed launcher could not tidy up either, so this start shows that whatever it left in
    // the folder does not block the next one.
    Started again = start({"--root", root.string()}, scratch);
    EXPECT_EQ(programsStarted(again.pid).size(), 2u) << slurp(again.errors);
    ::kill(again.pid, SIGTERM);
    EXPECT_EQ(waitExit(again.pid), 128 + SIGTERM) << slurp(again.errors);
    fs::remove_all(scratch);
}

} // namespace
