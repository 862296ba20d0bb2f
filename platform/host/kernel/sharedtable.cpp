// sharedtable.cpp - run/state: its mapping, this program's slot, the checks made under its lock, the repair of what a holder left half done, and the device's open files.
#include "sharedtable.h"

#include "powerrecord.h"
#include "tablelock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace host::run {

namespace {

constexpr char stateName[] = "state";

// ---- This program's attachment ------------------------------------------------------------------

enum class Serving : uint8_t {
    table,  // attached
    locks,  // run/ cannot serve: share modes in byte locks on the files
    refused // the table is there but has no room for this program (or none now: it is short of
            // descriptors or memory)
};

struct Attachment {
    uint64_t folderEpoch = 0; // the device folder it belongs to
    Table* table = nullptr;
    int fd = -1; // run/state, whose open file description holds this program's liveness lock
    uint32_t slot = slotCount, generation = 0, tag = 0;
    uint32_t check = 0; // the claim's slotCheck
    pid_t pid = 0; // 0 until attached; -1 in a child forked since (its parent's attachment)
    uint64_t epoch = 0;
    Serving serving = Serving::table;
    bool fresh = false; // claimed, its claim not yet written under the lock
    bool moved = false; // attached to another file at the name: this program's opens go with it
    bool recheck = false, verifyOpens = false; // run/state was touched from outside
    bool joinLocks = false; // a look found a program that keeps its shares in byte locks
    uint64_t device = 0, inode = 0; // the file attached to
    int presence = -1;              // the device folder, with this program's presence lock
    uint64_t presenceEpoch = 0;
    int watchFd = -1;               // inotify on it, among the wait's input sources
    uint64_t lastWakeups = 0;
    int64_t lastCheckNs = 0;
    bool told = false;
    bool forkHooked = false;
    bool locksSettled = false; // every program present seen keeping its shares in byte locks
};

// Constant-initialised and trivially destroyed: it outlives every handle closed during exit.
constinit Attachment theAttachment;
static_assert(std::is_trivially_destructible_v<Attachment>);

Attachment& attachment() { return theAttachment; }

OpenFile* ownOpens = nullptr; // entered in this attachment, most recent first

// This program's opens, no longer kept in a table (their byte locks keep them now).
void forgetOwnOpens() {
    for (OpenFile* open = ownOpens; open; open = open->next) {
        open->serial = 0;
    }
    ownOpens = nullptr;
}

// Once a program: why the device's shared state cannot serve it.
void tell(const char* what, int error) {
    Attachment& a = attachment();
    if (!a.told) {
        a.told = true;
        std::fprintf(stderr, "%s: %s/run/%s: %s\n", programName().c_str(), deviceRoot().c_str(),
                     what, std::strerror(error));
    }
}

// Takes slot `first`'s liveness lock (`take`, count 1), or tells whether another program holds
// one of `count` slots' from `first`. Async-signal-safe.
bool livesLocked(int fd, uint32_t first, uint32_t count, bool take) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(livesBase + first);
    lock.l_len = static_cast<off_t>(count);
    if (take) {
        return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    }
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        return true; // cannot tell: taken as alive
    }
    return lock.l_type != F_UNLCK;
}

bool slotLocked(int fd, uint32_t slot, bool take) { return livesLocked(fd, slot, 1, take); }

// A slot that tells no claim while a live program holds it has lost its bytes (cut away, or
// written over while its holder is inside, before the holder writes it again): its holder may well
// be the one the word names, and is waited for within the lock's bounds.
bool holderLives(const Table& t, uint32_t slot, uint32_t generation23) {
    const Attachment& a = attachment();
    if (slot == a.slot) {
        return false; // an earlier claim of this program's slot: it has ended
    }
    uint32_t generation = 0;
    bool told = slotTellsClaim(t.slots[slot], generation);
    return (!told || (generation & 0x7fffff) == generation23) && slotLocked(a.fd, slot, false);
}

// Whether another program is attached to the file (holds a slot's liveness lock on it): one that
// may be inside the lock when a cut takes the lock's word.
bool othersAttached(int fd) { return livesLocked(fd, 0, slotCount, false); }

bool othersOnTable() { return othersAttached(attachment().fd); }

// ---- Who is on the device -----------------------------------------------------------------------

// This program's presence on the device folder (tablelayout.h), taken at its first entry into the
// table and kept while the table it uses changes: others look for it in every table they decide
// in. A program that never enters anything (the launcher) is never waited for.
bool folderLock(int fd, int64_t at, short type, int command) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(at);
    lock.l_len = 1;
    if (::fcntl(fd, command, &lock) != 0) {
        return command == F_OFD_GETLK; // cannot tell: taken as held
    }
    return command != F_OFD_GETLK || lock.l_type != F_UNLCK;
}

void takePresence(Attachment& a) {
    if (a.presence >= 0 && a.presenceEpoch == deviceFolderEpoch()) {
        return;
    }
    if (a.presence >= 0) {
        ::close(a.presence);
    }
    int root = deviceFolder(false);
    a.presence = root < 0 ? -1 : ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    a.presenceEpoch = deviceFolderEpoch();
    if (a.presence >= 0 &&
        (a.pid >= presenceSpan || !folderLock(a.presence, presenceBase + a.pid, F_RDLCK, F_OFD_SETLK))) {
        ::close(a.presence);
        a.presence = -1;
    }
}

// Whether the program of `pid` has its claim written at the table's epoch: it has entered again,
// under the lock, whatever of its own the table lost.
bool entered(const Table& t, int fd, int32_t pid) {
    uint32_t epoch = t.header.epoch;
    for (uint32_t i = 0; i < slotCount; ++i) {
        const Slot& s = t.slots[i];
        if (s.pid == pid && s.epoch == epoch && s.generation != 0 && slotLocked(fd, i, false)) {
            return true;
        }
    }
    return false;
}

