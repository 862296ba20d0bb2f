// sharedclock.cpp - the virtual device clock across processes: one shared page, a robust lock, a futex a program.
#include "sharedclock.h"
#include "device.h"

#include "clocksettings.h"
#include "device.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <new>
#include <pthread.h>
#include <sys/eventfd.h>
#include <csignal>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace host::shared {

namespace {

constexpr uint32_t kMagic = 0x4b4c4356; // "VCLK"
constexpr int kSlots = 32;              // slot 0 is the master's

// Stopped: a program found stopped (SIGSTOP, a debugger) while it worked or was due. The clock
// does not wait for it, as time passes on the device while a program is held.
enum State : uint32_t { Free = 0, Working = 1, Waiting = 2, Stopped = 3 };

// Only 32-bit words are shared atomically (ARMv5 has no 64-bit atomics): a deadline is read and
// written under the lock, the device time, read without it, is kept in two copies behind a count.
struct Slot {
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> wakes; // the futex word: one more at each wake
    int32_t pid;                 // the program's, from the master; under the lock
    uint32_t unused;
    int64_t deadline;            // under the lock
};

// A device time as two words; the count tells which copy is whole.
struct Stamp {
    std::atomic<uint32_t> low;
    std::atomic<uint32_t> high;
};

struct Page {
    uint32_t magic;
    int32_t master; // the master's pid
    // Each move of the time writes the copy not in use, then counts one: the copy in use is
    // always whole, even when its writer is killed halfway.
    std::atomic<uint32_t> moves;
    uint32_t unused;
    Stamp time[2];
    // A robust pthread mutex (a program killed while holding it does not stop the device) in
    // room of a fixed size: its own size differs between 32 and 64 bits.
    alignas(8) unsigned char lockRoom[64];
    Slot slots[kSlots];
};

// The page is shared between processes: its atomics must not be locks of one process. ARMv5 has
// no exclusive loads; its 32-bit atomics call the kernel's helpers, lock-free though the
// compiler cannot know it.
#if defined(__arm__) && defined(__linux__) && __ARM_ARCH < 6
static_assert(sizeof(std::atomic<uint32_t>) == 4 && ATOMIC_INT_LOCK_FREE >= 1);
#else
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the page is shared between processes");
#endif
static_assert(sizeof(pthread_mutex_t) <= sizeof(Page::lockRoom) && alignof(pthread_mutex_t) <= 8,
              "the lock fits its room");
// The same layout on 32 and 64 bits.
static_assert(sizeof(Slot) == 24 && offsetof(Slot, pid) == 8 && offsetof(Slot, deadline) == 16);
static_assert(offsetof(Page, moves) == 8 && offsetof(Page, time) == 16 &&
              offsetof(Page, lockRoom) == 32 && offsetof(Page, slots) == 96 &&
              sizeof(Page) == 96 + 24 * kSlots);

Page* page = nullptr;
int self = -1;     // this process's slot
int pageFd = -1;   // the master's, handed to the programs it starts
int wakeFd = -1;   // the master's eventfd, in this process
int watchFd = -1;  // the master's timer: now and then it looks for stopped programs

pthread_mutex_t* pageLock() { return reinterpret_cast<pthread_mutex_t*>(page->lockRoom); }


// A signal that ends the launcher is waiting to be taken (it blocks them and reads a signalfd).
bool ending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && (sigismember(&pending, SIGTERM) == 1 ||
                                         sigismember(&pending, SIGINT) == 1 ||
                                         sigismember(&pending, SIGHUP) == 1);
}

// The master never waits for the lock without bound. A program held stopped in its few stores
// holds the clock until it goes on; but once the launcher is told to end, its programs held
// stopped are killed (they would be at its end), which frees the lock.
void lock() {
    int got;
    if (self != 0) {
        got = pthread_mutex_lock(pageLock());
    } else {
        while (true) {
            timespec at {};
            clock_gettime(CLOCK_MONOTONIC, &at);
            at.tv_nsec += 100'000'000;
            if (at.tv_nsec >= 1'000'000'000) {
                at.tv_nsec -= 1'000'000'000;
                ++at.tv_sec;
            }
            got = pthread_mutex_clocklock(pageLock(), CLOCK_MONOTONIC, &at);
            if (got != ETIMEDOUT) {
                break;
            }
            for (int i = 1; ending() && i < kSlots; ++i) {
                int32_t pid = page->slots[i].pid, parent = 0; // written by this process alone
                if (processStopped(pid, &parent) && parent == ::getpid()) {
                    ::kill(pid, SIGKILL);
                }
            }
        }
    }
    if (got == EOWNERDEAD) {
        // Its owner died between a few stores of its own slot, which the master frees.
        pthread_mutex_consistent(pageLock());
    }
}

void unlock() { pthread_mutex_unlock(pageLock()); }

// Under the lock (or before anyone else sees the page).
void setTime(int64_t ms) {
    uint32_t moves = page->moves.load(std::memory_order_relaxed);
    Stamp& spare = page->time[(moves + 1) & 1];
    uint64_t bits = static_cast<uint64_t>(ms);
    spare.low.store(static_cast<uint32_t>(bits), std::memory_order_relaxed);
    spare.high.store(static_cast<uint32_t>(bits >> 32), std::memory_order_relaxed);
    page->moves.store(moves + 1, std::memory_order_release);
}

