// shared_table_test.cpp - the device's shared table across programs: its lock against holders that cannot let go or are stopped, every damage of run/state under running programs, room for the device's programs and the refusal past it.
#include "records.h"
#include "sharedtable.h"
#include "tablelayout.h"
#include "tablelock.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <memory>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using host::testing::Device;
using Clock = std::chrono::steady_clock;

constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
const WCHAR* const contested = u"\\Storage\\contested.cfg";

HANDLE openExclusively(const WCHAR* path = contested) {
    return CreateFileW(path, RW, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the programs of one test count together, in memory they all map.
struct Tally {
    std::atomic<int> holders;   // programs holding the contested file now
    std::atomic<int> conflicts; // times a program was let in while another held it
    std::atomic<int> grants;
    std::atomic<int> longestCallMs;
    std::atomic<int> stop;
};
// Lock-free, as memory that processes share needs: in instructions on x86-64, through the
// kernel's compare-and-swap helper on ARMv5 (which has no such instruction), so known at run time.
static_assert(ATOMIC_INT_LOCK_FREE > 0);

Tally* makeTally() {
    void* at = ::mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    Tally* tally = at == MAP_FAILED ? nullptr : new (at) Tally{};
    if constexpr (!std::atomic<int>::is_always_lock_free) {
        if (tally && !tally->holders.is_lock_free()) {
            return nullptr;
        }
    }
    return tally;
}

void noteCall(Tally& tally, Clock::time_point start) {
    int ms = static_cast<int>(msSince(start));
    int longest = tally.longestCallMs.load();
    while (ms > longest && !tally.longestCallMs.compare_exchange_weak(longest, ms)) {
    }
}

// A program of the device that, until told to stop or for `rounds` rounds, opens the contested
// file exclusively and holds it a moment, makes and closes a mutex name, and adds, changes and
// removes a record of its own: each call timed. An alarm ends a program whose calls wait
// without bound.
pid_t startProgram(Tally& tally, int index, int rounds = -1) {
    pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    ::alarm(30);
    for (int round = 0; round != rounds && !tally.stop.load(); ++round) {
        auto start = Clock::now();
        HANDLE h = openExclusively();
        noteCall(tally, start);
        if (h != INVALID_HANDLE_VALUE) {
            if (tally.holders.fetch_add(1) != 0) {
                tally.conflicts.fetch_add(1);
            }
            tally.grants.fetch_add(1);
            ::usleep(200);
            tally.holders.fetch_sub(1);
            CloseHandle(h);
        }
        start = Clock::now();
        CloseHandle(CreateMutexW(nullptr, FALSE, u"a name every program makes"));
        host::run::addRecord('T', static_cast<uint64_t>(index) << 32 | 7, u"record", u"");
        host::run::setRecordDetail('T', static_cast<uint64_t>(index) << 32 | 7, u"changed");
        host::run::removeRecord('T', static_cast<uint64_t>(index) << 32 | 7);
        noteCall(tally, start);
    }
    ::_exit(0);
}

// How a program ended: "ok", or what ended it.
std::string ending(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return "not reaped";
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == 0 ? "ok" : "exit " + std::to_string(WEXITSTATUS(status));
    }
    return WTERMSIG(status) == SIGALRM ? "waited without bound" : "signal " + std::to_string(WTERMSIG(status));
}

void writeAt(const std::string& path, off_t offset, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::string randomBytes(std::mt19937& rng, size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

std::string word(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// ---- The lock ---------------------------------------------------------------------------------

// The tag of the live claim of program `pid`, read from run/state as any program may.
uint32_t tagOf(const std::string& state, pid_t pid) {
    int fd = ::open(state.c_str(), O_RDONLY | O_CLOEXEC);
    host::run::Slot slots[host::run::slotCount] = {};
    ssize_t got = ::pread(fd, slots, sizeof slots, offsetof(host::run::Table, slots));
    ::close(fd);
    for (uint32_t i = 0; got == sizeof slots && i < host::run::slotCount; ++i) {
        if (slots[i].pid == pid) {
            return host::run::lockTag(i, slots[i].generation);
        }
    }
    ADD_FAILURE() << "no claim of " << pid;
    return 0;
}

// A program of the device that attaches, then waits for its pipe to close.
struct Idle {
    explicit Idle(bool holdLock = false) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            CloseHandle(openExclusively(u"\\Storage\\own.cfg")); // attached
            if (holdLock) {
                host::run::OpenTable table;
                char c = 1;
                (void)!::write(ready[1], &c, 1);
                ::raise(SIGSTOP); // held, stopped
            } else {
                char c = 1;
                (void)!::write(ready[1], &c, 1);
                (void)!::read(done[0], &c, 1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
    }
    ~Idle() {
        ::close(done[1]);
        ::kill(pid, SIGCONT);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
    int done[2] = {-1, -1};
};

// An open made in another program, its answer read later: the time it took, or -1 while none.
struct OpenElsewhere {
    OpenElsewhere() {
        if (::pipe(answer) != 0) {
            return;
        }
        start = Clock::now();
        pid = ::fork();
        if (pid == 0) {
            ::close(answer[0]);
            HANDLE h = openExclusively();
            char c = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
            (void)!::write(answer[1], &c, 1);
            ::_exit(0);
        }
        ::close(answer[1]);
    }
    ~OpenElsewhere() {
        ::close(answer[0]);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // 'y', 'n', or 0 when no answer came within `ms`.
    char within(int ms) {
        pollfd p{answer[0], POLLIN, 0};
        char c = 0;
        if (::poll(&p, 1, ms) == 1 && ::read(answer[0], &c, 1) == 1) {
            tookMs = msSince(start);
        }
        return c;
    }
    pid_t pid = -1;
    int answer[2] = {-1, -1};
    Clock::time_point start;
    int64_t tookMs = -1;
};

constexpr off_t lockOffset = offsetof(host::run::Table, header.lock);

// Whatever the lock's word holds, a program gets in within a bound: a holder killed inside the
// lock, tags no claim has, this program's own slot, and the tag of a live program that is not in
// the lock (a word copied from another moment) are all taken over from.
TEST(TableLock, AWordNoHolderWillLetGoIsTakenOverWithinABound) {
    Device device;
    device.makeFolder("\\Storage");
    std::string state = device.root() + "/run/state";
    CloseHandle(openExclusively(u"\\Storage\\own.cfg"));
    struct Case {
        const char* what;
        uint32_t (*word)(const std::string& state, pid_t live);
        int boundMs;
    };
    const Case cases[] = {
        {"a slot never claimed", [](const std::string&, pid_t) { return host::run::lockTag(100, 5); }, 500},
        {"no slot at all", [](const std::string&, pid_t) { return 0x7fffffffu; }, 500},
        {"waiters and no holder", [](const std::string&, pid_t) { return 0x80000000u; }, 500},
        {"every bit", [](const std::string&, pid_t) { return 0xffffffffu; }, 500},
        {"this program's slot",
         [](const std::string& s, pid_t) { return tagOf(s, ::getpid()) ^ (1u << 8); }, 500},
        {"a live program's slot under a generation it does not have",
         [](const std::string& s, pid_t live) { return tagOf(s, live) ^ (1u << 8); }, 500},
        {"a live program outside the lock", [](const std::string& s, pid_t live) { return tagOf(s, live); },
         4000},
        {"the word a cut took, with no one inside", [](const std::string&, pid_t) { return host::run::cutWord; },
         2000},
    };
    Idle live;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeAt(state, lockOffset, word(c.word(state, live.pid)));
        auto start = Clock::now();
        HANDLE h = openExclusively();
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_LT(msSince(start), c.boundMs);
        OpenElsewhere other;
        EXPECT_EQ(other.within(2000), 'n') << "the share rule holds after the takeover";
        CloseHandle(h);
    }
    // A program killed while it holds the lock.
    pid_t child = ::fork();
    if (child == 0) {
        host::run::OpenTable table;
        ::raise(table.usable() ? SIGKILL : SIGTERM);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    auto start = Clock::now();
    HANDLE h = openExclusively();
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_LT(msSince(start), 500);
    CloseHandle(h);
    EXPECT_EQ(host::run::tableFault(), nullptr);
}

// A holder whose slot lost its bytes (a cut that takes the slots and keeps the lock's word, or
// bytes written over the slots) is unknown by them until it writes its slot again: a program that
// comes meanwhile waits for the holder to let go, never gets in beside it.
TEST(TableLock, AHolderWhoseSlotLostItsBytesIsWaitedFor) {
    struct Case {
        const char* what;
        bool cut;
        off_t size;  // what a cut leaves
        int holdMs;  // within the bound on a holder the table's bytes no longer tell
    };
    for (const Case& c : {Case{"cut away", true, sizeof(host::run::Header), 200},
                          Case{"cut to nothing, the lock's word with it", true, 0, 200},
                          Case{"written over", false, 0, 200}}) {
        SCOPED_TRACE(c.what);
        if (c.cut && *NOXAVELT_EMULATOR) {
            continue; // qemu-user ends the program on a SIGBUS in the mapping
        }
        Device device;
        device.makeFolder("\\Storage");
        CloseHandle(openExclusively(u"\\Storage\\own.cfg"));
        host::leaveDeviceTable();
        std::string state = device.root() + "/run/state";
        Tally* tally = makeTally();
        ASSERT_NE(tally, nullptr);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t holder = ::fork();
        if (holder == 0) {
            ::alarm(10);
            {
                host::run::OpenTable table;
                tally->holders = 1;
                (void)!::write(ready[1], "y", 1);
                ::usleep(static_cast<useconds_t>(c.holdMs) * 1000);
                tally->holders = 0;
            }
            ::_exit(0);
        }
        char ok = 0;
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        if (c.cut) {
            ASSERT_EQ(::truncate(state.c_str(), c.size), 0);
        } else {
            std::mt19937 rng(3);
            writeAt(state, offsetof(host::run::Table, slots),
                    randomBytes(rng, sizeof(host::run::Slot) * host::run::slotCount));
        }
        pid_t newcomer = ::fork();
        if (newcomer == 0) {
            ::alarm(10);
            host::run::Locked lock; // in, as every use of the table first gets in
            ::_exit(lock.table() && tally->holders.load() == 0 ? 0 : 1);
        }
        EXPECT_EQ(ending(newcomer), "ok") << "exit 1: let in beside the holder";
        EXPECT_EQ(ending(holder), "ok");
        ::close(ready[0]);
        ::close(ready[1]);
        ::munmap(tally, sizeof(Tally));
    }
}

// A program the host keeps stopped inside the lock holds the others back while it is stopped
// (longer than any hold of a running program), and lets them in when it goes on.
TEST(TableLock, AStoppedHolderHoldsOthersBackUntilItGoesOn) {
    Device device;
    device.makeFolder("\\Storage");
    Idle holder(true);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(holder.pid), &info, WSTOPPED), 0);
    OpenElsewhere waiter;
    EXPECT_EQ(waiter.within(3500), 0) << "got in while the holder was stopped";
    ::kill(holder.pid, SIGCONT);
    EXPECT_EQ(waiter.within(2000), 'y');
}

// ---- Damage under running programs -------------------------------------------------------------

enum class Damage { bytesInPlace, overHeader, overLock, cut, replaced, unreadable, unlinked, runMoved, runIsAFile };

struct DamageCase {
    const char* what;
    Damage damage;
};
const DamageCase damages[] = {
    {"random bytes over the lock", Damage::overLock},
    {"made unreadable", Damage::unreadable},
    {"random bytes over the header", Damage::overHeader},
    {"random bytes in place", Damage::bytesInPlace},
    {"cut short", Damage::cut},
    {"replaced by a garbled file", Damage::replaced},
    {"unlinked", Damage::unlinked},
};

void harm(const std::string& root, Damage damage, std::mt19937& rng, int round) {
    std::string state = root + "/run/state";
    const size_t size = host::run::tableBytes();
    switch (damage) {
    case Damage::bytesInPlace: {
        size_t length = 1 + rng() % 4096;
        writeAt(state, static_cast<off_t>(rng() % (size - length)), randomBytes(rng, length));
        break;
    }
    case Damage::overHeader:
        writeAt(state, 0, randomBytes(rng, sizeof(host::run::Header)));
        break;
    case Damage::overLock:
        writeAt(state, lockOffset, randomBytes(rng, 4));
        break;
    case Damage::cut: {
        const off_t sizes[] = {0, 100, sizeof(host::run::Header), 4096, 65536,
                               static_cast<off_t>(size / 2), static_cast<off_t>(size - 1)};
        ASSERT_EQ(::truncate(state.c_str(), sizes[round % std::size(sizes)]), 0);
        break;
    }
    case Damage::replaced: {
        std::string temp = root + "/run/garbled";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::string bytes = randomBytes(rng, round % 2 ? size : 4096);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        ASSERT_EQ(::rename(temp.c_str(), state.c_str()), 0);
        break;
    }
    case Damage::unreadable:
        ::chmod(state.c_str(), 0);
        break;
    case Damage::unlinked:
        ::unlink(state.c_str());
        break;
    case Damage::runMoved: // run/ moved aside, a new one made in its place
        ASSERT_EQ(::rename((root + "/run").c_str(), (root + "/run." + std::to_string(round)).c_str()), 0);
        ASSERT_EQ(::mkdir((root + "/run").c_str(), 0755), 0);
        break;
    case Damage::runIsAFile: // run/ cannot serve: share modes go to byte locks on the files
        ASSERT_EQ(::rename((root + "/run").c_str(), (root + "/run." + std::to_string(round)).c_str()), 0);
        ::close(::open((root + "/run").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        break;
    }
}

struct Figures {
    int conflicts = 0, grants = 0, longestCallMs = 0;
    std::vector<std::string> endings;
};

// `programs` programs of the device at work while run/state is damaged again and again, and
// newcomers start among them; then every program must have ended by itself.
Figures underDamage(const Device& device, int programs, Damage damage) {
    Figures figures;
    Tally* tally = makeTally();
    if (!tally) {
        ADD_FAILURE() << "mmap";
        return figures;
    }
    std::vector<pid_t> running;
    for (int i = 0; i < programs; ++i) {
        running.push_back(startProgram(*tally, i));
    }
    std::mt19937 rng(static_cast<unsigned>(damage) * 977 + static_cast<unsigned>(programs));
    for (int round = 0; round < 24; ++round) {
        ::usleep(25'000);
        harm(device.root(), damage, rng, round);
        if (round % 4 == 0) {
            running.push_back(startProgram(*tally, programs + round, 20)); // a newcomer
        }
    }
    ::usleep(50'000);
    tally->stop = 1;
    for (pid_t pid : running) {
        figures.endings.push_back(ending(pid));
    }
    figures.conflicts = tally->conflicts;
    figures.grants = tally->grants;
    figures.longestCallMs = tally->longestCallMs;
    ::munmap(tally, sizeof(Tally));
    return figures;
}

TEST(DamagedTable, NoProgramWaitsWithoutBoundAndTheShareRulesHoldWhateverRunStateBecomes) {
    for (int programs : {2, 8}) {
        for (const DamageCase& c : damages) {
            if (c.damage == Damage::cut && *NOXAVELT_EMULATOR) {
                // qemu-user ends the program on a SIGBUS in the mapping (uncaught target signal)
                // instead of handing it to the table's handler.
                std::printf("not tried under the emulator: %s\n", c.what);
                continue;
            }
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(programs) + " programs");
            Device device;
            device.makeFolder("\\Storage");
            CloseHandle(openExclusively(u"\\Storage\\own.cfg"));
            host::leaveDeviceTable(); // the test holds nothing while its programs work: not waited for
            Figures f = underDamage(device, programs, c.damage);
            for (const std::string& e : f.endings) {
                EXPECT_EQ(e, "ok");
            }
            EXPECT_LT(f.longestCallMs, 3000);
            EXPECT_GT(f.grants, 0);
            EXPECT_EQ(f.conflicts, 0); // what the table lost is entered again before a decision
            std::printf("%-32s %d programs: %4d grants, %d conflicts, longest call %d ms\n", c.what,
                        programs, f.grants, f.conflicts, f.longestCallMs);
            // Afterwards the device has one whole table again, and its rules hold.
            ::chmod((device.root() + "/run/state").c_str(), 0644);
            HANDLE h = openExclusively();
            EXPECT_NE(h, INVALID_HANDLE_VALUE);
            OpenElsewhere other;
            EXPECT_EQ(other.within(2000), 'n');
            CloseHandle(h);
            EXPECT_EQ(host::run::tableFault(), nullptr);
        }
    }
}

// Bytes written over the header while a program holds the lock (the checks under the lock are
// behind it) put the entry counts past their arrays: the holder's walks still end, so it lets go,
// and an open it decided before them is still entered.
TEST(DamagedTable, CountsWrittenOverTheHeaderDuringAHoldLeaveEveryWalkBounded) {
    Device device;
    device.makeFolder("\\Storage");
    CloseHandle(openExclusively(u"\\Storage\\own.cfg"));
    std::string state = device.root() + "/run/state";
    for (uint32_t count : {host::run::openCount + 1, 0x6aa72f50u, 0xffffffffu}) {
        SCOPED_TRACE(count);
        pid_t holder = ::fork();
        if (holder == 0) {
            ::alarm(5);
            host::run::OpenTable table;
            writeAt(state, offsetof(host::run::Table, header.opens), word(count));
            writeAt(state, offsetof(host::run::Table, header.records), word(count));
            (void)table.forbids(u"\\STORAGE\\CONTESTED.CFG", RW, 0);
            writeAt(state, offsetof(host::run::Table, header.opens), word(count));
            host::run::OpenFile entry;
            ::_exit(table.enter(u"\\STORAGE\\OTHER.CFG", RW, 0, entry) ? 0 : 3);
        }
        EXPECT_EQ(ending(holder), "ok") << "exit 3: the open decided was not entered";
        HANDLE h = openExclusively();
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
}

const WCHAR* const heldName = u"held through every loss";
const uint64_t heldWindow = 0x4d2;

// A program of the device that holds `path` exclusively and waits for messages, as the device's
// programs wait (its watch wakes it when the table changes under it), until it goes.
struct WaitingHolder {
    // `alsoHold`, where given, takes what else it holds before it says it holds all.
    explicit WaitingHolder(const WCHAR* path, bool (*alsoHold)() = nullptr) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::alarm(20);
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            host::useRealClock(Device::timeOf("2026-12-21T22:28:00"),
                               int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec, 1.0);
            bool held = openExclusively(path) != INVALID_HANDLE_VALUE && (!alsoHold || alsoHold());
            char c = held ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        holds = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    ~WaitingHolder() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
    bool holds = false;
};

// Whether a new program of the device, started as the device's programs start, is refused `path`
// for its share mode.
bool refusedElsewhere(const WCHAR* path) {
    pid_t newcomer = ::fork();
    if (newcomer == 0) {
        ::alarm(10);
        host::dropSuperuserOverride();
        ::_exit(openExclusively(path) == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION
                    ? 0
                    : 1);
    }
    return ending(newcomer) == "ok";
}

// Bytes written over the selection's handle name no other window: the device has no foreground
// meanwhile, and the window's program selects it again before the next settled decision.
TEST(DamagedTable, ASelectionWrittenOverNamesNoOtherWindow) {
    Device device;
    device.makeFolder("\\Storage");
    WaitingHolder holder(contested, [] {
        host::run::addRecord('W', heldWindow, u"class", u"title");
        host::run::selectRecord('W', heldWindow);
        return true;
    });
    ASSERT_TRUE(holder.holds);
    writeAt(device.root() + "/run/state", offsetof(host::run::Table, header.selection.handleLow), word(0x5151));
    pid_t viewer = ::fork();
    if (viewer == 0) {
        ::alarm(5);
        uint64_t front = 0;
        if (host::run::selectedRecord('W', front) && front != heldWindow) {
            ::_exit(1);
        }
        CloseHandle(CreateMutexW(nullptr, FALSE, u"a name looked up in a settled table"));
        ::_exit(host::run::selectedRecord('W', front) && front == heldWindow ? 0 : 2);
    }
    EXPECT_EQ(ending(viewer), "ok") << "exit 1: another window in front; exit 2: not selected again";
}

// The order counter written over (to below the records' orders) puts no raised or new window
// beneath an older one.
TEST(DamagedTable, AnOrderCounterWrittenOverPutsNoWindowBeneathAnOlderOne) {
    Device device;
    std::string state = device.root() + "/run/state";
    auto orderOf = [](uint64_t handle) {
        for (const host::run::Record& r : host::run::records('W')) {
            if (r.handle == handle) {
                return r.order;
            }
        }
        return uint32_t{0};
    };
    ASSERT_TRUE(host::run::addRecord('W', 1, u"class", u"first"));
    ASSERT_TRUE(host::run::addRecord('W', 2, u"class", u"second"));
    writeAt(state, offsetof(host::run::Table, header.order), word(0));
    host::run::raiseRecord('W', 1);
    EXPECT_GT(orderOf(1), orderOf(2)) << "raised beneath";
    writeAt(state, offsetof(host::run::Table, header.order), word(0));
    ASSERT_TRUE(host::run::addRecord('W', 3, u"class", u"third"));
    EXPECT_GT(orderOf(3), orderOf(1)) << "made beneath";
}

// A program that holds a file and a mutex name and has its window in the foreground, and waits
// for messages (as the device's programs wait) while the table loses their entries, or another
// file takes the table's place: a program started afterwards is still refused the file, within a
// bound, finds the name held and that window in the foreground.
TEST(DamagedTable, WhatAWaitingProgramHoldsOutlivesEveryLossOfTheTable) {
    std::mt19937 rng(7);
    for (Damage damage : {Damage::replaced, Damage::unlinked, Damage::overHeader, Damage::cut,
                          Damage::runMoved, Damage::runIsAFile}) {
        SCOPED_TRACE(static_cast<int>(damage));
        bool sharedWindows = damage != Damage::runIsAFile; // no program sees another's without run/
        if (damage == Damage::cut && *NOXAVELT_EMULATOR) {
            continue; // qemu-user ends the program on a SIGBUS in the mapping (see above)
        }
        Device device;
        device.makeFolder("\\Storage");
        auto holder = std::make_unique<WaitingHolder>(contested, [] {
            HANDLE m = CreateMutexW(nullptr, FALSE, heldName);
            bool first = m && GetLastError() == ERROR_SUCCESS;
            host::run::addRecord('W', heldWindow, u"class", u"title");
            host::run::selectRecord('W', heldWindow);
            return first;
        });
        ASSERT_TRUE(holder->holds);
        harm(device.root(), damage, rng, 0); // a cut: to no bytes at all
        {
            OpenElsewhere newcomer;
            EXPECT_EQ(newcomer.within(5000), 'n');
            EXPECT_GE(newcomer.tookMs, 0);
            EXPECT_LT(newcomer.tookMs, 1000);
        }
        pid_t namer = ::fork();
        if (namer == 0) {
            ::alarm(5);
            HANDLE m = CreateMutexW(nullptr, FALSE, heldName);
            uint64_t front = 0;
            bool held = m && GetLastError() == ERROR_ALREADY_EXISTS;
            bool inFront = host::run::selectedRecord('W', front) && front == heldWindow;
            ::_exit(!held ? 1 : inFront || !sharedWindows ? 0 : 2);
        }
        EXPECT_EQ(ending(namer), "ok") << "exit 1: the name is not held; exit 2: the window is not in front";
        holder.reset();
        OpenElsewhere after; // the holder gone, the file is free
        EXPECT_EQ(after.within(5000), 'y');
    }
}

// ---- Room for the device's programs --------------------------------------------------------------

TEST(TableRoom, SeventyProgramsAtOnceKeepTheShareRules) {
    Device device;
    device.makeFolder("\\Storage");
    Tally* tally = makeTally();
    ASSERT_NE(tally, nullptr);
    std::vector<pid_t> running;
    for (int i = 0; i < 70; ++i) {
        running.push_back(startProgram(*tally, i, 200));
    }
    for (pid_t pid : running) {
        EXPECT_EQ(ending(pid), "ok");
    }
    EXPECT_EQ(tally->conflicts.load(), 0);
    EXPECT_GT(tally->grants.load(), 0);
    ::munmap(tally, sizeof(Tally));
}

// Past the programs the table has room for, a program's opens with data access and its mutex
// names are refused, never kept by other rules than the others'.
TEST(TableRoom, AProgramPastTheTablesRoomIsRefused) {
    Device device;
    device.makeFolder("\\Storage");
    CloseHandle(openExclusively(u"\\Storage\\own.cfg"));
    std::vector<Idle*> idle;
    for (uint32_t i = 1; i < host::run::slotCount; ++i) {
        idle.push_back(new Idle);
    }
    pid_t past = ::fork();
    if (past == 0) {
        HANDLE file = openExclusively();
        DWORD fileError = GetLastError();
        HANDLE mutex = CreateMutexW(nullptr, FALSE, u"past the room");
        DWORD mutexError = GetLastError();
        HANDLE query = CreateFileW(contested, 0, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        ::_exit(file == INVALID_HANDLE_VALUE && fileError == ERROR_TOO_MANY_OPEN_FILES &&
                        mutex == nullptr && mutexError == ERROR_NOT_ENOUGH_MEMORY &&
                        query != INVALID_HANDLE_VALUE
                    ? 0
                    : 1);
    }
    EXPECT_EQ(ending(past), "ok");
    delete idle.back();
    idle.pop_back();
    pid_t next = ::fork();
    if (next == 0) {
        ::_exit(openExclusively() != INVALID_HANDLE_VALUE ? 0 : 1);
    }
    EXPECT_EQ(ending(next), "ok") << "a slot let go is taken by the next program";
    while (!idle.empty()) { // the last first: each later program holds the pipes of those before
        delete idle.back();
        idle.pop_back();
    }
}

// Bytes written over the front of a held open's name, far from its last names, leave an entry
// that looks like another file's: it is taken as lost (its name no longer gives its hash), and the
// program that holds the file enters it again before another is let in.
TEST(DamagedTable, AHeldOpenWhoseNameIsWrittenOverIsNeverTakenForAnotherFile) {
    const WCHAR* const deep = u"\\Storage\\a folder with a long name\\contested.cfg";
    Device device;
    device.makeFolder("\\Storage\\a folder with a long name");
    WaitingHolder holder(deep);
    ASSERT_TRUE(holder.holds);
    // "\storage\..." becomes "\sxxrage\...": its length, last names and stored hash kept.
    const std::u16string over = u"xx";
    writeAt(device.root() + "/run/state",
            offsetof(host::run::Table, opens) + offsetof(host::run::OpenEntry, key) + 2 * sizeof(char16_t),
            std::string(reinterpret_cast<const char*>(over.data()), over.size() * sizeof(char16_t)));
    EXPECT_TRUE(refusedElsewhere(deep)) << "granted the file another program holds";
}

// A program that holds a file and is the first to meet run/state cut short, where it cannot make
// the file whole again (here: past the size the host lets it write), keeps what it holds through
// what it attaches to next: the file stays refused.
TEST(DamagedTable, AHolderThatMeetsACutItCannotMendKeepsWhatItHolds) {
    if (*NOXAVELT_EMULATOR) {
        GTEST_SKIP() << "qemu-user ends the program on a SIGBUS in the mapping";
    }
    Device device;
    device.makeFolder("\\Storage");
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        ::alarm(20);
        char c = openExclusively() != INVALID_HANDLE_VALUE ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small); // the table's file cannot grow back in this program
        CloseHandle(CreateMutexW(nullptr, FALSE, u"after the cut"));
        (void)!::write(ready[1], "d", 1);
        (void)!::read(go[0], &c, 1); // holds the file until told
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    ASSERT_EQ(::truncate((device.root() + "/run/state").c_str(), 0), 0);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(refusedElsewhere(contested)) << "granted the file another program holds";
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_EQ(ending(holder), "ok");
    for (int fd : {ready[0], ready[1], go[0], go[1]}) {
        ::close(fd);
    }
}

// A program that cannot use the device's table (run/state is another owner's, which it may only
// read) keeps its shares in byte locks, and a program on the table that waits for messages
// follows it there: the newcomer is refused the file the waiting one holds, and a program started
// after both too.
TEST(DamagedTable, AProgramThatCannotUseTheTableTakesTheOthersToByteLocks) {
    Device device;
    device.makeFolder("\\Storage");
    WaitingHolder holder(contested);
    ASSERT_TRUE(holder.holds);
    std::string state = device.root() + "/run/state";
    if (::geteuid() != 0 || ::chown(state.c_str(), 4242, 4242) != 0 || ::chmod(state.c_str(), 0644) != 0) {
        GTEST_SKIP() << "giving run/state to another owner needs the superuser";
    }
    for (const char* who : {"a newcomer", "the next program"}) {
        SCOPED_TRACE(who);
        EXPECT_TRUE(refusedElsewhere(contested)) << "granted the file another program holds";
    }
}

// A program short of descriptors at its first use of the table is refused that use alone: once it
// has them again it keeps the rules the others keep, never byte locks of its own.
TEST(TableRoom, AProgramShortOfDescriptorsIsRefusedThatUseAlone) {
    Device device;
    device.makeFolder("\\Storage");
    HANDLE held = openExclusively();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    pid_t starved = ::fork();
    if (starved == 0) {
        ::alarm(10);
        rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        std::vector<int> spent;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            spent.push_back(fd);
        }
        HANDLE refused = openExclusively(u"\\Storage\\other.cfg");
        DWORD refusedError = GetLastError();
        for (int fd : spent) {
            ::close(fd);
        }
        HANDLE again = openExclusively();
        DWORD againError = GetLastError();
        ::_exit(refused != INVALID_HANDLE_VALUE || refusedError != ERROR_TOO_MANY_OPEN_FILES ? 1
                : again != INVALID_HANDLE_VALUE || againError != ERROR_SHARING_VIOLATION  ? 2
                                                                                          : 0);
    }
    EXPECT_EQ(ending(starved), "ok") << "exit 1: not refused while short; exit 2: the held file granted after";
    CloseHandle(held);
}

} // namespace