// Whether every other program present on the device has entered what it holds into this table
// (the host keeps one stopped: it enters its own when it goes on). The host kernel tells one
// lock of a range at a time, in no order: the range is split around each one found.
template <class Ready> bool everyPresent(const Attachment& a, Ready ready) {
    if (a.presence < 0) {
        return true; // no presence of its own to look from: the table as it is
    }
    struct Range {
        int64_t from, to;
    };
    Range ranges[2 * slotCount + 2];
    size_t open = 0;
    ranges[open++] = {presenceBase, presenceBase + presenceSpan};
    while (open > 0) {
        Range r = ranges[--open];
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = static_cast<off_t>(r.from);
        probe.l_len = static_cast<off_t>(r.to - r.from);
        if (::fcntl(a.presence, F_OFD_GETLK, &probe) != 0) {
            return false;
        }
        if (probe.l_type == F_UNLCK) {
            continue;
        }
        int64_t at = probe.l_start;
        if (at < r.from || at >= r.to || open + 2 > sizeof ranges / sizeof ranges[0]) {
            return false;
        }
        auto pid = static_cast<int32_t>(at - presenceBase);
        if (!ready(pid) && !processStopped(pid)) {
            return false;
        }
        if (at > r.from) {
            ranges[open++] = {r.from, at};
        }
        if (at + 1 < r.to) {
            ranges[open++] = {at + 1, r.to};
        }
    }
    return true;
}

bool everyoneEntered(const Table& t, const Attachment& a) {
    return everyPresent(a, [&](int32_t pid) { return entered(t, a.fd, pid); });
}

