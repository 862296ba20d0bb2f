// device_folder_test.cpp - names whose case the device ignores, folder paths, the device folder as a boundary against symlinks, garbled shared records, the bounds of records and program logs, and a full store.
#include "../wav.h"
#include "records.h"
#include "sharedtable.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using host::testing::Device;

// Two opens with these rights clash unless each shares both reading and writing, so a second open
// that shares just reading gets error 32, a sharing violation.
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;

// The last error is left as CreateFileW set it, so callers can read it straight afterwards. The
// caller owns the handle and has to close it.
HANDLE openFile(const WCHAR* path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// What an open gave: "ok" or the error number; the handle is closed.
std::string tryOpen(const WCHAR* path, DWORD disposition, DWORD access = RW) {
    // A failing open that sets no error of its own would come back as "57005" (0xdead), which
    // matches none of the expected numbers, so a stale error can't pass as the right answer.
    SetLastError(0xdead);
    HANDLE h = openFile(path, access, FILE_SHARE_READ, disposition);
    if (h == INVALID_HANDLE_VALUE) {
        return std::to_string(GetLastError());
    }
    CloseHandle(h);
    return "ok";
}

// Reads through the host's own file system, past the device's path rules. A file that can't be
// opened gives an empty string, so a comparison with expected bytes fails without an exception.
std::string readHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next call looks at it. An existing file is replaced whole, and a symlink would be followed.
void writeHost(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sorted because a directory is iterated in no set order, while the tests compare whole lists. The
// error code overload turns a folder that can't be opened into an empty list.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every test runs with openat2 and with the resolution a name at a time that replaces it on a
// kernel without it.
class DeviceFolder : public ::testing::TestWithParam<bool> {
  protected:
    DeviceFolder() {
        host::resolveByWalking(GetParam());
        device.makeFolder("\\Storage\\Program Files\\NoxaVelt");
        device.writeFile("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", "11000/22:30");
        // A sibling of the device folder: a root of /tmp/d gives /tmp/d/../d-outside, which is
        // /tmp/d-outside. It must not lie under the root, since the tests use it as the place no
        // device path may reach.
        outside = device.root() + "/../" + fs::path(device.root()).filename().string() + "-outside";
        fs::create_directories(outside);
        writeHost(outside + "/secret", "outside bytes");
    }
    ~DeviceFolder() override {
        // The switch outlives the fixture, so it is put back for the plain tests that run later in
        // this process. The error code keeps remove_all from throwing out of a destructor.
        host::resolveByWalking(false);
        std::error_code ignored;
        fs::remove_all(outside, ignored);
    }
    // Checks the bytes and the list of names, so both a write through a link and a new file made
    // beside its target are noticed. A test that puts anything else in the folder has to make its
    // own checks.
    void expectOutsideUnchanged() {
        EXPECT_EQ(readHost(outside + "/secret"), "outside bytes");
        EXPECT_EQ(namesIn(outside), std::vector<std::string>{"secret"});
    }

    // Declared before `outside`, and built before the constructor body runs, because the body
    // needs its root to lay out files and to derive the outside path.
    Device device{"2026-12-22T22:30:00", "NoxaVeltMgr"};
    std::string outside;
};

// Each TEST_P runs twice, and the suffix tells which way of resolving failed: false ends in
// /Openat2, true in /NameByName.
INSTANTIATE_TEST_SUITE_P(Resolution, DeviceFolder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NameByName" : "Openat2"; });

// ---- Names ignore case and keep it -----------------------------------------------------------

TEST_P(DeviceFolder, NamesInAnotherCaseAreTheSameFile) {
    // Each name in the path differs in case from the one on the host, so folders as well as the
    // file must be matched without regard to case.
    const WCHAR* shouted = u"\\STORAGE\\program files\\NOXAVELT\\noxavelt.CFG";
    HANDLE h = openFile(shouted, RW, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char bytes[12] = {};
    DWORD count = 0;
    EXPECT_TRUE(ReadFile(h, bytes, 11, &count, nullptr));
    EXPECT_EQ(std::string(bytes, count), "11000/22:30");
    // Two spellings of one file meet the same share modes.
    EXPECT_EQ(tryOpen(u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", OPEN_EXISTING), "32");
    CloseHandle(h);

    // Creating under another spelling opens the file that is there, and keeps its name.
    EXPECT_EQ(tryOpen(shouted, CREATE_NEW), "80");
    // CREATE_ALWAYS succeeds on an existing file and still reports ERROR_ALREADY_EXISTS, so here
    // the last error is checked after a successful open. Clearing it first shows that this call
    // set it.
    SetLastError(0);
    h = openFile(shouted, RW, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
    CloseHandle(h);
    std::string folder = device.hostPath("\\Storage\\Program Files\\NoxaVelt");
    // One name in the list proves that CREATE_ALWAYS emptied the existing file. On a host that
    // tells case apart, a second file spelled noxavelt.CFG would show up here.
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"NoxaVelt.cfg"});

    // A new file keeps the case it was created with, in the folder of the other spelling.
    EXPECT_EQ(tryOpen(u"\\storage\\PROGRAM FILES\\noxavelt\\Stop.Wav", CREATE_NEW), "ok");
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"NoxaVelt.cfg", "Stop.Wav"}));
    EXPECT_EQ(tryOpen(u"\\Storage\\Program Files\\NoxaVelt\\missing.cfg", OPEN_EXISTING), "2");
    // Error 2 means just the last name is missing, error 3 that a folder on the way is.
    // OPEN_ALWAYS may create a file but no folder, so it gets 3 as well.
    EXPECT_EQ(tryOpen(u"\\Storage\\Missing\\NoxaVelt.cfg", OPEN_ALWAYS), "3");

    EXPECT_EQ(GetFileAttributesW(u"\\storage\\PROGRAM FILES"), DWORD{FILE_ATTRIBUTE_DIRECTORY});
    EXPECT_EQ(GetFileAttributesW(shouted), DWORD{FILE_ATTRIBUTE_NORMAL});

    // Stop.Wav was created empty above and needs sound data before it can play. The second call
    // below fails on its trailing separator alone, as the same name without it has just played.
    device.writeFile("\\Storage\\Program Files\\NoxaVelt\\Stop.Wav", silentWave(500));
    EXPECT_TRUE(PlaySoundW(u"\\Storage\\Program Files\\NoxaVelt\\STOP.WAV", nullptr, SND_FILENAME));
    EXPECT_FALSE(PlaySoundW(u"\\Storage\\Program Files\\NoxaVelt\\STOP.WAV\\", nullptr, SND_FILENAME));
}

TEST_P(DeviceFolder, ShareModesHoldAcrossSpellingsBetweenProcesses) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The holder has to be a separate process, since share modes kept in one program's memory
    // would pass the test above and still fail here.
    pid_t child = ::fork();
    if (child == 0) {
        HANDLE h = openFile(u"\\storage\\program files\\noxavelt\\noxavelt.cfg", RW, 0, OPEN_EXISTING);
        char answer = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        ::pause(); // holds the file until killed
        ::_exit(0);
    }
    char answer = 0;
    // Blocks until the child has tried its open and answered, so the parent can't run ahead of it
    // and find the file free.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    // The child shares nothing (share 0), so even an open that asks just to read is refused.
    EXPECT_EQ(tryOpen(u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", OPEN_EXISTING, GENERIC_READ), "32");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL left the child no chance to close its handle. The open succeeds because a share mode
    // ends with the process that held it; waitpid made sure that process was gone.
    EXPECT_EQ(tryOpen(u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", OPEN_EXISTING), "ok");
    ::close(ready[0]);
    ::close(ready[1]);
}

// ---- Folder paths: a trailing separator names a folder (as the real system answers) ------------

TEST_P(DeviceFolder, TrailingSeparatorsNameFolders) {
    struct Case {
        const WCHAR* path;
        DWORD attributes; // INVALID_FILE_ATTRIBUTES: fails with `error`
        DWORD error;
    };
    // The error depends on where the path breaks. A file used as a folder gives "path not found",
    // a missing last name gives "file not found" even with a separator after it, and a missing
    // name further up gives "path not found".
    const Case attributes[] = {
        {u"\\Storage\\Program Files", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"\\Storage\\Program Files\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"\\Storage\\Program Files\\\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg\\", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {u"\\Storage\\Missing\\", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {u"\\Missing\\x\\", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : attributes) {
        SCOPED_TRACE(host::narrow(c.path));
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.path), c.attributes);
        if (c.attributes == INVALID_FILE_ATTRIBUTES) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }

    // CreateFileW: "ok" or the error, for new, create, existing, always, truncate.
    struct Open {
        const WCHAR* path;
        // Indexed by disposition minus one, since CREATE_NEW is 1 and TRUNCATE_EXISTING is 5.
        const char* results[5];
    };
    // 80 is "file exists", 5 "access denied", 123 "invalid name", 2 "file not found" and 3 "path
    // not found". For new.cfg with a separator, the dispositions that could create a file get 123,
    // while OPEN_EXISTING and TRUNCATE_EXISTING, which need one, get 2.
    const Open opens[] = {
        {u"\\Storage\\Program Files\\", {"80", "5", "5", "5", "5"}},
        {u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg\\", {"80", "123", "123", "123", "123"}},
        {u"\\Storage\\Program Files\\NoxaVelt\\new.cfg\\", {"123", "123", "2", "123", "2"}},
        {u"\\Storage\\Nope\\x\\", {"3", "3", "3", "3", "3"}},
    };
    for (const Open& o : opens) {
        for (DWORD d = CREATE_NEW; d <= TRUNCATE_EXISTING; ++d) {
            SCOPED_TRACE(host::narrow(o.path) + " disposition " + std::to_string(d));
            EXPECT_EQ(tryOpen(o.path, d), o.results[d - 1]);
        }
    }
    // The loop made 20 attempts, some of them with CREATE_ALWAYS and TRUNCATE_EXISTING. The
    // refusals must come before any effect: no new file, and the record not emptied.
    EXPECT_FALSE(device.exists("\\Storage\\Program Files\\NoxaVelt\\new.cfg"));
    EXPECT_EQ(device.readFile("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg"), "11000/22:30");
}

// ---- The device folder is a boundary ---------------------------------------------------------

TEST_P(DeviceFolder, ARecordThatIsASymlinkIsNeitherFollowedNorReplaced) {
    std::string record = device.hostPath("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg");
    fs::remove(record);
    fs::create_symlink(outside + "/secret", record);
    const WCHAR* path = u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg";
    for (DWORD d = CREATE_NEW; d <= TRUNCATE_EXISTING; ++d) {
        SCOPED_TRACE(d);
        HANDLE h = openFile(path, RW, 0, d);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        // A program may ignore the failed open and write anyway, so the write and the close are
        // made with the invalid handle too. Neither may reach the link's target.
        WriteFile(h, "00000/0:0", 9, nullptr, nullptr);
        CloseHandle(h);
        // A link counts as a taken name, so CREATE_NEW answers 80 and the other four dispositions
        // 5. It is never reported as missing, which would invite a program to create the file.
        EXPECT_EQ(tryOpen(u"\\storage\\program files\\noxavelt\\noxavelt.cfg", d), d == CREATE_NEW ? "80" : "5");
    }
    // Access 0 asks for no data, just for the file's attributes, and is refused like the rest.
    EXPECT_EQ(tryOpen(path, OPEN_EXISTING, 0), "5");
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    fs::remove(record);
    fs::create_symlink(outside + "/secret", device.hostPath("\\Storage\\Program Files\\NoxaVelt\\stop.wav"));
    // The target now holds a proper wave, so the link is the one reason left for PlaySoundW to
    // fail. The old bytes go back before the final check compares them.
    writeHost(outside + "/secret", silentWave(100));
    EXPECT_FALSE(PlaySoundW(u"\\Storage\\Program Files\\NoxaVelt\\stop.wav", nullptr, SND_FILENAME));
    writeHost(outside + "/secret", "outside bytes");
    expectOutsideUnchanged();
}

TEST_P(DeviceFolder, AStoreThatIsASymlinkLeadsNowhere) {
    // The outside folder gets the same tree and a record with other bytes, so following the link
    // would succeed. An error 3 can then come only from refusing the link.
    fs::create_directories(outside + "/Program Files/NoxaVelt");
    writeHost(outside + "/Program Files/NoxaVelt/NoxaVelt.cfg", "11111/23:55");
    fs::create_directory_symlink(outside, device.hostPath("\\IPSM"));
    for (const WCHAR* path : {u"\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg",
                              u"\\ipsm\\program files\\noxavelt\\noxavelt.cfg",
                              u"\\IPSM\\Program Files\\NoxaVelt\\new.cfg"}) {
        SCOPED_TRACE(host::narrow(path));
        for (DWORD d = CREATE_NEW; d <= TRUNCATE_EXISTING; ++d) {
            // A link in the middle of a path gives "path not found" for each disposition, unlike a
            // link as the last name, which gives 80 or 5.
            EXPECT_EQ(tryOpen(path, d), "3");
        }
        EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_PATH_NOT_FOUND});
    }
    EXPECT_EQ(GetFileAttributesW(u"\\IPSM"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(readHost(outside + "/Program Files/NoxaVelt/NoxaVelt.cfg"), "11111/23:55");
    EXPECT_EQ(namesIn(outside + "/Program Files/NoxaVelt"), std::vector<std::string>{"NoxaVelt.cfg"});

    // The file system folder itself as a symlink: no file of the device is reached.
    fs::rename(device.root() + "/fs", device.root() + "/fs.real");
    // This link's target lies inside the device root, and it is refused all the same: what counts
    // is that a link stands there, not where it leads.
    fs::create_directory_symlink(device.root() + "/fs.real", device.root() + "/fs");
    host::setDeviceRoot(device.root()); // the folder is opened afresh
    EXPECT_EQ(tryOpen(u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", OPEN_EXISTING), "3");
    EXPECT_EQ(tryOpen(u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", OPEN_EXISTING, 0), "3");
}

TEST_P(DeviceFolder, SymlinksUnderRunAndAtTheJournalReachNothingOutside) {
    // What a device folder of an older layout, or someone else, may have left there.
    fs::create_directories(device.root() + "/run");
    for (const char* name : {"state", "power", "registry", "registry.new", "registry.lock",
                             "files", "files.lock", "foreground"}) {
        // Each link leads to the same outside file, so a write through whichever of them shows up
        // in the one check at the end.
        fs::create_symlink(outside + "/secret", device.root() + "/run/" + name);
    }
    fs::create_symlink(outside + "/secret", device.root() + "/journal.log");

    ::testing::internal::CaptureStderr();
    HANDLE h = openFile(u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", RW, FILE_SHARE_READ, OPEN_ALWAYS);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"NoxaVelt");
    keybd_event(VK_F18, 0, KEYEVENTF_SILENT, 0);
    EXPECT_FALSE(host::devicePoweredOn());
    host::wakeDevice();
    // The count starts from zero because the link at run/power is not read as a record; this wake
    // is the first.
    EXPECT_EQ(host::deviceWakeCount(), 1u);
    CloseHandle(mutex);
    std::string told = ::testing::internal::GetCapturedStderr();
    // A journal that can't be written doesn't stop the call that wanted to log. The loss is told
    // on stderr.
    EXPECT_NE(told.find("journal.log not written"), std::string::npos) << told;
    expectOutsideUnchanged();
    // The link at run/files is left as it was found, while the one at run/state has given way,
    // since the shared table needs that name.
    EXPECT_TRUE(fs::is_symlink(device.root() + "/run/files"));
    EXPECT_FALSE(fs::is_symlink(device.root() + "/run/state"));
}

TEST_P(DeviceFolder, ARunFolderThatIsASymlinkIsNotUsed) {
    fs::create_directory_symlink(outside, device.root() + "/run");
    ::testing::internal::CaptureStderr();
    // The share modes then live on the files themselves.
    HANDLE h = openFile(u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", RW, 0, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(tryOpen(u"\\storage\\program files\\noxavelt\\noxavelt.cfg", OPEN_EXISTING), "32");
    CloseHandle(h);
    EXPECT_EQ(tryOpen(u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", OPEN_EXISTING), "ok");
    EXPECT_EQ(tryOpen(u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", OPEN_EXISTING, 0), "ok");
    // Named mutexes too: held by another program, the name exists; once it has ended, not.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, u"NoxaVelt");
        // A last error of 0 means the child made the mutex itself. ERROR_ALREADY_EXISTS would also
        // come with a valid handle, so the handle alone proves nothing.
        char answer = mutex && GetLastError() == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"NoxaVelt");
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
    // This program's own handle has to go before the child is killed. Otherwise it would keep the
    // name alive, and the next create would report an existing mutex.
    CloseHandle(mutex);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    mutex = CreateMutexW(nullptr, FALSE, u"NoxaVelt");
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(mutex);
    ::close(ready[0]);
    ::close(ready[1]);
    keybd_event(VK_F18, 0, KEYEVENTF_SILENT, 0);
    std::string told = ::testing::internal::GetCapturedStderr();
    // Switching off has a power record to write, but the folder for it is a link. The message
    // names that folder, and the check after it shows that nothing was put into the link's target.
    EXPECT_NE(told.find("/run"), std::string::npos) << told;
    expectOutsideUnchanged();
}

// ---- Garbled shared records are no records ---------------------------------------------------

TEST_P(DeviceFolder, GarbledSharedRecordsAreTreatedAsAbsent) {
    std::string run = device.root() + "/run";
    fs::create_directories(run);
    // The third entry has exactly the table's size, so a check of the size alone would accept it;
    // the others are too short or one byte too long.
    const std::string garbage[] = {"", "x", std::string(host::run::tableBytes(), '\xff'),
                                   std::string(host::run::tableBytes() + 1, '\0')};
    for (const std::string& bytes : garbage) {
        SCOPED_TRACE(bytes.size());
        host::resetDevice();
        host::setDeviceRoot(device.root()); // lets go of the table, as a process that ended
        writeHost(run + "/state", bytes);
        // A garbled table may neither block an open nor switch off sharing: the first open
        // succeeds, and the second is refused with 32 while the first is held.
        HANDLE h = openFile(u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", RW, 0, OPEN_EXISTING);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(tryOpen(u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", OPEN_EXISTING), "32");
        CloseHandle(h);
    }
    // A valid record is 15 bytes: the state padded to four, ten digits and a newline. These break
    // one rule each, such as a missing newline, a letter among the digits, a count above
    // 4294967295 or bytes after the end. Each reads as switched on with no wakes.
    for (const char* bytes : {"", "off", "off banana\n", "off 0000000001", "off 00000000x1\n",
                              "off 9999999999\n", "off 0000000001\nmore bytes after it"}) {
        SCOPED_TRACE(bytes);
        writeHost(run + "/power", bytes);
        EXPECT_TRUE(host::devicePoweredOn());
        EXPECT_EQ(host::deviceWakeCount(), 0u);
    }
    keybd_event(VK_F18, 0, KEYEVENTF_SILENT, 0);
    // The garbled text before it was longer than 15 bytes, so an exact match shows that no tail of
    // it was left. The count starts again at 0, and the wake below makes it 1.
    EXPECT_EQ(readHost(run + "/power"), "off 0000000000\n");
    host::wakeDevice();
    EXPECT_EQ(readHost(run + "/power"), "on  0000000001\n");
}

// Anyone may cut run/state short while programs map it. The program that meets the cut goes on
// (in a child here: it would die of SIGBUS), the table is made whole again, and share modes hold
// again from the next opens on.
TEST_P(DeviceFolder, AStateFileCutShortUnderARunningProgramIsMadeWholeAgain) {
    const WCHAR* record = u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg";
    std::string state = device.root() + "/run/state";
    CloseHandle(openFile(record, RW, 0, OPEN_EXISTING)); // attached, the table mapped
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The exit code tells the parent which step failed: 10 the truncation, 11 the open that
        // met the cut, 12 the next open, 13 a second open that was not refused. Test assertions in
        // the child would not reach the parent's result.
        if (::truncate(state.c_str(), 0) != 0) {
            ::_exit(10);
        }
        HANDLE during = openFile(record, RW, 0, OPEN_EXISTING); // meets the cut
        if (during == INVALID_HANDLE_VALUE) {
            ::_exit(11);
        }
        CloseHandle(during);
        HANDLE first = openFile(record, RW, 0, OPEN_EXISTING);
        bool refused = tryOpen(record, OPEN_EXISTING) == "32";
        CloseHandle(first);
        ::_exit(first == INVALID_HANDLE_VALUE ? 12 : refused ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by SIGBUS has no exit code, so this comes before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fs::file_size(state), host::run::tableBytes());
    // This program, which mapped the table before the cut, meets it too and goes on.
    HANDLE h = openFile(record, RW, 0, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    h = openFile(record, RW, 0, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(tryOpen(record, OPEN_EXISTING), "32");
    CloseHandle(h);
}

// ---- Records keep to their bounds --------------------------------------------------------------

TEST(SharedRecords, TextsAreCutAtTheirBoundsAndACopyKeepsToItsRoom) {
    Device device{"2026-12-22T22:30:00", "AProgramWhoseNameIsLongerThanARecordHolds"};
    // Forty units over the bound, so each cut has something to remove. The long text goes in as a
    // name, as a detail at creation and as a detail set later, because each is a separate way into
    // a record.
    const std::u16string longText(host::run::recordTextUnits + 40, u'x');
    ASSERT_TRUE(host::run::addRecord('T', 1, longText, u"short"));
    ASSERT_TRUE(host::run::addRecord('T', 2, u"two", longText));
    ASSERT_TRUE(host::run::addRecord('T', 3, u"three", u""));
    host::run::setRecordDetail('T', 3, longText);

    std::vector<host::run::Record> all = host::run::records('T');
    ASSERT_EQ(all.size(), 3u);
    for (const auto& r : all) {
        EXPECT_EQ(r.programText(), std::string_view("AProgramWhoseNameIsLongerThanARecordHolds")
                                       .substr(0, host::run::recordProgramBytes));
        EXPECT_EQ(r.pid, ::getpid());
    }
    EXPECT_EQ(all[0].nameText(), longText.substr(0, host::run::recordTextUnits));
    EXPECT_EQ(all[0].detailText(), u"short");
    EXPECT_EQ(all[1].detailText(), longText.substr(0, host::run::recordTextUnits));
    EXPECT_EQ(all[2].detailText(), longText.substr(0, host::run::recordTextUnits));

    host::run::Record room[2];
    // With room for two of the three records, the call fills both places in order and returns 2.
    // With no room at all, as below, it returns the full count, 3.
    EXPECT_EQ(host::run::records('T', room, 2), 2u);
    EXPECT_EQ(room[0].handle, 1u);
    EXPECT_EQ(room[1].handle, 2u);
    EXPECT_EQ(host::run::records('T', nullptr, 0), 3u);
    EXPECT_TRUE(host::run::records('U').empty());
}

// A path as long as the device takes (MAX_PATH - 1 units) whose every unit is three bytes on the
// host opens the file it names, in the exact spelling and in another case; one unit more is
// refused.
TEST(DevicePaths, APathOfMaxPathUnitsInThreeByteCharactersOpensItsFile) {
    Device device;
    const std::u16string name(80, u'\u0416');  // Ж: 80 units, 240 bytes, within a host name
    const std::u16string folders = u"\\" + name + u"\\" + name + u"\\" + name;
    // The three folders take 3 x 81 = 243 units, so after one more separator the last name gets 15
    // letters: 243 + 1 + 15 = 259.
    std::u16string path = folders + u"\\" + std::u16string(259 - folders.size() - 1, u'\u0416');
    ASSERT_EQ(path.size(), 259u);
    std::string onHost = host::narrow(folders.c_str());
    std::replace(onHost.begin(), onHost.end(), '\\', '/');
    fs::create_directories(std::string(host::deviceRoot().c_str()) + "/fs" + onHost);
    // The folders exist on the host in capitals, and the path now turns to small letters, so the
    // open that follows must match each folder in another case.
    for (char16_t& c : path) {
        c = c == u'\u0416' ? u'\u0436' : c; // ж
    }
    HANDLE file = openFile(reinterpret_cast<const WCHAR*>(path.c_str()), RW, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(file);
    // Folders in their exact spelling, followed by the last name as it was created, in small
    // letters. Both mixes must lead to the same file.
    std::u16string upper = folders + path.substr(folders.size());
    file = openFile(reinterpret_cast<const WCHAR*>(upper.c_str()), RW, 0, OPEN_EXISTING);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << "the same file in another case";
    CloseHandle(file);

    std::u16string longer = path + u"\u0436";
    SetLastError(0);
    EXPECT_EQ(openFile(reinterpret_cast<const WCHAR*>(longer.c_str()), RW, 0, CREATE_NEW),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_PATH_NOT_FOUND});
}

// ---- Program logs under run/ -----------------------------------------------------------------

TEST(ProgramLog, OnlyANameThatMakesOneFileUnderRunIsTaken) {
    Device device;
    // On Linux NAME_MAX is 255, so this is 251 letters, and ".log" brings it to exactly 255. One
    // letter more can't be a file name. The name with a null byte inside is built with its length,
    // as a plain literal would end after "a".
    const std::string longest(NAME_MAX - 4, 'p'); // with ".log": the longest file name
    struct Case {
        std::string program;
        bool taken;
    } cases[] = {{"NoxaVeltMgr", true}, {longest, true},         {longest + "p", false},
                 {"", false},           {".hidden", false},     {"a/b", false},
                 {"../up", false},      {std::string("a\0b", 3), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        int fd = host::openProgramLog(c.program);
        EXPECT_EQ(fd >= 0, c.taken);
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, "said\n", 5), 5);
            ::close(fd);
            EXPECT_EQ(readHost(device.root() + "/run/" + c.program + ".log"), "said\n");
        }
    }
    // Other entries may lie in run/, so just names ending in .log are counted. The two accepted
    // programs account for both.
    size_t logs = 0;
    for (const std::string& name : namesIn(device.root() + "/run")) {
        logs += name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0;
    }
    EXPECT_EQ(logs, 2u); // nothing made for a refused name
}

// ---- A full store ----------------------------------------------------------------------------

// The device folder on a small store of its own, filled up once the device has started.
class FullStore : public ::testing::Test {
  protected:
    void SetUp() override {
        store = device.root() + "-store";
        fs::create_directories(store);
        // Mounting needs rights a test run may lack, in which case the test is skipped. The folder
        // is removed here because TearDown, which runs after a skip too, clears it just when
        // `mounted` is set.
        if (::mount("tmpfs", store.c_str(), "tmpfs", 0, "size=1m") != 0) {
            fs::remove(store);
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        }
        mounted = true;
        fs::create_directories(store + "/fs/IPSM/Program Files/NoxaVelt");
        writeHost(store + "/fs/IPSM/Program Files/NoxaVelt/NoxaVelt.cfg", "11000/22:30");
        host::setDeviceRoot(store);
    }
    void TearDown() override {
        // The device lets go of the store and turns back to its own root before the unmount.
        // MNT_DETACH takes the mount away even if something still has a file open there.
        host::resetDevice();
        host::setDeviceRoot(device.root());
        if (mounted) {
            ::umount2(store.c_str(), MNT_DETACH);
            fs::remove(store);
        }
    }
    // Writes until the store takes no more: 1 MB holds at most 256 blocks of 4096 bytes. If the
    // open fails, the first write fails too and the loop ends at once.
    void fill() {
        int fd = ::open((store + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

    Device device{"2026-12-22T22:30:00", "NoxaVeltMgr"};
    std::string store;
    bool mounted = false;
};

TEST_F(FullStore, TheDeviceRecordsItIsOffAndTellsTheLostJournalLine) {
    const WCHAR* record = u"\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg";
    EXPECT_EQ(tryOpen(record, OPEN_ALWAYS), "ok"); // the manager's start: run/ is laid out
    fill();
    ::testing::internal::CaptureStderr();
    keybd_event(VK_F18, 0, KEYEVENTF_SILENT, 0);
    std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(host::devicePoweredOn());
    EXPECT_EQ(readHost(store + "/run/power"), "off 0000000000\n");
    EXPECT_NE(told.find("journal.log not written (No space left on device)"), std::string::npos) << told;
    // VK_F18 is 0x81. The lost line itself goes to stderr along with the reason, so what happened
    // can still be read there.
    EXPECT_NE(told.find("keybd_event vk=0x81"), std::string::npos) << told;

    // Opens, records and a new file's refusal keep working or fail plainly; nothing is lost.
    EXPECT_EQ(tryOpen(record, OPEN_ALWAYS), "ok");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"NoxaVelt");
    EXPECT_NE(mutex, nullptr);
    CloseHandle(mutex);
    HANDLE h = openFile(u"\\IPSM\\Program Files\\NoxaVelt\\new.cfg", RW, 0, CREATE_ALWAYS);
    DWORD written = 0;
    std::string big(8192, 'y');
    // Either answer will do, a refused create or a failed write, but 8192 bytes must not be
    // reported as written to a full store.
    EXPECT_FALSE(h != INVALID_HANDLE_VALUE && WriteFile(h, big.data(), 8192, &written, nullptr));
    CloseHandle(h);
    EXPECT_EQ(readHost(store + "/fs/IPSM/Program Files/NoxaVelt/NoxaVelt.cfg"), "11000/22:30");
}

TEST_F(FullStore, AStoreFullBeforeTheFirstOpenStillKeepsTheShareModes) {
    // Filled before the first open, so there is no room left when the device comes to lay out
    // run/. Sharing still has to work: 32 while the handle is held, "ok" once it is closed.
    fill();
    ::testing::internal::CaptureStderr();
    const WCHAR* record = u"\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg";
    HANDLE h = openFile(record, RW, FILE_SHARE_READ, OPEN_ALWAYS);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(tryOpen(record, OPEN_ALWAYS), "32");
    CloseHandle(h);
    EXPECT_EQ(tryOpen(record, OPEN_ALWAYS), "ok");
    std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("No space left on device"), std::string::npos) << told;
}

} // namespace
