// registry.cpp - what the device's processes share under <root>/run/: the mapped table (open files, records, slots) and the power record. The one place that knows run/'s layout.
#include "registry.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host::run {

namespace {

// ---- run/'s layout ---------------------------------------------------------------------------

constexpr char stateName[] = "state"; // the mapped table
constexpr char powerName[] = "power"; // the power record

// ---- The table -------------------------------------------------------------------------------

constexpr uint32_t tableMagic = 0x5654584e; // "NXTV"
constexpr uint32_t tableVersion = 1;
constexpr uint32_t slotCount = 64;
constexpr uint32_t openCount = 128;
constexpr uint32_t recordCount = maxRecords;
constexpr size_t programBytes = recordProgramBytes;
static_assert(recordCount == 64 && programBytes == 32 && recordTextUnits == 260,
              "run/state's layout: a change of it needs a new tableVersion");
// Slot i is alive while its process holds an OFD write lock on byte livesBase + i of the file
// (past its end: locks need no data).
constexpr off_t livesBase = off_t{1} << 32;

struct Slot {
    uint32_t claimed;
    uint32_t generation; // one more at each claim: entries name the claim they belong to
    int32_t pid;
    uint32_t reserved;
};

struct OpenEntry {
    uint32_t slot, generation;
    uint64_t serial;
    uint32_t access, share, hash;
    uint16_t keyLength, reserved;
    char16_t key[maxPathUnits];
};

struct RecordEntry {
    uint32_t slot, generation;
    uint64_t handle, order;
    uint8_t kind, programLength;
    uint16_t nameLength, detailLength, reserved;
    char program[programBytes];
    char16_t name[recordTextUnits];
    char16_t detail[recordTextUnits];
};

struct Selection {
    uint32_t slot, generation;
    uint64_t handle;
    uint8_t kind, set;
    uint8_t reserved[6];
};

struct Header {
    uint32_t magic, version;
    uint64_t bytes;
    uint64_t order, serial; // the last record order and open serial handed out
    uint32_t opens, records; // entries in use, packed at the front of their arrays
    Selection selection;
    pthread_mutex_t lock;
};

} // namespace

struct Table {
    Header header;
    Slot slots[slotCount];
    OpenEntry opens[openCount];
    RecordEntry records[recordCount];
};

