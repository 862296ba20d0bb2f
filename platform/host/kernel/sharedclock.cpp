// sharedclock.cpp - the virtual device clock across processes: one shared page, a robust lock, a futex a program.
#include "sharedclock.h"

#include "clocksettings.h"
#include "device.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include <unistd.h>

namespace host::shared {

namespace {

constexpr uint32_t kMagic = 0x4b4c4356; // "VCLK"
constexpr int kSlots = 32;              // slot 0 is the master's

enum State : uint32_t { Free = 0, Working = 1, Waiting = 2 };

struct Slot {
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> wakes; // the futex word: one more at each wake
    std::atomic<int64_t> deadline;
};

struct Page {
    uint32_t magic;
    int32_t master; // the master's pid
    pthread_mutex_t lock; // robust: a program killed while holding it does not stop the device
    std::atomic<int64_t> now;
    Slot slots[kSlots];
};

static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the page is shared between processes");

Page* page = nullptr;
int self = -1;     // this process's slot
int pageFd = -1;   // the master's, handed to the programs it starts
int wakeFd = -1;   // the master's eventfd, in this process

void lock() {
    if (pthread_mutex_lock(&page->lock) == EOWNERDEAD) {
        // Its owner died between a few stores of its own slot, which the master frees.
        pthread_mutex_consistent(&page->lock);
    }
}

void unlock() { pthread_mutex_unlock(&page->lock); }

uint32_t* futexWord(Slot& slot) { return reinterpret_cast<uint32_t*>(&slot.wakes); }

void wake(int index) {
    Slot& slot = page->slots[index];
    slot.state = Working;
    ++slot.wakes;
    if (index == self) {
        return; // the last to wait is due itself: it goes on without a system call
    }
    if (index == 0) {
        eventfd_write(wakeFd, 1);
    } else {
        syscall(SYS_futex, futexWord(slot), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
}

// Under the lock: when no program works, time moves to the earliest deadline and those due wake
// (the master alone when it is one of them).
void advance() {
    int64_t earliest = INT64_MAX;
    for (auto& slot : page->slots) {
        uint32_t state = slot.state;
        if (state == Working) {
            return;
        }
        if (state == Waiting) {
            earliest = std::min<int64_t>(earliest, slot.deadline);
        }
    }
    if (earliest == INT64_MAX) {
        return; // nobody will ever be due: the device waits for the outside (or forever)
    }
    int64_t now = std::max<int64_t>(page->now, earliest);
    page->now = now;
    Slot& master = page->slots[0];
    if (master.state == Waiting && master.deadline <= now) {
        wake(0);
        return;
    }
    for (int i = 1; i < kSlots; ++i) {
        if (page->slots[i].state == Waiting && page->slots[i].deadline <= now) {
            wake(i);
        }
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
    pthread_mutex_init(&page->lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    page->now = startDeviceMs;
    for (auto& slot : page->slots) {
        slot.deadline = INT64_MAX;
    }
    page->slots[0].state = Working;
    self = 0;
    page->master = ::getpid();
    page->magic = kMagic;
    useSharedClock();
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
    return true;
}

bool active() { return page != nullptr; }
bool isMaster() { return page && self == 0; }
int64_t now() { return page->now.load(std::memory_order_acquire); }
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

void leave(int slot) {
    if (slot <= 0 || slot >= kSlots) {
        return;
    }
    lock();
    page->slots[slot].state = Free;
    page->slots[slot].deadline = INT64_MAX;
    advance();
    unlock();
}

bool beginWait(int64_t deadline) {
    if (deadline <= now()) {
        return true;
    }
    lock();
    Slot& slot = page->slots[self];
    slot.deadline = deadline;
    slot.state = Waiting;
    advance();
    bool ready = slot.state == Working;
    unlock();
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