// Where one program of the device keeps its share modes in byte locks, every program does: one
// that finds another there at its start goes there too, one that finds one in a look at its table
// (a program that could not use the table, below, makes the others' watches look) follows, one
// that moves there takes its opens and mutex names with it, and a share is decided there once
// every program present has moved.
bool othersServedByLocks(const Attachment& a) {
    int folder = a.presence;
    if (folder < 0) {
        int root = deviceFolder(false);
        folder = root < 0 ? -1 : ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            return false;
        }
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(servedByLocksBase);
    probe.l_len = static_cast<off_t>(presenceSpan);
    bool found = ::fcntl(folder, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (folder != a.presence) {
        ::close(folder);
    }
    return found;
}

void moveToLocks(Attachment& a) {
    a.serving = Serving::locks;
    a.locksSettled = false;
    takePresence(a);
    if (a.presence >= 0) {
        folderLock(a.presence, servedByLocksBase + a.pid, F_RDLCK, F_OFD_SETLK);
    }
    for (OpenFile* open = ownOpens; open; open = open->next) {
        if (open->fd >= 0) {
            lockShares(open->fd, open->access, open->share);
        }
    }
    forgetOwnOpens();
    if (ownRecordHooks.holdNamesByLocks) {
        ownRecordHooks.holdNamesByLocks();
    }
    if (ownRecordHooks.forget) {
        ownRecordHooks.forget();
    }
}

// Wakes the programs whose waits watch the table (their watch sees a write), so that they enter
// again what the table lost.
void nudge(Table& t, int fd) {
    uint32_t value = __atomic_load_n(&t.header.nudge, __ATOMIC_RELAXED) + 1;
    (void)!::pwrite(fd, &value, sizeof value, offsetof(Header, nudge));
}

// ---- A table cut short under the device's feet ------------------------------------------------
//
// Anyone may truncate run/state while programs map it; a program that then touches a page past
// the new end would die of SIGBUS. Instead, a SIGBUS inside the mapping gives the file its
// whole size again (zeros where it was cut) and the access is made again, on the same file: the
// lock's word and the checks made under it stay shared, and what was cut is then no entry. Only
// where the file cannot grow (a full store) does zero-filled private memory take the table's
// place, for that one call: the lock is then left, and the call made again on a table attached
// afresh.
Table* volatile watchedTable = nullptr; // the mapping the handler guards
volatile int watchedFd = -1;
volatile sig_atomic_t tableLost = 0;
volatile sig_atomic_t tableGrown = 0; // made whole after a cut: what was cut is lost
const Table* volatile heldTable = nullptr; // the table whose lock this program holds
bool openedCut = false;                // openState gave back a size that had lost the lock's word

struct sigaction outerBusAction;
bool busHandled = false;

void onBusError(int signal, siginfo_t* info, void* context) {
    auto* at = static_cast<char*>(info->si_addr);
    auto* table = reinterpret_cast<char*>(watchedTable);
    if (table && at >= table && at < table + sizeof(Table)) {
        int saved = errno;
        // Whether the cut took the lock's word from programs that may be inside (see openState).
        uint32_t heldTag = heldTable ? attachment().tag : 0;
        bool others = heldTag != 0 || othersAttached(watchedFd);
        struct stat st {};
        bool wordCut = others && ::fstat(watchedFd, &st) == 0 && st.st_size < static_cast<off_t>(lockWordEnd);
        bool grown = ::fallocate(watchedFd, 0, 0, sizeof(Table)) == 0;
        if (grown && wordCut) {
            restoreCutWord(*watchedTable, heldTag);
        }
        errno = saved;
        if (grown) {
            tableGrown = 1;
            return;
        }
        if (::mmap(table, sizeof(Table), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            tableLost = 1;
            return;
        }
    }
    // Not the table's: whatever handled SIGBUS before handles it now.
    if (outerBusAction.sa_flags & SA_SIGINFO) {
        outerBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (outerBusAction.sa_handler != SIG_DFL && outerBusAction.sa_handler != SIG_IGN) {
        outerBusAction.sa_handler(signal);
        return;
    }
    ::sigaction(SIGBUS, &outerBusAction, nullptr);
    ::raise(SIGBUS);
}

void guardTable(Table* t, int fd) {
    if (!busHandled) {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        busHandled = ::sigaction(SIGBUS, &action, &outerBusAction) == 0;
    }
    watchedFd = fd;
    watchedTable = t;
}

void detach(bool keepOpens = false) {
    Attachment& a = attachment();
    if (a.watchFd >= 0) {
        removeInputSource(a.watchFd);
        ::close(a.watchFd);
        a.watchFd = -1;
    }
    watchedTable = nullptr;
    if (a.table) {
        ::munmap(a.table, sizeof(Table));
    }
    tableLost = 0;
    if (a.fd >= 0) {
        ::close(a.fd); // drops this program's liveness lock
    }
    a.table = nullptr;
    a.fd = -1;
    a.slot = slotCount;
    a.generation = 0;
    a.tag = 0;
    a.check = 0;
    a.serving = Serving::table;
    ++a.epoch;
    if (!keepOpens) {
        ownOpens = nullptr; // entered in the attachment that ends: left as they are
        if (ownRecordHooks.forget) {
            ownRecordHooks.forget();
        }
    }
}

// The key's hash: a filter before the comparison of whole keys, and what tells an entry whose key
// was written over from a whole one (wholeOpen), so it takes every unit, four at a step.
uint32_t hashKey(std::u16string_view key) {
    constexpr uint64_t prime = 0x100000001b3u;
    uint64_t h = 0xcbf29ce484222325u ^ key.size();
    size_t i = 0;
    for (; i + 4 <= key.size(); i += 4) {
        uint64_t units;
        std::memcpy(&units, key.data() + i, sizeof units);
        h = (h ^ units) * prime;
    }
    for (; i < key.size(); ++i) {
        h = (h ^ key[i]) * prime;
    }
    h ^= h >> 29; // the high units reach the low bits too
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// Whether an entry (its fields as read once, its key where it lies) is of `key`.
bool sameKey(const OpenEntry& fields, const OpenEntry& e, std::u16string_view key, uint32_t hash) {
    return fields.hash == hash && fields.keyLength == key.size() &&
           std::memcmp(e.key, key.data(), key.size() * sizeof(char16_t)) == 0;
}

// ---- Laying out and finding the file ----------------------------------------------------------

// The header zeroed around the lock's word, which is never stored 0 while held: a waiter's
// compare-and-swap would take it in that moment, and two programs would be inside.
void clearHeader(Header& h) {
    auto* bytes = reinterpret_cast<unsigned char*>(&h);
    constexpr size_t lockAt = offsetof(Header, lock), afterLock = lockAt + sizeof h.lock;
    std::memset(bytes, 0, lockAt);
    std::memset(bytes + afterLock, 0, sizeof h - afterLock);
}

// Lays the table out afresh in its file, the lock's word (held by the caller, or 0) and the
// slots kept: every entry goes, the header is written whole, its magic last.
void layOut(Table& t) {
    uint32_t epoch = t.header.epoch + 1;
    clearHeader(t.header);
    for (Slot& s : t.slots) {
        s.epoch = 0;
    }
    t.header.version = tableVersion;
    t.header.bytes = sizeof(Table);
    t.header.epoch = epoch;
    __atomic_store_n(&t.header.magic, tableMagic, __ATOMIC_RELEASE);
}

bool wholeOpen(const OpenEntry& e) {
    uint16_t length = e.keyLength; // read once: another program may write it meanwhile
    return validOpen(e) && length <= textUnits && e.hash == hashKey({e.key, length});
}

// A garbled header made whole in place: the entries that are whole are kept (counted again from
// the front of their arrays, where they are packed), the rest of the header written afresh with
// its magic last, its epoch one more, so that every program enters again what it misses.
void restoreHeader(Table& t) {
    Header old = t.header;
    uint32_t opens = 0, records = 0, serial = 0, order = 0;
    for (; opens < openCount && wholeOpen(t.opens[opens]); ++opens) {
        serial = std::max(serial, t.opens[opens].serial);
    }
    for (; records < recordCount && validRecord(t.records[records]); ++records) {
        order = std::max(order, t.records[records].order);
    }
    clearHeader(t.header);
    stored();
    t.header.acquisitions = old.acquisitions;
    t.header.opens = opens;
    t.header.records = records;
    t.header.serial = serial;
    t.header.order = order;
    if (validSelection(old.selection)) {
        t.header.selection = old.selection;
    }
    t.header.version = tableVersion;
    t.header.bytes = sizeof(Table);
    t.header.epoch = old.epoch + 1;
    stored();
    put(t.header.magic, tableMagic);
}

bool headerValid(const Table& t) {
    return t.header.magic == tableMagic && t.header.version == tableVersion &&
           t.header.bytes == sizeof(Table);
}

Table* mapTable(int fd) {
    void* at = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return at == MAP_FAILED ? nullptr : static_cast<Table*>(at);
}

void layOutFile(int fd) {
    if (Table* t = mapTable(fd)) {
        layOut(*t);
        ::munmap(t, sizeof(Table));
    }
}

// Gives back the owner's read and write permission to a run/state that has lost it (chmod 000):
// the file stays the one the running programs map.
bool mendPermission(int run) {
    int path = ::openat(run, stateName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (path < 0) {
        return false;
    }
    struct stat st {};
    char through[32];
    std::snprintf(through, sizeof through, "/proc/self/fd/%d", path);
    bool mended = ::fstat(path, &st) == 0 && S_ISREG(st.st_mode) &&
                  ::chmod(through, (st.st_mode & 07777) | S_IRUSR | S_IWUSR) == 0;
    ::close(path);
    return mended;
}

// run/state opened for reading and writing, at its whole size: the file there when it is a
// regular file (made whole in place), else a new one. -1 with errno when it cannot be.
int openState(int run) {
    bool mended = false;
    openedCut = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = ::openat(run, stateName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == EACCES && !mended && mendPermission(run)) {
            mended = true; // once: a file of another owner stays refused
            continue;
        }
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            // Whether a cut took the lock's word from attached programs: a program attaches only
            // to a file it has seen whole, so one found before the size is seen short again was
            // there before the cut (a file made empty at the name, that programs grow as they
            // come, has none).
            struct stat again {};
            openedCut = st.st_size < static_cast<off_t>(lockWordEnd) && othersAttached(fd) &&
                        ::fstat(fd, &again) == 0 && again.st_size < static_cast<off_t>(lockWordEnd);
            if (st.st_size == static_cast<off_t>(sizeof(Table)) ||
                ::fallocate(fd, 0, 0, sizeof(Table)) == 0) {
                if (st.st_size > static_cast<off_t>(sizeof(Table))) {
                    ::ftruncate(fd, sizeof(Table));
                }
                if (st.st_size != static_cast<off_t>(sizeof(Table))) {
                    tableGrown = 1;
                }
                return fd;
            }
            int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        bool missing = fd < 0 && errno == ENOENT;
        if (fd < 0 && !missing && errno != ELOOP && errno != EISDIR && errno != ENXIO) {
            return -1;
        }
        if (fd >= 0) {
            ::close(fd); // not a regular file: no program maps it
        }
        fd = publish(run, stateName, nullptr, sizeof(Table), !missing, layOutFile);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EAGAIN;
    return -1;
}

// A claim written into its slot: its check last, so that a slot read half written tells none.
void writeClaim(Slot& s, uint32_t generation, pid_t pid) {
    put(s.generation, generation);
    put(reinterpret_cast<uint32_t&>(s.pid), static_cast<uint32_t>(pid));
    put(s.check, slotCheck(generation, pid));
}

// Claims a free slot: its liveness lock first (the host kernel gives it to one program), then a
// generation of its own. The rest of the claim is written under the lock.
bool claimSlot(Attachment& a) {
    Table& t = *a.table;
    for (uint32_t i = 0; i < slotCount; ++i) {
        if (!slotLocked(a.fd, i, true)) {
            continue; // a live program holds it
        }
        uint32_t generation = __atomic_load_n(&t.slots[i].generation, __ATOMIC_RELAXED) + 1;
        if ((generation & 0x7fffff) == 0) {
            generation += 1; // generation 0 is no claim, in the lock's tag too
        }
        put(t.slots[i].inside, 0);
        writeClaim(t.slots[i], generation, ::getpid());
        a.slot = i;
        a.generation = generation;
        a.tag = lockTag(i, generation);
        a.check = slotCheck(generation, ::getpid());
        a.fresh = true;
        return true;
    }
    return false;
}

void forgetAfterFork() {
    Attachment& a = attachment();
    if (a.watchFd >= 0) {
        removeInputSource(a.watchFd); // the parent's watch is the parent's
        ::close(a.watchFd);
        a.watchFd = -1;
    }
    if (a.fd >= 0) {
        ::close(a.fd); // the parent's liveness lock is the parent's alone
        a.fd = -1;
    }
    if (a.presence >= 0) {
        ::close(a.presence); // the parent's presence stays the parent's
        a.presence = -1;
    }
    if (a.pid > 0) {
        a.pid = -1; // attaches again, with a slot of its own, at its first use
    }
}

// Outside writes, truncations, permission changes, opens, unlinks and renames of run/state wake this
// program's waits (a program that waits learns of them at once, with no system call of its own
// until then): it then looks again, under the lock, at whether its table is still the file at the
// name, and enters again what of its own the table lost.
void onStateTouched(void*) {
    Attachment& a = attachment();
    char events[4096];
    while (::read(a.watchFd, events, sizeof events) > 0) {
    }
    a.recheck = true;
    a.verifyOpens = true;
    Locked lock;
}

void watchState(Attachment& a) {
    a.watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (a.watchFd < 0) {
        return;
    }
    // The file, and run/ for another file put at the name or the name unlinked (the file the
    // programs map lives on then, and is told nothing of it), or run/ itself moved or removed.
    char through[32], folder[32];
    std::snprintf(through, sizeof through, "/proc/self/fd/%d", a.fd);
    int run = runFolder(false);
    std::snprintf(folder, sizeof folder, "/proc/self/fd/%d", run);
    if (::inotify_add_watch(a.watchFd, through,
                            IN_MODIFY | IN_ATTRIB | IN_OPEN | IN_DELETE_SELF | IN_MOVE_SELF) < 0 ||
        run < 0 ||
        ::inotify_add_watch(a.watchFd, folder,
                            IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MOVE_SELF | IN_DELETE_SELF) < 0 ||
        !addInputSource(a.watchFd, onStateTouched, nullptr, nullptr)) {
        ::close(a.watchFd);
        a.watchFd = -1;
    }
}

// Whether run/state is still the file this program maps. A program whose waits watch the file
// looks when it was told; one whose waits do not (a virtual clock) looks after each wait; one
// that has not waited since its last use looks again once the coarse clock (a read of memory the
// host kernel shares, a tick of a few milliseconds) has moved on by a millisecond.
int64_t coarseNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

bool stillAtTheName(Attachment& a) {
    bool look = a.recheck;
    bool waited = stats().wakeups != a.lastWakeups;
    a.lastWakeups = stats().wakeups;
    a.recheck = false;
    int64_t ns = coarseNowNs();
    if (waited) {
        look = look || a.watchFd < 0 || virtualClock();
    } else {
        look = look || ns - a.lastCheckNs >= 1'000'000;
    }
    if (look || waited) {
        a.lastCheckNs = ns; // looked, or watched by the wait until now
    }
    if (!look) {
        return true;
    }
    if (runFolderMoved()) {
        return false;
    }
    int run = runFolder(false);
    struct stat st {};
    if (run < 0 || ::fstatat(run, stateName, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_dev != a.device || st.st_ino != a.inode) {
        return false;
    }
    a.joinLocks = othersServedByLocks(a);
    return true;
}

// Why run/ or its table cannot serve this program. Short of descriptors or memory, the program
// is refused this use alone and tries again at its next: the device's table is still there for
// the others, and byte locks of its own would be a second set of rules. Else run/ cannot serve
// (told once on stderr), and the program keeps its shares in byte locks, as the others will.
Table* cannotServe(Attachment& a, const char* what, int error) {
    if (error == EMFILE || error == ENFILE || error == ENOMEM) {
        a.pid = 0; // not attached
        a.serving = Serving::refused;
        return nullptr;
    }
    tell(what, error);
    moveToLocks(a);
    // An open of run/state for reading, which the watches of the programs still on the table
    // see: each then looks, finds this program's lock and follows.
    int run = runFolder(false);
    int seen = run < 0 ? -1 : ::openat(run, stateName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (seen >= 0) {
        ::close(seen);
    }
    return nullptr;
}

// The table of the device now in use, mapped, with this program's slot; null when it cannot
// serve this program (`serving` says why).
Table* attach() {
    Attachment& a = attachment();
    if (a.pid > 0 && a.folderEpoch == deviceFolderEpoch() && (a.table || a.serving != Serving::table)) {
        return a.table;
    }
    if (a.folderEpoch != deviceFolderEpoch()) {
        a.told = false;
        a.moved = false; // another device: this program's opens stay with the one they were made on
    }
    detach(a.moved);
    if (!a.forkHooked) {
        a.forkHooked = ::pthread_atfork(nullptr, nullptr, forgetAfterFork) == 0;
    }
    a.folderEpoch = deviceFolderEpoch();
    a.pid = ::getpid();
    int run = runFolder(true);
    if (run < 0) {
        return cannotServe(a, "", errno);
    }
    int fd = openState(run);
    Table* t = fd >= 0 ? mapTable(fd) : nullptr;
    if (!t) {
        int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        return cannotServe(a, stateName, error);
    }
    a.table = t;
    a.fd = fd;
    if (openedCut) {
        restoreCutWord(*t, 0); // a program inside at the cut lets it go
    }
    guardTable(t, fd);
    if (!claimSlot(a)) {
        detach();
        a.serving = Serving::refused;
        tell(stateName, EUSERS);
        return nullptr;
    }
    a.serving = Serving::table;
    if (othersServedByLocks(a)) {
        detach(true);
        moveToLocks(a);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        a.device = st.st_dev;
        a.inode = st.st_ino;
    }
    a.lastCheckNs = coarseNowNs(); // just looked
    a.lastWakeups = stats().wakeups;
    watchState(a);
    ensurePowerRecord(run);
    return a.table;
}

// ---- This program's opens ------------------------------------------------------------------------

// Enters an open at the end of the table's opens: written where no reader looks yet, then
// counted in by one store.
bool enterOpen(Table& t, OpenFile& open) {
    if (t.header.opens >= openCount) {
        sweep(t, liveClaim); // a full array, or a count written over since the checks: put right
    }
    uint32_t count = t.header.opens;
    if (count >= openCount) {
        return false;
    }
    Attachment& a = attachment();
    takePresence(a);
    uint32_t serial = t.header.serial + 1;
    put(t.header.serial, serial);
    OpenEntry& e = t.opens[count];
    e.slot = a.slot;
    e.generation = a.generation;
    e.serial = serial;
    e.access = open.access;
    e.share = open.share;
    e.hash = open.hash;
    e.keyLength = open.keyLength;
    e.check = openCheck(e.slot, e.generation, e.serial, e.access, e.share, e.hash, e.keyLength);
    stored();
    putBytes(e.key, open.key, open.keyLength * sizeof(char16_t));
    put(t.header.opens, count + 1);
    open.serial = serial;
    open.generation = a.generation;
    open.epoch = a.epoch;
    return true;
}

// This program's opens that the table lost, entered again.
void enterOwnOpensAgain(Table& t) {
    const Attachment& a = attachment();
    for (OpenFile* open = ownOpens; open; open = open->next) {
        bool there = false;
        for (uint32_t i = 0; i < opensIn(t) && !there; ++i) {
            const OpenEntry& e = t.opens[i];
            there = validOpen(e) && e.serial == open->serial && e.slot == a.slot &&
                    e.generation == open->generation;
        }
        if (!there && open->epoch == a.epoch) {
            enterOpen(t, *open);
        }
    }
}

// ---- Under the lock -----------------------------------------------------------------------------

// Lets go of this program's hold of the lock in the file itself, where private memory has taken
// the mapping's place.
void releaseInFile(int fd, uint32_t tag) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Header))) {
        return; // no word there to hold
    }
    // The slots too where the file still holds them.
    size_t bytes = st.st_size >= static_cast<off_t>(offsetof(Table, opens)) ? offsetof(Table, opens)
                                                                            : sizeof(Header);
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at != MAP_FAILED) {
        releaseLock(*static_cast<Table*>(at), tag, bytes == offsetof(Table, opens));
        ::munmap(at, bytes);
    }
}

#ifdef NOXAVELT_CRASH_POINTS
unsigned storesLeft = 0;
#endif

// Checks the table before anything in it is trusted: its header (a garbled one is made whole in
// place), what a holder taken over from left half done, and this program's claim (written again
// where the table was laid out since). A cut is met where an entry past it is touched (see above).
Table* lockTable() {
    Table* t = nullptr;
    Attachment& a = attachment();
    Taken taken = Taken::free;
    if (a.table && a.pid > 0 && !stillAtTheName(a)) {
        // Replaced, unlinked: the file at the name now is the device's table. The one left is
        // marked as another file's first, under its lock, so that a program still on it decides
        // nothing there without this program's opens.
        if (!tableLost && takeLock(*a.table, a.tag, holderLives, othersOnTable) != Taken::gaveUp) {
            if (!tableLost) {
                put(a.table->header.inode, ~static_cast<uint32_t>(a.inode));
            }
            releaseLock(*a.table, a.tag);
        }
        detach(true);
        a.moved = true;
    }
    if (a.joinLocks) {
        a.joinLocks = false;
        detach(true);
        moveToLocks(a);
        return nullptr;
    }
    for (int attempt = 0; attempt < 2 && !t; ++attempt) {
        t = attach();
        if (!t) {
            return nullptr;
        }
        taken = takeLock(*t, a.tag, holderLives, othersOnTable);
        if (taken == Taken::gaveUp) {
            return nullptr; // as when run/ cannot serve, for this one use
        }
        if (tableLost) {
            // The hold was the private copy's, or the file's before. Attached afresh, with this
            // program's opens and records kept to be entered again: the cut may have taken them.
            releaseInFile(a.fd, a.tag);
            detach(true);
            a.moved = true;
            t = nullptr;
        }
    }
    if (!t) {
        return nullptr;
    }
    heldTable = t;
    if (!headerValid(*t)) {
        restoreHeader(*t);
    } else if (taken == Taken::takenOver || t->header.intent.op != noIntent ||
               t->header.opens > openCount || t->header.records > recordCount) {
        repair(*t);
    }
    if (tableGrown) {
        tableGrown = 0;
        lostEntries(*t);
    }
    if (t->header.inode != static_cast<uint32_t>(a.inode)) {
        put(t->header.inode, static_cast<uint32_t>(a.inode)); // laid out for another file
        lostEntries(*t);
    }
    Slot& own = t->slots[a.slot];
    if (a.fresh || own.generation != a.generation || own.check != a.check || own.epoch != t->header.epoch) {
        // Written again where the table was laid out since; entries that name this claim and
        // were not made by it (garbled bytes) go.
        writeClaim(own, a.generation, a.pid);
        put(own.epoch, t->header.epoch);
        if (a.fresh) {
            dropClaim(*t, a.slot, 0); // the entries of the slot's claims before
            dropUnsoundEntries(*t); // bytes written or copied over it, looked for once a program
            a.fresh = false;
        } else {
            a.verifyOpens = true;
        }
    }
    if (a.moved) {
        a.moved = false;
        for (OpenFile* open = ownOpens; open; open = open->next) {
            open->epoch = a.epoch;
            enterOpen(*t, *open);
        }
        if (ownRecordHooks.enterAgain) {
            ownRecordHooks.enterAgain(*t);
        }
    } else if (a.verifyOpens) {
        a.verifyOpens = false;
        enterOwnOpensAgain(*t);
        if (ownRecordHooks.enterAgain) {
            ownRecordHooks.enterAgain(*t);
        }
    }
    return t;
}

void unlockTable(Table* t) {
    if (t) {
        heldTable = nullptr;
        releaseLock(*t, attachment().tag);
    }
}

enum class Verdict { allowed, forbidden, lost };

// Looks for a live open of the key that the access and share mode conflict with. An entry found
// garbled, or one whose slot a live program holds under another generation (the slot's bytes
// written over), is an entry the table lost: `lost`, the table's epoch moved on. So is any loss
// met on the way (a dead claim's drop that finds garbled entries). Each entry's fields are read
// once, into a copy that what they say is checked on: bytes written over the table meanwhile
// change no decision half made.
Verdict forbiddenIn(Table& t, std::u16string_view key, uint32_t hash, DWORD access, DWORD share) {
    const uint32_t epoch = __atomic_load_n(&t.header.epoch, __ATOMIC_ACQUIRE);
    bool lost = false;
    for (uint32_t i = 0; i < opensIn(t);) {
        const OpenEntry& e = t.opens[i];
        OpenEntry fields; // the fields before the key
        std::memcpy(static_cast<void*>(&fields), &e, offsetof(OpenEntry, key));
        bool valid = validOpen(fields);
        bool same = valid && sameKey(fields, e, key, hash);
        if (!valid || (fields.hash == hash && !same && !wholeOpen(e))) {
            removeOpenAt(t, i);
            lost = true;
            continue;
        }
        if (!same || !sharesConflict(fields.access, fields.share, access, share)) {
            ++i;
            continue;
        }
        uint32_t slot = fields.slot, generation = fields.generation;
        if (liveClaim(t, slot, generation)) {
            return Verdict::forbidden;
        }
        if (heldUnderAnother(slot, generation)) {
            lost = true; // a live program's: its slot enters its claim again
            ++i;
            continue;
        }
        dropClaim(t, slot, generation);
        i = 0;
    }
    if (lost) {
        lostEntries(t);
    }
    return lost || __atomic_load_n(&t.header.epoch, __ATOMIC_ACQUIRE) != epoch ? Verdict::lost
                                                                               : Verdict::allowed;
}

// The table locked once every program present has entered what it holds since the table last
// lost entries: the programs that watch it are woken to do so, and waited for within a bound (a
// program that takes longer, busy elsewhere, enters its own when it next uses the table).
constexpr int64_t enteringLimitNs = 1'000'000'000;

Table* lockSettled() {
    Table* t = lockTable();
    if (t) {
        takePresence(attachment()); // to look from, and to be waited for once it enters
    }
    int64_t deadline = 0;
    for (unsigned round = 0; t && t->header.settled != t->header.epoch; ++round) {
        Attachment& a = attachment();
        int64_t ns = hostMonoNs();
        if (deadline == 0) {
            deadline = ns + enteringLimitNs;
        }
        if (ns >= deadline || everyoneEntered(*t, a)) {
            put(t->header.settled, t->header.epoch);
            break;
        }
        if (round % 50 == 0) {
            nudge(*t, a.fd);
        }
        unlockTable(t);
        timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
        t = lockTable();
    }
    return t;
}

} // namespace

// ---- What the table's files share -----------------------------------------------------------------

int publish(int run, const char* name, const void* bytes, size_t size, bool replace,
            void (*prepare)(int fd)) {
    static unsigned counter = 0;
    char temp[64];
    std::snprintf(temp, sizeof temp, "%s.%d.%u", name, static_cast<int>(::getpid()), ++counter);
    int fd = ::openat(run, temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    bool written = bytes ? ::pwrite(fd, bytes, size, 0) == static_cast<ssize_t>(size)
                         : ::posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
    if (written && prepare) {
        prepare(fd);
    }
    int error = ENOSPC;
    if (written) {
        int rc = replace ? ::renameat(run, temp, run, name)
                         : ::renameat2(run, temp, run, name, RENAME_NOREPLACE);
        if (rc != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
            rc = ::linkat(run, temp, run, name, 0); // a store without RENAME_NOREPLACE
        }
        error = errno;
        ::unlinkat(run, temp, 0);
        if (rc == 0) {
            return fd;
        }
    }
    ::unlinkat(run, temp, 0);
    ::close(fd);
    errno = error;
    return -1;
}

#ifdef NOXAVELT_CRASH_POINTS
void stored() {
    if (heldTable && (__atomic_load_n(&heldTable->header.lock, __ATOMIC_RELAXED) & 0x7fffffffu) !=
                         attachment().tag) {
        ::_exit(lockLetGoExitCode); // the word no longer names its holder: others could get in
    }
    if (storesLeft > 0 && --storesLeft == 0) {
        ::_exit(crashExitCode);
    }
}
void crashAtStore(unsigned n) { storesLeft = n; }
#endif

constinit OwnRecordHooks ownRecordHooks{};

Locked::Locked(bool settled) : table_(settled ? lockSettled() : lockTable()) {}
Locked::~Locked() { unlockTable(table_); }

void holdPresence() { takePresence(attachment()); }

} // namespace host::run

void host::leaveDeviceTable() {
    run::Attachment& a = run::attachment();
    if (a.pid > 0) {
        run::detach();
    }
    if (a.presence >= 0) {
        ::close(a.presence);
        a.presence = -1;
    }
}

namespace host::run {

Claim ownClaim() {
    const Attachment& a = attachment();
    return {a.slot, a.generation};
}

bool liveClaim(const Table& t, uint32_t slot, uint32_t generation) {
    const Attachment& a = attachment();
    if (slot >= slotCount || generation == 0) {
        return false;
    }
    if (slot == a.slot) {
        return generation == a.generation;
    }
    return t.slots[slot].generation == generation && slotLocked(a.fd, slot, false);
}

bool heldUnderAnother(uint32_t slot, uint32_t generation) {
    const Attachment& a = attachment();
    return slot < slotCount && slot != a.slot && generation != 0 && slotLocked(a.fd, slot, false);
}

void lostEntries(Table& t) { put(t.header.epoch, t.header.epoch + 1); }

void putBytes(void* to, const void* from, size_t bytes) {
    size_t half = bytes / 2;
    std::memcpy(to, from, half);
    stored();
    std::memcpy(static_cast<char*>(to) + half, static_cast<const char*>(from) + half, bytes - half);
    stored();
}

void announce(Table& t, IntentOp op, uint32_t index, uint32_t count) {
    put(t.header.intent.index, index);
    put(t.header.intent.count, count);
    put(t.header.intent.check, intentCheck(op, index, count));
    put(t.header.intent.op, op);
}

namespace {

// The last of `count` entries moved into `index`, counted out, and its place marked free (no
// entry, for a recount too). Counted out once moved: a count already one less says the move was
// made.
template <class Entry>
void moveLast(Entry* entries, uint32_t& used, uint32_t capacity, uint32_t index, uint32_t count) {
    if (count > capacity || index >= count || used + 1 < count) {
        return;
    }
    if (used == count && index + 1 != count) {
        putBytes(&entries[index], &entries[count - 1], sizeof(Entry));
    }
    put(used, count - 1);
    put(entries[count - 1].generation, 0);
}

// The count is the one the walks read, stored back when bytes written from outside put it past the
// array, so every removal shortens the table and a walk ends.
template <class Entry>
void removeAt(Table& t, Entry* entries, uint32_t& used, uint32_t capacity, IntentOp op, uint32_t i) {
    uint32_t count = std::min(__atomic_load_n(&used, __ATOMIC_RELAXED), capacity);
    if (i >= count) {
        return;
    }
    if (used != count) {
        put(used, count);
    }
    if (i + 1 == count) {
        put(used, count - 1);
        put(entries[i].generation, 0);
        return;
    }
    announce(t, op, i, count);
    carryOut(t);
}

// One of the table's arrays of entries, for the walks both make alike.
template <class Entry> struct Entries {
    Entry* entries;
    uint32_t& used;
    uint32_t capacity;
    IntentOp move;
    bool (*valid)(const Entry&);
    uint32_t inUse() const { return std::min(__atomic_load_n(&used, __ATOMIC_RELAXED), capacity); }
};
Entries<OpenEntry> opensOf(Table& t) { return {t.opens, t.header.opens, openCount, moveOpen, validOpen}; }
Entries<RecordEntry> recordsOf(Table& t) {
    return {t.records, t.header.records, recordCount, moveRecord, validRecord};
}

// Removes the garbled entries (the table has lost what they were) and those of (slot,
// generation), of every claim of the slot with generation 0.
template <class Entry> void dropFrom(Table& t, Entries<Entry> a, uint32_t slot, uint32_t generation) {
    for (uint32_t i = 0; i < a.inUse();) {
        const Entry& e = a.entries[i];
        bool garbled = !a.valid(e);
        if (garbled || (e.slot == slot && (generation == 0 || e.generation == generation))) {
            if (garbled) {
                lostEntries(t);
            }
            removeAt(t, a.entries, a.used, a.capacity, a.move, i);
        } else {
            ++i;
        }
    }
}

// Whether two entries are one entered twice: an open by its serial, a record by its claim, kind,
// handle and order.
bool sameEntry(const OpenEntry& a, const OpenEntry& b) { return a.serial == b.serial; }
bool sameEntry(const RecordEntry& a, const RecordEntry& b) {
    return a.slot == b.slot && a.generation == b.generation && a.kind == b.kind &&
           a.handleLow == b.handleLow && a.handleHigh == b.handleHigh && a.order == b.order;
}

// Whether an entry is whole: an open's fields and its key (the looks check the key of an open
// only where its hash is the one looked for), a record's fields and name.
bool wholeEntry(const OpenEntry& e) { return wholeOpen(e); }
bool wholeEntry(const RecordEntry& r) { return validRecord(r); }

// Removes each entry that is not whole, or that one before it is the same as.
template <class Entry> void dropRepeated(Table& t, Entries<Entry> a) {
    for (uint32_t i = 0; i < a.inUse();) {
        uint32_t j = 0;
        while (j < i && !sameEntry(a.entries[j], a.entries[i])) {
            ++j;
        }
        if (j == i && wholeEntry(a.entries[i])) {
            ++i;
            continue;
        }
        lostEntries(t); // written over, or a copy written over another entry
        removeAt(t, a.entries, a.used, a.capacity, a.move, i);
    }
}

// The claim of the first garbled or dead entry, dropped; false when there is none.
template <class Entry> bool dropFirstDead(Table& t, Entries<Entry> a, Liveness live) {
    for (uint32_t i = 0; i < a.inUse(); ++i) {
        const Entry& e = a.entries[i];
        if (!a.valid(e) || !live(t, e.slot, e.generation)) {
            dropClaim(t, e.slot, e.generation);
            return true;
        }
    }
    return false;
}

} // namespace

void carryOut(Table& t) {
    Intent& in = t.header.intent;
    uint32_t index = in.index, count = in.count;
    switch (in.check == intentCheck(in.op, index, count) ? in.op : noIntent) {
    case moveOpen:
        moveLast(t.opens, t.header.opens, openCount, index, count);
        break;
    case moveRecord:
        moveLast(t.records, t.header.records, recordCount, index, count);
        break;
    case writeRecord:
        if (index < recordCount) {
            putBytes(&t.records[index], &t.header.scratchRecord, sizeof(RecordEntry));
        }
        break;
    case writeSelection:
        putBytes(&t.header.selection, &t.header.scratchSelection, sizeof(Selection));
        break;
    default:
        break;
    }
    put(in.op, noIntent);
}

bool validOpen(const OpenEntry& e) {
    return e.slot < slotCount && e.generation != 0 && e.keyLength <= textUnits &&
           e.check == openCheck(e.slot, e.generation, e.serial, e.access, e.share, e.hash, e.keyLength);
}

bool validRecord(const RecordEntry& r) {
    return r.slot < slotCount && r.generation != 0 && r.kind != 0 && r.programLength <= programBytes &&
           r.nameLength <= textUnits && r.detailLength <= textUnits && r.check == recordCheck(r);
}

void removeOpenAt(Table& t, uint32_t i) { removeAt(t, t.opens, t.header.opens, openCount, moveOpen, i); }

void removeRecordAt(Table& t, uint32_t i) { removeAt(t, t.records, t.header.records, recordCount, moveRecord, i); }

void repair(Table& t) {
    carryOut(t);
    if (t.header.opens > openCount || t.header.records > recordCount) {
        lostEntries(t);
    }
    if (t.header.opens > openCount) {
        put(t.header.opens, 0);
    }
    if (t.header.records > recordCount) {
        put(t.header.records, 0);
    }
}

// The program of (slot, generation) has ended: its opens and records go.
void dropClaim(Table& t, uint32_t slot, uint32_t generation) {
    dropFrom(t, opensOf(t), slot, generation);
    dropFrom(t, recordsOf(t), slot, generation);
}

void dropUnsoundEntries(Table& t) {
    dropRepeated(t, opensOf(t));
    dropRepeated(t, recordsOf(t));
}

void sweep(Table& t, Liveness live) {
    while (dropFirstDead(t, opensOf(t), live)) {
    }
    while (dropFirstDead(t, recordsOf(t), live)) {
    }
}

// ---- Open files ------------------------------------------------------------------------------

bool sharesConflict(DWORD access1, DWORD share1, DWORD access2, DWORD share2) {
    constexpr DWORD data = GENERIC_READ | GENERIC_WRITE;
    if (!(access1 & data) || !(access2 & data)) {
        return false;
    }
    auto allows = [](DWORD access, DWORD share) {
        return (!(access & GENERIC_READ) || (share & FILE_SHARE_READ)) &&
               (!(access & GENERIC_WRITE) || (share & FILE_SHARE_WRITE));
    };
    return !allows(access1, share2) || !allows(access2, share1);
}

OpenTable::OpenTable() : table_(lockSettled()) {}

OpenTable::~OpenTable() { unlockTable(table_); }

bool servedByLocks() { return attachment().serving == Serving::locks; }

void awaitSharesByLocks() {
    Attachment& a = attachment();
    int64_t deadline = hostMonoNs() + enteringLimitNs;
    while (!a.locksSettled) {
        a.locksSettled = hostMonoNs() >= deadline || everyPresent(a, [&](int32_t pid) {
            return folderLock(a.presence, servedByLocksBase + pid, F_WRLCK, F_OFD_GETLK);
        });
        if (!a.locksSettled) {
            timespec pause{0, 2'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

// The key's hash is taken once a call, for the look and the entry. Where the table is
// found to have lost entries, the programs are waited for to enter theirs again; where it goes on
// losing them (bytes written over it again and again), the third look decides with what it holds,
// as the waits do after their bound: a refusal would be as untrue as a grant.
bool OpenTable::forbids(std::u16string_view key, DWORD access, DWORD share) {
    uint32_t hash = hashKey(key);
    hashed_ = key;
    hash_ = hash;
    for (int attempt = 0; table_; ++attempt) {
        Verdict verdict = forbiddenIn(*table_, key, hash, access, share);
        if (verdict != Verdict::lost || attempt == 2) {
            return verdict == Verdict::forbidden;
        }
        unlockTable(table_);
        table_ = lockSettled();
    }
    return false;
}

bool OpenTable::enter(std::u16string_view key, DWORD access, DWORD share, OpenFile& out) {
    if (!table_ || key.size() > maxPathUnits) {
        return false;
    }
    out.access = access;
    out.share = share;
    out.keyLength = static_cast<uint16_t>(key.size());
    std::memcpy(out.key, key.data(), key.size() * sizeof(char16_t));
    bool hashed = key.data() == hashed_.data() && key.size() == hashed_.size();
    out.hash = hashed ? hash_ : hashKey(key);
    if (!enterOpen(*table_, out)) {
        return false;
    }
    out.previous = nullptr;
    out.next = ownOpens;
    if (ownOpens) {
        ownOpens->previous = &out;
    }
    ownOpens = &out;
    return true;
}

// An entered open is on this program's list (its serial is 0 once it is not) whether or not a
// table holds it now: it leaves the list in any case, and the table where one holds it.
void leaveOpen(OpenFile& open) {
    if (!open.serial) {
        return;
    }
    (open.previous ? open.previous->next : ownOpens) = open.next;
    if (open.next) {
        open.next->previous = open.previous;
    }
    const Attachment& a = attachment();
    if (open.epoch != a.epoch || a.pid <= 0 || !a.table) {
        open.serial = 0; // another device's, the parent's before a fork, or in no table now
        return;
    }
    Locked lock;
    if (Table* t = lock.table()) {
        for (uint32_t i = 0; i < opensIn(*t); ++i) {
            const OpenEntry& e = t->opens[i];
            if (e.serial == open.serial && e.slot == a.slot && e.generation == open.generation) {
                removeOpenAt(*t, i);
                break;
            }
        }
    }
    open.serial = 0;
}

size_t tableBytes() { return sizeof(Table); }

const char* tableFault() {
    Locked lock;
    const Table* t = lock.table();
    if (!t) {
        return "the table cannot serve";
    }
    if (!headerValid(*t)) {
        return "its header is not whole";
    }
    if (t->header.intent.op != noIntent) {
        return "a change is announced and not made";
    }
    if (t->header.opens > openCount || t->header.records > recordCount) {
        return "a count is past its array";
    }
    for (uint32_t i = 0; i < opensIn(*t); ++i) {
        const OpenEntry& e = t->opens[i];
        if (!wholeOpen(e)) {
            return "an open is not whole";
        }
        for (uint32_t j = 0; j < i; ++j) {
            if (sameEntry(t->opens[j], e)) {
                return "an open is there twice";
            }
        }
    }
    for (uint32_t i = 0; i < recordsIn(*t); ++i) {
        const RecordEntry& r = t->records[i];
        if (!validRecord(r)) {
            return "a record is not whole";
        }
        for (uint32_t j = 0; j < i; ++j) {
            if (sameEntry(t->records[j], r)) {
                return "a record is there twice";
            }
        }
    }
    return nullptr;
}

} // namespace host::run