namespace {

// ---- Reading entries as they may be (written by any process, or garbled) ---------------------

bool validOpen(const OpenEntry& e) { return e.slot < slotCount && e.keyLength <= maxPathUnits; }

bool validRecord(const RecordEntry& r) {
    return r.slot < slotCount && r.kind != 0 && r.programLength <= programBytes &&
           r.nameLength <= recordTextUnits && r.detailLength <= recordTextUnits;
}

// A filter before the comparison of whole keys: the length and the last names, where the keys
// of files in one folder differ.
uint32_t hashKey(std::u16string_view key) {
    uint32_t h = 2166136261u ^ static_cast<uint32_t>(key.size());
    for (size_t i = key.size() > 24 ? key.size() - 24 : 0; i < key.size(); ++i) {
        h = (h ^ key[i]) * 16777619u;
    }
    return h;
}

bool sameKey(const OpenEntry& e, std::u16string_view key, uint32_t hash) {
    return e.hash == hash && e.keyLength == key.size() &&
           std::memcmp(e.key, key.data(), key.size() * sizeof(char16_t)) == 0;
}

// Whether a slot's claim still lives; injected so the fuzz target reads without processes.
using Liveness = bool (*)(const Table&, uint32_t slot, uint32_t generation);

void removeOpenAt(Table& t, uint32_t i) {
    if (i + 1 != t.header.opens) {
        t.opens[i] = t.opens[t.header.opens - 1]; // copied first: a holder killed here leaves a twin
    }
    --t.header.opens;
}

void removeRecordAt(Table& t, uint32_t i) {
    if (i + 1 != t.header.records) {
        t.records[i] = t.records[t.header.records - 1];
    }
    --t.header.records;
}

// Clamps what cannot be and drops what a holder killed inside the mutex may have left twice.
void repair(Table& t) {
    if (t.header.opens > openCount) {
        t.header.opens = 0;
    }
    if (t.header.records > recordCount) {
        t.header.records = 0;
    }
    for (uint32_t i = 0; i < t.header.opens; ++i) {
        for (uint32_t j = i + 1; j < t.header.opens;) {
            const OpenEntry &a = t.opens[i], &b = t.opens[j];
            if (a.slot == b.slot && a.generation == b.generation && a.serial == b.serial) {
                removeOpenAt(t, j);
            } else {
                ++j;
            }
        }
    }
    for (uint32_t i = 0; i < t.header.records; ++i) {
        for (uint32_t j = i + 1; j < t.header.records;) {
            const RecordEntry &a = t.records[i], &b = t.records[j];
            if (a.kind == b.kind && a.handle == b.handle && a.slot == b.slot &&
                a.generation == b.generation) {
                removeRecordAt(t, j);
            } else {
                ++j;
            }
        }
    }
}

// The process of (slot, generation) has ended: its opens and records go, and its slot is free.
void dropClaim(Table& t, uint32_t slot, uint32_t generation) {
    for (uint32_t i = 0; i < t.header.opens;) {
        const OpenEntry& e = t.opens[i];
        if (!validOpen(e) || (e.slot == slot && e.generation == generation)) {
            removeOpenAt(t, i);
        } else {
            ++i;
        }
    }
    for (uint32_t i = 0; i < t.header.records;) {
        const RecordEntry& r = t.records[i];
        if (!validRecord(r) || (r.slot == slot && r.generation == generation)) {
            removeRecordAt(t, i);
        } else {
            ++i;
        }
    }
    if (slot < slotCount && t.slots[slot].generation == generation) {
        t.slots[slot].claimed = 0;
    }
}

bool forbiddenIn(Table& t, std::u16string_view key, uint32_t hash, DWORD access, DWORD share,
                 Liveness live) {
    for (uint32_t i = 0; i < t.header.opens;) {
        const OpenEntry& e = t.opens[i];
        if (!validOpen(e)) {
            removeOpenAt(t, i);
            continue;
        }
        if (!sameKey(e, key, hash) || !sharesConflict(e.access, e.share, access, share)) {
            ++i;
            continue;
        }
        if (live(t, e.slot, e.generation)) {
            return true;
        }
        dropClaim(t, e.slot, e.generation);
        i = 0;
    }
    return false;
}

// Drops every entry whose process has ended (when an array is full).
void sweep(Table& t, Liveness live) {
    for (uint32_t i = 0; i < t.header.opens;) {
        const OpenEntry& e = t.opens[i];
        if (!validOpen(e) || !live(t, e.slot, e.generation)) {
            dropClaim(t, e.slot, e.generation);
            i = 0;
        } else {
            ++i;
        }
    }
    for (uint32_t i = 0; i < t.header.records;) {
        const RecordEntry& r = t.records[i];
        if (!validRecord(r) || !live(t, r.slot, r.generation)) {
            dropClaim(t, r.slot, r.generation);
            i = 0;
        } else {
            ++i;
        }
    }
}

std::u16string_view textOf(const char16_t* units, uint16_t length) {
    return std::u16string_view(units, std::min<size_t>(length, recordTextUnits));
}

void putText(char16_t* units, uint16_t& length, std::u16string_view text) {
    length = static_cast<uint16_t>(std::min(text.size(), recordTextUnits));
    std::memcpy(units, text.data(), length * sizeof(char16_t));
}

void recordOf(const Table& t, const RecordEntry& r, Record& out) {
    out.kind = static_cast<char>(r.kind);
    out.handle = r.handle;
    out.order = r.order;
    out.pid = t.slots[r.slot].pid;
    out.programLength = std::min<size_t>(r.programLength, programBytes);
    std::memcpy(out.program, r.program, out.programLength);
    out.nameLength = std::min<size_t>(r.nameLength, recordTextUnits);
    std::memcpy(out.name, r.name, out.nameLength * sizeof(char16_t));
    out.detailLength = std::min<size_t>(r.detailLength, recordTextUnits);
    std::memcpy(out.detail, r.detail, out.detailLength * sizeof(char16_t));
}

// Room for one more entry in an array of `capacity` of which `used` (a count in t's header) are
// taken: a full array first lets go of the entries of programs that have ended.
bool roomIn(Table& t, const uint32_t& used, uint32_t capacity, Liveness live) {
    if (used == capacity) {
        sweep(t, live);
    }
    return used < capacity;
}

// Copies at most `capacity` live records of `kind` into `out` (null: counts them); returns how
// many there were.
size_t liveRecords(const Table& t, char kind, Liveness live, Record* out, size_t capacity) {
    size_t found = 0;
    uint32_t count = std::min(t.header.records, recordCount);
    for (uint32_t i = 0; i < count && (!out || found < capacity); ++i) {
        const RecordEntry& r = t.records[i];
        if (validRecord(r) && r.kind == static_cast<uint8_t>(kind) && live(t, r.slot, r.generation)) {
            if (out) {
                recordOf(t, r, out[found]);
            }
            ++found;
        }
    }
    return found;
}

bool selectionIn(const Table& t, char kind, uint64_t& handle, Liveness live) {
    const Selection& s = t.header.selection;
    if (!s.set || s.kind != static_cast<uint8_t>(kind) || s.slot >= slotCount ||
        !live(t, s.slot, s.generation)) {
        return false;
    }
    handle = s.handle;
    return true;
}

bool headerValid(const Table& t, uint64_t size) {
    return size == sizeof(Table) && t.header.magic == tableMagic &&
           t.header.version == tableVersion && t.header.bytes == sizeof(Table);
}

// ---- This process's attachment ---------------------------------------------------------------

struct Attachment {
    uint64_t folderEpoch = 0; // the device folder it belongs to
    Table* table = nullptr;
    int fd = -1; // run/state, whose OFD holds this process's liveness lock
    uint32_t slot = slotCount, generation = 0;
    pid_t pid = 0; // 0 until attached; -1 in a child forked since (its parent's attachment)
    uint64_t epoch = 0;
    bool told = false;
    int namesFd = -1; // the device folder, for mutex names held by locks when the table cannot serve
    uint64_t namesEpoch = 0;
    bool forkHooked = false;
};

// Constant-initialised and trivially destroyed: it outlives every handle closed during exit.
constinit Attachment theAttachment;
static_assert(std::is_trivially_destructible_v<Attachment>);

Attachment& attachment() { return theAttachment; }

// Once a process: why the device's shared state cannot serve it.
void tell(const char* what, int error) {
    Attachment& a = attachment();
    if (!a.told) {
        a.told = true;
        std::fprintf(stderr, "%s: %s/run/%s: %s\n", programName().c_str(), deviceRoot().c_str(),
                     what, std::strerror(error));
    }
}

bool slotLocked(int fd, uint32_t slot, bool take) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = livesBase + slot;
    lock.l_len = 1;
    if (take) {
        return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    }
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        return true; // cannot tell: taken as alive
    }
    return lock.l_type != F_UNLCK;
}