// Without the lock: a copy read while the count stood still is whole. Each retry means another
// move was finished, so a writer that died never holds a reader.
int64_t readTime() {
    while (true) {
        uint32_t moves = page->moves.load(std::memory_order_acquire);
        const Stamp& stamp = page->time[moves & 1];
        uint32_t low = stamp.low.load(std::memory_order_relaxed);
        uint32_t high = stamp.high.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (page->moves.load(std::memory_order_relaxed) == moves) {
            return static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
        }
    }
}

uint32_t* futexWord(Slot& slot) { return reinterpret_cast<uint32_t*>(&slot.wakes); }

// The programs to wake, one bit a slot (32 slots).
using Due = uint32_t;
static_assert(kSlots <= 32, "one bit a slot");

// Under the lock: the slot is due. Its wake-up is sent by `notify` once the lock is let go, so
// that a program (or the master) woken never finds its waker still inside the lock: one stopped
// right after it woke the others then holds nobody.
Due mark(int index) {
    Slot& slot = page->slots[index];
    slot.state = Working;
    ++slot.wakes;
    // The last to wait is due itself: it goes on without a system call.
    return index == self ? 0 : Due{1} << index;
}

// Outside the lock. A waker stopped before it has sent them all leaves a program due but asleep:
// the master's watch sends its wake-up again.
void notify(Due due) {
    for (int i = 0; due != 0; ++i, due >>= 1) {
        if ((due & 1) == 0) {
            continue;
        }
        if (i == 0) {
            eventfd_write(wakeFd, 1);
        } else {
            syscall(SYS_futex, futexWord(page->slots[i]), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
        }
    }
}

// Under the lock: a program found stopped that has gone on since (SIGCONT, its debugger) works
// again, before its handler has run: the clock waits for it from the moment it is continued.
bool goneOn(Slot& slot) {
    if (slot.pid <= 0 || processStopped(slot.pid)) {
        return false;
    }
    slot.state = Working; // as its handler does, if it has not yet
    return true;
}

// Under the lock: when no program works, time moves to the earliest deadline and those due are
// marked (the master alone when it is one of them); the caller wakes them once it lets go.
Due advance() {
    int64_t earliest = INT64_MAX;
    for (auto& slot : page->slots) {
        uint32_t state = slot.state;
        if (state == Working || (state == Stopped && goneOn(slot))) {
            return 0;
        }
        if (state == Waiting) {
            earliest = std::min<int64_t>(earliest, slot.deadline);
        }
    }
    if (earliest == INT64_MAX) {
        return 0; // nobody will ever be due: the device waits for the outside (or forever)
    }
    int64_t current = readTime();
    int64_t now = std::max<int64_t>(current, earliest);
    if (now != current) {
        setTime(now);
    }
    Slot& master = page->slots[0];
    if (master.state == Waiting && master.deadline <= now) {
        return mark(0);
    }
    Due due = 0;
    for (int i = 1; i < kSlots; ++i) {
        if (page->slots[i].state == Waiting && page->slots[i].deadline <= now) {
            due |= mark(i);
        }
    }
    return due;
}

// The master's watch: a program that works but is held stopped no longer holds the clock; once
// it goes on, the clock waits for it again.
void watch(void*) {
    uint64_t ticks = 0;
    if (::read(watchFd, &ticks, sizeof ticks) < 0) {
        // Nothing due yet: the watch runs anyway.
    }
    lock();
    Due due = 0;
    for (int i = 1; i < kSlots; ++i) {
        Slot& slot = page->slots[i];
        if (slot.pid <= 0) {
            continue;
        }
        uint32_t state = slot.state;
        if (state == Working && processStopped(slot.pid)) {
            slot.state = Stopped;
            goneOn(slot); // gone on meanwhile, before its SIGCONT could find it stopped
        } else if (state == Working) {
            due |= Due{1} << i; // its wake-up again, in case its waker was stopped before it
        } else if (state == Stopped) {
            goneOn(slot); // let go by its debugger
        }
    }
    due |= advance();
    unlock();
    notify(due);
}

// A program continued by SIGCONT counts as working at once, so the clock waits for it again
// before its master's next look. A signal handler: the one atomic step, no lock.
void resumed(int) {
    if (page && self > 0) {
        uint32_t stopped = Stopped;
        page->slots[self].state.compare_exchange_strong(stopped, Working);
    }
}

bool number(const char*& text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    if (end == text || errno || value < 0 || value > INT_MAX) {
        return false;
    }
    text = end;
    return true;
}

} // namespace