bool liveClaim(const Table& t, uint32_t slot, uint32_t generation) {
    const Attachment& a = attachment();
    if (slot >= slotCount) {
        return false;
    }
    if (slot == a.slot) {
        return generation == a.generation;
    }
    const Slot& s = t.slots[slot];
    return s.claimed && s.generation == generation && slotLocked(a.fd, slot, false);
}

// Takes the table's mutex; null when it cannot be had. A holder that died inside it leaves it to
// the next one, which repairs what it may have left half done.
Table* lockTable(Table* t) {
    if (!t) {
        return nullptr;
    }
    int rc = ::pthread_mutex_lock(&t->header.lock);
    if (rc == EOWNERDEAD) {
        ::pthread_mutex_consistent(&t->header.lock);
        repair(*t);
    } else if (rc != 0) {
        tell(stateName, rc);
        return nullptr;
    }
    if (t->header.opens > openCount || t->header.records > recordCount) {
        repair(*t);
    }
    return t;
}

class Locked {
  public:
    explicit Locked(Table* t) : table_(lockTable(t)) {}
    ~Locked() {
        if (table_) {
            ::pthread_mutex_unlock(&table_->header.lock);
        }
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Table* table() const { return table_; }

  private:
    Table* table_;
};

// ---- A table cut short under the device's feet ------------------------------------------------
//
// Anyone may truncate run/state while programs map it; a program that then touches a page past
// the new end would die of SIGBUS. Instead, a SIGBUS inside the mapping puts zero-filled private
// memory in its place, so the access in progress sees an empty table (nothing conflicts, what it
// enters is lost), and the next use of the table attaches afresh, where the cut file counts as
// garbled and is replaced. The lost range stays mapped for the life of the process: the thread's
// robust-mutex list may still point into it.
Table* volatile watchedTable = nullptr; // the mapping the handler guards
volatile sig_atomic_t tableLost = 0;
struct sigaction outerBusAction;
bool busHandled = false;

void onBusError(int signal, siginfo_t* info, void* context) {
    auto* at = static_cast<char*>(info->si_addr);
    auto* table = reinterpret_cast<char*>(watchedTable);
    if (table && at >= table && at < table + sizeof(Table) &&
        ::mmap(table, sizeof(Table), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
               -1, 0) != MAP_FAILED) {
        tableLost = 1;
        return; // the access is made again, on the zeroed memory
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

void guardTable(Table* t) {
    if (!busHandled) {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        busHandled = ::sigaction(SIGBUS, &action, &outerBusAction) == 0;
    }
    watchedTable = t;
}

void detach() {
    Attachment& a = attachment();
    if (a.table && tableLost) {
        tableLost = 0; // the zeroed memory in its place is kept (see above)
    } else if (a.table) {
        ::munmap(a.table, sizeof(Table));
    }
    watchedTable = nullptr;
    if (a.fd >= 0) {
        ::close(a.fd); // drops this process's liveness lock in that table
    }
    a.table = nullptr;
    a.fd = -1;
    a.slot = slotCount;
    a.generation = 0;
    ++a.epoch;
}

Table* mapTable(int fd) {
    void* at = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return at == MAP_FAILED ? nullptr : static_cast<Table*>(at);
}

// A new file under run/ with the given bytes (or `size` reserved zero bytes), put in place under
// `name`: beside whatever is there (`replace`: over it, a symlink included, never through it).
// Returns the open descriptor of the file now at `name`, or -1 (errno EEXIST: another process
// was first).
int publish(int run, const char* name, const void* bytes, size_t size, bool replace,
            void (*prepare)(int fd) = nullptr) {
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
            error = errno;
            ::unlinkat(run, temp, 0);
        } else {
            error = errno;
        }
        if (rc == 0) {
            return fd;
        }
    }
    ::unlinkat(run, temp, 0);
    ::close(fd);
    errno = error;
    return -1;
}

void initialise(int fd) {
    Table* t = mapTable(fd);
    if (!t) {
        return;
    }
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(&t->header.lock, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
    t->header.version = tableVersion;
    t->header.bytes = sizeof(Table);
    __atomic_store_n(&t->header.magic, tableMagic, __ATOMIC_RELEASE);
    ::munmap(t, sizeof(Table));
}

// The power record as a new device has it.
void ensurePower(int run) {
    int fd = ::openat(run, powerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno == ENOENT || errno == ELOOP) {
        fd = publish(run, powerName, "on  0000000000\n", powerRecordBytes, errno == ELOOP);
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void forgetAfterFork() {
    Attachment& a = attachment();
    if (a.fd >= 0) {
        ::close(a.fd); // the parent's liveness lock is the parent's alone
        a.fd = -1;
    }
    if (a.pid > 0) {
        a.pid = -1; // attaches again, with a slot of its own, at its first use
    }
    if (a.namesFd >= 0) {
        ::close(a.namesFd); // the parent's name locks are the parent's
        a.namesFd = -1;
        a.namesEpoch = 0;
    }
}

bool claimSlot(Attachment& a) {
    Locked lock(a.table);
    if (!lock.table()) {
        return false;
    }
    Table& t = *a.table;
    for (uint32_t i = 0; i < slotCount; ++i) {
        if (!slotLocked(a.fd, i, true)) {
            continue; // a live process holds it
        }
        if (t.slots[i].claimed) {
            dropClaim(t, i, t.slots[i].generation); // its process has ended
        }
        t.slots[i].claimed = 1;
        t.slots[i].generation += 1;
        t.slots[i].pid = ::getpid();
        a.slot = i;
        a.generation = t.slots[i].generation;
        return true;
    }
    return false;
}

// The table of the device now in use, mapped and with this process's slot; null when run/
// cannot serve.
Table* attach() {
    Attachment& a = attachment();
    if (a.table && a.pid > 0 && a.folderEpoch == deviceFolderEpoch() && !tableLost) {
        return a.table;
    }
    if (a.folderEpoch != deviceFolderEpoch()) {
        a.told = false;
    }
    detach();
    if (!a.forkHooked) {
        a.forkHooked = ::pthread_atfork(nullptr, nullptr, forgetAfterFork) == 0;
    }
    a.folderEpoch = deviceFolderEpoch();
    a.pid = ::getpid();
    int run = runFolder(true);
    if (run < 0) {
        tell("", errno);
        return nullptr;
    }
    for (int attempt = 0; attempt < 3 && !a.table; ++attempt) {
        int fd = ::openat(run, stateName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        bool replace = fd < 0 && errno == ELOOP;
        if (fd < 0 && errno != ENOENT && !replace) {
            tell(stateName, errno);
            return nullptr;
        }
        if (fd >= 0) {
            struct stat st {};
            Table* t = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? mapTable(fd) : nullptr;
            guardTable(t);
            if (t && headerValid(*t, static_cast<uint64_t>(st.st_size)) && !tableLost) {
                a.table = t;
                a.fd = fd;
                break;
            }
            if (t) {
                ::munmap(t, sizeof(Table)); // no mutex in it was taken
            }
            watchedTable = nullptr;
            tableLost = 0;
            ::close(fd);
            replace = true; // garbled: a fresh table takes its place
        }
        fd = publish(run, stateName, nullptr, sizeof(Table), replace, initialise);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        Table* t = fd >= 0 ? mapTable(fd) : nullptr;
        if (!t) {
            tell(stateName, errno);
            if (fd >= 0) {
                ::close(fd);
            }
            return nullptr;
        }
        guardTable(t);
        a.table = t;
        a.fd = fd;
    }
    if (!a.table) {
        tell(stateName, EAGAIN);
        return nullptr;
    }
    if (!claimSlot(a)) {
        detach();
        tell(stateName, EUSERS);
        return nullptr;
    }
    ensurePower(run);
    return a.table;
}

constexpr Liveness live = liveClaim;

} // namespace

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

OpenTable::OpenTable() : table_(lockTable(attach())) {}

OpenTable::~OpenTable() {
    if (table_) {
        ::pthread_mutex_unlock(&table_->header.lock);
    }
}

// The key's hash is taken again for each call: it reads at most 24 units.
bool OpenTable::forbids(std::u16string_view key, DWORD access, DWORD share) {
    return table_ && forbiddenIn(*table_, key, hashKey(key), access, share, live);
}

bool OpenTable::enter(std::u16string_view key, DWORD access, DWORD share, OpenFile& out) {
    if (!table_ || key.size() > maxPathUnits) {
        return false;
    }
    Table& t = *table_;
    if (!roomIn(t, t.header.opens, openCount, live)) {
        return false;
    }
    const Attachment& a = attachment();
    OpenEntry& e = t.opens[t.header.opens];
    e.slot = a.slot;
    e.generation = a.generation;
    e.serial = ++t.header.serial;
    e.access = access;
    e.share = share;
    e.hash = hashKey(key);
    e.keyLength = static_cast<uint16_t>(key.size());
    std::memcpy(e.key, key.data(), key.size() * sizeof(char16_t));
    ++t.header.opens; // counted once written: a holder killed before leaves nothing half seen
    out.serial = e.serial;
    out.epoch = a.epoch;
    return true;
}

void leaveOpen(OpenFile& open) {
    const Attachment& a = attachment();
    if (!open.serial || open.epoch != a.epoch || a.pid <= 0 || !a.table) {
        return; // another device's, or the parent's before a fork
    }
    Locked lock(a.table);
    if (Table* t = lock.table()) {
        for (uint32_t i = 0; i < t->header.opens; ++i) {
            const OpenEntry& e = t->opens[i];
            if (e.serial == open.serial && e.slot == a.slot && e.generation == a.generation) {
                removeOpenAt(*t, i);
                break;
            }
        }
    }
    open.serial = 0;
}

// ---- Records ---------------------------------------------------------------------------------

namespace {

bool addRecordTo(Table& t, char kind, uint64_t handle, std::u16string_view name,
                 std::u16string_view detail) {
    if (!roomIn(t, t.header.records, recordCount, live)) {
        return false;
    }
    const Attachment& a = attachment();
    RecordEntry& r = t.records[t.header.records];
    r = RecordEntry{};
    r.slot = a.slot;
    r.generation = a.generation;
    r.handle = handle;
    r.order = ++t.header.order;
    r.kind = static_cast<uint8_t>(kind);
    std::string_view program = programName();
    r.programLength = static_cast<uint8_t>(std::min(program.size(), programBytes));
    std::memcpy(r.program, program.data(), r.programLength);
    putText(r.name, r.nameLength, name);
    putText(r.detail, r.detailLength, detail);
    ++t.header.records; // counted once written
    return true;
}

} // namespace

bool addRecord(char kind, uint64_t handle, std::u16string_view name, std::u16string_view detail) {
    Locked lock(attach());
    return lock.table() && addRecordTo(*lock.table(), kind, handle, name, detail);
}

namespace {

template <class Change> void changeRecord(char kind, uint64_t handle, Change change) {
    Locked lock(attach());
    Table* t = lock.table();
    if (!t) {
        return;
    }
    for (uint32_t i = 0; i < t->header.records; ++i) {
        RecordEntry& r = t->records[i];
        if (validRecord(r) && r.kind == static_cast<uint8_t>(kind) && r.handle == handle &&
            live(*t, r.slot, r.generation)) {
            change(*t, r);
            return;
        }
    }
}

} // namespace

void setRecordDetail(char kind, uint64_t handle, std::u16string_view detail) {
    changeRecord(kind, handle, [&](Table&, RecordEntry& r) { putText(r.detail, r.detailLength, detail); });
}

void raiseRecord(char kind, uint64_t handle) {
    changeRecord(kind, handle, [](Table& t, RecordEntry& r) { r.order = ++t.header.order; });
}

void selectRecord(char kind, uint64_t handle) {
    Locked lock(attach());
    Table* t = lock.table();
    if (!t) {
        return;
    }
    t->header.selection.set = 0;
    for (uint32_t i = 0; i < t->header.records; ++i) {
        const RecordEntry& r = t->records[i];
        if (validRecord(r) && r.kind == static_cast<uint8_t>(kind) && r.handle == handle &&
            live(*t, r.slot, r.generation)) {
            Selection& s = t->header.selection;
            s.slot = r.slot;
            s.generation = r.generation;
            s.handle = handle;
            s.kind = r.kind;
            s.set = 1;
            return;
        }
    }
}

bool selectedRecord(char kind, uint64_t& handle) {
    Locked lock(attach());
    return lock.table() && selectionIn(*lock.table(), kind, handle, live);
}

namespace {

// Removes the first of this process's records that `matches`.
template <class Match> void removeOwnRecord(Match matches) {
    Locked lock(attach());
    Table* t = lock.table();
    if (!t) {
        return;
    }
    const Attachment& a = attachment();
    for (uint32_t i = 0; i < t->header.records; ++i) {
        const RecordEntry& r = t->records[i];
        if (r.slot == a.slot && r.generation == a.generation && matches(r)) {
            removeRecordAt(*t, i);
            return;
        }
    }
}

} // namespace

void removeRecord(char kind, uint64_t handle) {
    removeOwnRecord([&](const RecordEntry& r) {
        return r.kind == static_cast<uint8_t>(kind) && r.handle == handle;
    });
}

size_t records(char kind, Record* out, size_t capacity) {
    Locked lock(attach());
    return lock.table() ? liveRecords(*lock.table(), kind, live, out, capacity) : 0;
}

namespace {

// Where the table cannot serve, a mutex name is held by OFD read locks on one byte of the device
// folder itself, at an offset from the name's hash: the kernel drops them with the holder.
off_t nameByte(std::u16string_view name) {
    uint64_t h = 1469598103934665603ull;
    for (char16_t c : name) {
        h = (h ^ c) * 1099511628211ull;
    }
    return static_cast<off_t>(h >> 2);
}

int nameLocks() {
    Attachment& a = attachment();
    if (a.namesEpoch != deviceFolderEpoch()) {
        if (a.namesFd >= 0) {
            ::close(a.namesFd);
        }
        a.namesEpoch = deviceFolderEpoch();
        int root = deviceFolder(true);
        a.namesFd = root < 0 ? -1 : ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return a.namesFd;
}

bool lockName(std::u16string_view name, short type, int command) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = nameByte(name);
    lock.l_len = 1;
    int fd = nameLocks();
    if (fd < 0 || ::fcntl(fd, command, &lock) != 0) {
        return false;
    }
    return command != F_OFD_GETLK || lock.l_type != F_UNLCK;
}

} // namespace

NameHold holdMutexName(std::u16string_view name) {
    constexpr char mutexKind = 'M';
    // The look and the entry under one hold of the mutex: of two processes that create the name
    // at once, one finds the other's.
    Locked lock(attach());
    Table* t = lock.table();
    if (!t) {
        bool held = lockName(name, F_WRLCK, F_OFD_GETLK);
        lockName(name, F_RDLCK, F_OFD_SETLK);
        return held ? NameHold::held : NameHold::first;
    }
    const Attachment& a = attachment();
    bool held = false;
    for (uint32_t i = 0; i < t->header.records; ++i) {
        const RecordEntry& r = t->records[i];
        if (validRecord(r) && r.kind == mutexKind && textOf(r.name, r.nameLength) == name &&
            live(*t, r.slot, r.generation)) {
            if (r.slot == a.slot) {
                return NameHold::held; // this process holds it already
            }
            held = true;
        }
    }
    // A name this process could not record would vanish for the others while it still held it.
    if (!addRecordTo(*t, mutexKind, 0, name, u"")) {
        return NameHold::refused;
    }
    return held ? NameHold::held : NameHold::first;
}

void releaseMutexName(std::u16string_view name) {
    lockName(name, F_UNLCK, F_OFD_SETLK);
    removeOwnRecord([&](const RecordEntry& r) {
        return r.kind == 'M' && validRecord(r) && textOf(r.name, r.nameLength) == name;
    });
}

// ---- The power record ------------------------------------------------------------------------

bool parsePower(const char* bytes, size_t size, PowerState& state) {
    if (size != powerRecordBytes || bytes[powerRecordBytes - 1] != '\n') {
        return false;
    }
    bool on = std::memcmp(bytes, "on  ", 4) == 0;
    if (!on && std::memcmp(bytes, "off ", 4) != 0) {
        return false;
    }
    uint64_t wakes = 0;
    for (size_t i = 4; i < powerRecordBytes - 1; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') {
            return false;
        }
        wakes = wakes * 10 + static_cast<uint64_t>(bytes[i] - '0');
    }
    if (wakes > UINT32_MAX) {
        return false;
    }
    state.on = on;
    state.wakes = static_cast<unsigned>(wakes);
    return true;
}

PowerState readPower() {
    PowerState state;
    int run = runFolder(false);
    int fd = run < 0 ? -1 : ::openat(run, powerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return state; // a device never switched off is on
    }
    char bytes[32];
    ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
    ::close(fd);
    PowerState read;
    if (got > 0 && parsePower(bytes, static_cast<size_t>(got), read)) {
        state = read; // a garbled record is no record
    }
    return state;
}

PowerChange changePower(bool (*change)(PowerState&)) {
    Locked lock(attach()); // unlocked when run/ cannot serve: the record is still written
    PowerState state = readPower();
    if (!change(state)) {
        return PowerChange::none;
    }
    char text[powerRecordBytes + 1];
    std::snprintf(text, sizeof text, "%-4s%010u\n", state.on ? "on" : "off", state.wakes);
    int run = runFolder(true);
    if (run >= 0) {
        ensurePower(run);
    }
    int fd = run < 0 ? -1 : ::openat(run, powerName, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    // In place: an existing record of this size takes the new bytes without a new block.
    bool written = fd >= 0 && ::pwrite(fd, text, powerRecordBytes, 0) ==
                                  static_cast<ssize_t>(powerRecordBytes);
    int error = errno;
    if (written) {
        ::ftruncate(fd, powerRecordBytes); // a longer garbled record ends here
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written) {
        char path[PATH_MAX];
        std::fprintf(stderr, "%s: %s not written (%s): the device stays %s\n",
                     programName().c_str(), powerRecordPath(path, sizeof path),
                     std::strerror(error), state.on ? "off" : "on");
    }
    return written ? PowerChange::written : PowerChange::failed;
}

const char* powerRecordPath(char* out, size_t capacity) {
    // A path that does not fit is told as far as it goes.
    if (capacity > 0 &&
        std::snprintf(out, capacity, "%s/run/%s", deviceRoot().c_str(), powerName) < 0) {
        out[0] = '\0';
    }
    return out;
}

} // namespace host::run

int host::openProgramLog(std::string_view program) {
    constexpr char suffix[] = ".log";
    char name[NAME_MAX + 1];
    int run = runFolder(true);
    if (run < 0 || program.empty() || program.size() > NAME_MAX - (sizeof suffix - 1) ||
        std::memchr(program.data(), '/', program.size()) ||
        std::memchr(program.data(), '\0', program.size()) || program[0] == '.') {
        return -1;
    }
    std::memcpy(name, program.data(), program.size());
    std::memcpy(name + program.size(), suffix, sizeof suffix);
    return ::openat(run, name, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
}

namespace host::run {

// ---- Inspection of a table image -------------------------------------------------------------

size_t tableBytes() { return sizeof(Table); }

namespace {
// The image inspectTable reads: too large for a stack, and taken only by the programs that
// inspect (a program that never does carries no room for it). Kept for the next call.
Table* inspected = nullptr;
} // namespace

size_t inspectTable(const void* bytes, size_t size) {
    // The input fills the header and the slots, then the front of the opens and of the records
    // in halves, so that short inputs reach every part of the table.
    if (!inspected) {
        inspected = static_cast<Table*>(std::malloc(sizeof(Table)));
    }
    Table* image = inspected;
    if (!image) {
        return 0;
    }
    std::memset(static_cast<void*>(image), 0, sizeof(Table));
    const auto* in = static_cast<const unsigned char*>(bytes);
    size_t front = std::min(size, offsetof(Table, opens));
    std::memcpy(static_cast<void*>(image), in, front);
    size_t rest = size - front, half = rest / 2;
    std::memcpy(static_cast<void*>(image->opens), in + front, std::min(half, sizeof image->opens));
    std::memcpy(static_cast<void*>(image->records), in + front + half,
                std::min(rest - half, sizeof image->records));
    Table& t = *image;
    size_t taken = headerValid(t, sizeof(Table)) ? 1 : 0;
    // Every claim counts as live that its slot says is claimed: the reading walks every entry.
    Liveness claimed = [](const Table& table, uint32_t slot, uint32_t generation) {
        return slot < slotCount && table.slots[slot].claimed &&
               table.slots[slot].generation == generation;
    };
    repair(t);
    taken += liveRecords(t, 'W', claimed, nullptr, 0) + liveRecords(t, 'M', claimed, nullptr, 0);
    uint64_t handle = 0;
    taken += selectionIn(t, 'W', handle, claimed) ? 1 : 0;
    constexpr std::u16string_view key = u"\\storage\\file.cfg";
    taken += forbiddenIn(t, key, hashKey(key), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, claimed) ? 1 : 0;
    sweep(t, claimed);
    PowerState power;
    taken += parsePower(static_cast<const char*>(bytes), std::min(size, powerRecordBytes), power);
    return taken;
}

} // namespace host::run