void create(int64_t startDeviceMs) {
    if (page) {
        // A new device (tests make one after another): the old clock is let go.
        munmap(page, sizeof(Page));
        page = nullptr;
        ::close(pageFd);
        ::close(wakeFd);
        removeInputSource(watchFd);
        ::close(watchFd);
    }
    // Not closed on exec: the programs the master starts map the page and signal the master.
    pageFd = memfd_create("pocketpc-clock", 0);
    wakeFd = eventfd(0, EFD_NONBLOCK);
    if (pageFd < 0 || wakeFd < 0 || ftruncate(pageFd, sizeof(Page)) != 0) {
        std::perror("pocketpc: the device clock");
        std::exit(1);
    }
    void* memory = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED, pageFd, 0);
    if (memory == MAP_FAILED) {
        std::perror("pocketpc: the device clock");
        std::exit(1);
    }
    page = new (memory) Page{};
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(new (page->lockRoom) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
    setTime(startDeviceMs);
    for (auto& slot : page->slots) {
        slot.deadline = INT64_MAX;
    }
    page->slots[0].state = Working;
    self = 0;
    page->master = ::getpid();
    page->magic = kMagic;
    useSharedClock();
    // Every 200 ms of host time while the master waits.
    watchFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec every{{0, 200'000'000}, {0, 200'000'000}};
    if (watchFd < 0 || timerfd_settime(watchFd, 0, &every, nullptr) != 0 ||
        !addInputSource(watchFd, watch, nullptr, nullptr)) {
        std::perror("pocketpc: the device clock's watch");
        std::exit(1);
    }
}

bool join(const char* setting, char* error, size_t errorSize) {
    long fd = -1, eventFd = -1, slot = -1;
    const char* at = setting ? setting : "";
    char shown[80];
    showSetting(at, std::strlen(at), shown, sizeof shown);
    bool good = number(at, fd) && *at++ == ':' && number(at, eventFd) && *at++ == ':' &&
                number(at, slot) && *at == 0 && slot > 0 && slot < kSlots;
    struct stat info {};
    if (!good || fstat(static_cast<int>(fd), &info) != 0 ||
        info.st_size != static_cast<off_t>(sizeof(Page))) {
        std::snprintf(error, errorSize, "%s: not the device's clock", shown);
        return false;
    }
    void* memory = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED,
                        static_cast<int>(fd), 0);
    ::close(static_cast<int>(fd));
    if (memory == MAP_FAILED || static_cast<Page*>(memory)->magic != kMagic) {
        std::snprintf(error, errorSize, "%s: not the device's clock", shown);
        return false;
    }
    // A program of the device ends with its master, which alone moves its clock.
    Page* joined = static_cast<Page*>(memory);
    if (::getppid() == joined->master) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
    if (::getppid() != joined->master) {
        std::snprintf(error, errorSize, "%s: the device's launcher has ended", shown);
        munmap(memory, sizeof(Page));
        return false;
    }
    page = joined;
    self = static_cast<int>(slot);
    wakeFd = static_cast<int>(eventFd);
    ::fcntl(wakeFd, F_SETFD, FD_CLOEXEC);
    struct sigaction onContinue {};
    onContinue.sa_handler = resumed;
    onContinue.sa_flags = SA_RESTART;
    sigemptyset(&onContinue.sa_mask);
    ::sigaction(SIGCONT, &onContinue, nullptr);
    return true;
}

bool active() { return page != nullptr; }
bool isMaster() { return page && self == 0; }
int64_t now() { return readTime(); }
int masterWakeFd() { return isMaster() ? wakeFd : -1; }

int reserve(char (&setting)[settingSize]) {
    lock();
    int found = -1;
    for (int i = 1; i < kSlots && found < 0; ++i) {
        if (page->slots[i].state == Free) {
            found = i;
            page->slots[i].deadline = INT64_MAX;
            page->slots[i].state = Working;
        }
    }
    unlock();
    std::snprintf(setting, sizeof setting, "%d:%d:%d", pageFd, wakeFd, found);
    return found;
}

void assign(int slot, pid_t pid) {
    if (slot <= 0 || slot >= kSlots) {
        return;
    }
    lock();
    page->slots[slot].pid = static_cast<int32_t>(pid);
    unlock();
}

void leave(int slot) {
    if (slot <= 0 || slot >= kSlots) {
        return;
    }
    lock();
    page->slots[slot].state = Free;
    page->slots[slot].pid = 0;
    page->slots[slot].deadline = INT64_MAX;
    Due due = advance();
    unlock();
    notify(due);
}

bool beginWait(int64_t deadline) {
    if (deadline <= now()) {
        return true;
    }
    lock();
    Slot& slot = page->slots[self];
    slot.deadline = deadline;
    slot.state = Waiting;
    Due due = advance();
    bool ready = slot.state == Working;
    unlock();
    notify(due);
    return ready;
}

bool due() { return page->slots[self].state != Waiting; }

void block() {
    Slot& slot = page->slots[self];
    while (true) {
        uint32_t seen = slot.wakes;
        if (slot.state != Waiting) {
            return;
        }
        syscall(SYS_futex, futexWord(slot), FUTEX_WAIT, seen, nullptr, nullptr, 0);
    }
}

void withdraw() {
    lock();
    Slot& slot = page->slots[self];
    if (slot.state == Waiting) {
        slot.state = Working;
        slot.deadline = INT64_MAX;
    }
    unlock();
}

} // namespace host::shared
