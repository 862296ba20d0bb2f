// records.cpp - the device's records in the shared table: windows and the foreground for the layers above, and the kernel's mutex names.
#include "records.h"

#include "sharedtable.h"
#include "tablelayout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace host::run {

static_assert(maxRecords == recordCount && recordProgramBytes == programBytes &&
              recordTextUnits == textUnits);

namespace {

std::u16string_view textOf(const char16_t* units, uint16_t length) {
    return std::u16string_view(units, std::min<size_t>(length, recordTextUnits));
}

// The length is kept in a local: the entry is in shared memory, where any program can write
// over it between the store and a read back.
void putText(char16_t* units, uint16_t& length, std::u16string_view text) {
    uint16_t units16 = static_cast<uint16_t>(std::min(text.size(), recordTextUnits));
    length = units16;
    std::memcpy(units, text.data(), units16 * sizeof(char16_t));
}

bool isRecord(const RecordEntry& r, char kind, uint64_t handle) {
    return validRecord(r) && r.kind == static_cast<uint8_t>(kind) &&
           joined(r.handleLow, r.handleHigh) == handle;
}

void recordOf(const Table& t, const RecordEntry& r, Record& out) {
    out.kind = static_cast<char>(r.kind);
    out.handle = joined(r.handleLow, r.handleHigh);
    out.order = r.order;
    uint32_t slot = r.slot; // read once: another program may write it meanwhile
    out.pid = slot < slotCount ? t.slots[slot].pid : 0;
    out.programLength = std::min<size_t>(r.programLength, programBytes);
    std::memcpy(out.program, r.program, out.programLength);
    out.nameLength = std::min<size_t>(r.nameLength, recordTextUnits);
    std::memcpy(out.name, r.name, out.nameLength * sizeof(char16_t));
    out.detailLength = std::min<size_t>(r.detailLength, recordTextUnits);
    std::memcpy(out.detail, r.detail, out.detailLength * sizeof(char16_t));
}

// This program's records as it entered them, the most recent first: what the table loses of them
// is entered again. Kept in memory of its own (a record is a kilobyte; a program has a few).
struct OwnRecord {
    RecordEntry entry;
    OwnRecord* next;
};
constinit OwnRecord* ownRecords = nullptr;

void enterOwnRecordsAgain(Table& t);
void holdOwnNamesByLocks();
void forgetOwnRecords();

// The record this program last selected when it was one of its own, as long as it knows of no
// later selection: selected again where the table lost the selection with the rest.
struct OwnSelection {
    bool set;
    char kind;
    uint64_t handle;
};
constinit OwnSelection ownSelection{};

// Selects the live record of (kind, handle) in `t`, or none where there is none.
void selectIn(Table& t, char kind, uint64_t handle) {
    Selection chosen{};
    Claim own = ownClaim();
    ownSelection.set = false;
    for (uint32_t i = 0; i < recordsIn(t); ++i) {
        const RecordEntry& r = t.records[i];
        if (isRecord(r, kind, handle) && liveClaim(t, r.slot, r.generation)) {
            chosen = {r.slot, r.generation, r.handleLow, r.handleHigh, r.kind, 1, 0};
            chosen.check = selectionCheck(chosen);
            ownSelection = {r.slot == own.slot && r.generation == own.generation, kind, handle};
            break;
        }
    }
    putBytes(&t.header.scratchSelection, &chosen, sizeof chosen);
    announce(t, writeSelection, 0, 0);
    carryOut(t);
}

bool sameRecord(const RecordEntry& a, const RecordEntry& b) {
    return a.kind == b.kind && a.handleLow == b.handleLow && a.handleHigh == b.handleHigh &&
           a.nameLength == b.nameLength &&
           std::memcmp(a.name, b.name, std::min<size_t>(a.nameLength, textUnits) * sizeof(char16_t)) == 0;
}

// The next record order: past the header's last and every whole record's, so that a counter
// written over never puts a new or raised record beneath an older one.
uint32_t nextOrder(const Table& t) {
    uint32_t order = t.header.order;
    for (uint32_t i = 0; i < recordsIn(t); ++i) {
        if (validRecord(t.records[i])) {
            order = std::max(order, t.records[i].order);
        }
    }
    return order + 1;
}

// Appends `entry` as this program's claim's, with the next order: written whole where no reader
// looks yet, then counted in by one store.
bool appendRecord(Table& t, const RecordEntry& entry) {
    if (t.header.records >= recordCount) {
        // A full array first lets go of the records of programs that ended; a count written over
        // since the checks is put right.
        sweep(t, liveClaim);
    }
    uint32_t count = t.header.records;
    if (count >= recordCount) {
        return false;
    }
    holdPresence();
    RecordEntry& r = t.header.scratchRecord;
    std::memcpy(static_cast<void*>(&r), &entry, sizeof r);
    Claim own = ownClaim();
    r.slot = own.slot;
    r.generation = own.generation;
    r.order = nextOrder(t);
    r.check = recordCheck(r);
    put(t.header.order, r.order);
    putBytes(&t.records[count], &r, sizeof r);
    put(t.header.records, count + 1);
    return true;
}

bool addRecordTo(Table& t, char kind, uint64_t handle, std::u16string_view name,
                 std::u16string_view detail) {
    auto* own = static_cast<OwnRecord*>(std::calloc(1, sizeof(OwnRecord)));
    if (!own) {
        return false; // a record this program could not enter again would be lost for good
    }
    RecordEntry& r = own->entry;
    r.handleLow = static_cast<uint32_t>(handle);
    r.handleHigh = static_cast<uint32_t>(handle >> 32);
    r.kind = static_cast<uint8_t>(kind);
    std::string_view program = programName();
    uint8_t programLength = static_cast<uint8_t>(std::min<size_t>(program.size(), programBytes));
    r.programLength = programLength;
    std::memcpy(r.program, program.data(), programLength);
    putText(r.name, r.nameLength, name);
    putText(r.detail, r.detailLength, detail);
    if (!appendRecord(t, r)) {
        std::free(own);
        return false;
    }
    own->next = ownRecords;
    ownRecords = own;
    ownRecordHooks = {enterOwnRecordsAgain, holdOwnNamesByLocks, forgetOwnRecords};
    return true;
}

// The link to this program's copy of `r`: null at the list's end when it has none.
OwnRecord** ownCopyOf(const RecordEntry& r) {
    OwnRecord** at = &ownRecords;
    while (*at && !sameRecord((*at)->entry, r)) {
        at = &(*at)->next;
    }
    return at;
}

// Changes this program's record of (kind, handle) through the scratch entry, announced.
template <class Change> void changeRecord(char kind, uint64_t handle, Change change) {
    Locked lock;
    Table* t = lock.table();
    if (!t) {
        return;
    }
    for (uint32_t i = 0; i < recordsIn(*t); ++i) {
        const RecordEntry& r = t->records[i];
        if (isRecord(r, kind, handle) && liveClaim(*t, r.slot, r.generation)) {
            putBytes(&t->header.scratchRecord, &r, sizeof r);
            change(*t, t->header.scratchRecord);
            t->header.scratchRecord.check = recordCheck(t->header.scratchRecord);
            if (OwnRecord* own = *ownCopyOf(r)) {
                std::memcpy(static_cast<void*>(&own->entry), &t->header.scratchRecord, sizeof(RecordEntry));
            }
            announce(*t, writeRecord, i, 0);
            carryOut(*t);
            return;
        }
    }
}

void forgetOwnCopy(const RecordEntry& r) {
    OwnRecord** at = ownCopyOf(r);
    if (OwnRecord* gone = *at) {
        *at = gone->next;
        std::free(gone);
    }
}

// Removes the first of this program's records that `matches`.
template <class Match> void removeOwnRecord(Match matches) {
    Locked lock;
    Table* t = lock.table();
    if (!t) {
        return;
    }
    Claim own = ownClaim();
    for (uint32_t i = 0; i < recordsIn(*t); ++i) {
        const RecordEntry& r = t->records[i];
        if (r.slot == own.slot && r.generation == own.generation && validRecord(r) && matches(r)) {
            forgetOwnCopy(r);
            removeRecordAt(*t, i);
            return;
        }
    }
}

} // namespace

bool addRecord(char kind, uint64_t handle, std::u16string_view name, std::u16string_view detail) {
    Locked lock;
    return lock.table() && addRecordTo(*lock.table(), kind, handle, name, detail);
}

void setRecordDetail(char kind, uint64_t handle, std::u16string_view detail) {
    changeRecord(kind, handle, [&](Table&, RecordEntry& r) { putText(r.detail, r.detailLength, detail); });
}

void raiseRecord(char kind, uint64_t handle) {
    changeRecord(kind, handle, [](Table& t, RecordEntry& r) {
        r.order = nextOrder(t);
        put(t.header.order, r.order);
    });
}

void removeRecord(char kind, uint64_t handle) {
    removeOwnRecord([&](const RecordEntry& r) { return isRecord(r, kind, handle); });
}

namespace {

void enterOwnRecordsAgain(Table& t) {
    Claim claim = ownClaim();
    for (OwnRecord* own = ownRecords; own; own = own->next) {
        bool there = false;
        for (uint32_t i = 0; i < recordsIn(t) && !there; ++i) {
            const RecordEntry& r = t.records[i];
            there = r.slot == claim.slot && r.generation == claim.generation && validRecord(r) &&
                    sameRecord(r, own->entry);
        }
        if (!there) {
            appendRecord(t, own->entry);
        }
    }
    const Selection& s = t.header.selection;
    if (ownSelection.set && !(validSelection(s) && liveClaim(t, s.slot, s.generation))) {
        selectIn(t, ownSelection.kind, ownSelection.handle); // the selection went with the loss
    }
}

void forgetOwnRecords() {
    ownSelection.set = false;
    while (OwnRecord* own = ownRecords) {
        ownRecords = own->next;
        std::free(own);
    }
}

} // namespace

size_t liveRecords(const Table& t, char kind, Liveness live, Record* out, size_t capacity) {
    size_t found = 0;
    uint32_t count = recordsIn(t);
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

size_t records(char kind, Record* out, size_t capacity) {
    Locked lock;
    return lock.table() ? liveRecords(*lock.table(), kind, liveClaim, out, capacity) : 0;
}

// Where run/ cannot serve, the program's own choice is all it knows of the selection: its own
// foreground still takes its keys.
void selectRecord(char kind, uint64_t handle) {
    Locked lock;
    if (Table* t = lock.table()) {
        selectIn(*t, kind, handle);
    } else {
        ownSelection = {true, kind, handle};
    }
}

bool selectionIn(const Table& t, char kind, uint64_t& handle, Liveness live) {
    const Selection& s = t.header.selection;
    if (!validSelection(s) || s.kind != static_cast<uint8_t>(kind) || !live(t, s.slot, s.generation)) {
        return false;
    }
    handle = joined(s.handleLow, s.handleHigh);
    return true;
}

bool selectedRecord(char kind, uint64_t& handle) {
    Locked lock;
    Table* t = lock.table();
    if (!t) {
        handle = ownSelection.handle;
        return ownSelection.set && ownSelection.kind == kind;
    }
    if (!selectionIn(*t, kind, handle, liveClaim)) {
        if (t->header.selection.set != 0 && !validSelection(t->header.selection)) {
            lostEntries(*t); // written over: its program selects it again at its next use
        }
        return false;
    }
    if (ownSelection.set && (ownSelection.kind != kind || ownSelection.handle != handle)) {
        ownSelection.set = false; // another selection since
    }
    return true;
}

namespace {

constexpr char mutexKind = 'M';

// Where run/ cannot serve any program of the device, a mutex name is held by OFD read locks on
// one byte of the device folder itself, at an offset from the name's hash: the host kernel drops
// them with the holder.
struct NameLocks {
    int fd = -1;
    uint64_t epoch = 0;
};
constinit NameLocks nameLocks;

int nameLocksFd() {
    NameLocks& n = nameLocks;
    if (n.epoch != deviceFolderEpoch() || (n.fd >= 0 && ::fcntl(n.fd, F_GETFD) < 0)) {
        if (n.fd >= 0) {
            ::close(n.fd);
        }
        n.epoch = deviceFolderEpoch();
        int root = deviceFolder(true);
        n.fd = root < 0 ? -1 : ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return n.fd;
}

void forgetNameLocksAfterFork() {
    if (nameLocks.fd >= 0) {
        ::close(nameLocks.fd); // the parent's name locks are the parent's
        nameLocks = {};
    }
}

bool nameLocksForkHooked = false;

bool lockName(std::u16string_view name, short type, int command) {
    if (!nameLocksForkHooked) { // one thread a program: no guard needed
        nameLocksForkHooked = ::pthread_atfork(nullptr, nullptr, forgetNameLocksAfterFork) == 0;
    }
    uint64_t h = 1469598103934665603ull;
    for (char16_t c : name) {
        h = (h ^ c) * 1099511628211ull;
    }
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(h >> 34); // below the programs' presence (tablelayout.h)
    lock.l_len = 1;
    int fd = nameLocksFd();
    if (fd < 0 || ::fcntl(fd, command, &lock) != 0) {
        return false;
    }
    return command != F_OFD_GETLK || lock.l_type != F_UNLCK;
}

} // namespace

NameHold holdMutexName(std::u16string_view name) {
    // The look and the entry under one hold of the lock: of two programs that create the name at
    // once, one finds the other's. A record found garbled, or one of a live program under another
    // claim, is one the table lost: the programs enter theirs again, and the name is looked for
    // again (the third look decides with what the table holds, as the opens' do).
    for (int look = 0;; ++look) {
        Locked lock(true);
        Table* t = lock.table();
        if (!t) {
            if (!servedByLocks()) {
                return NameHold::refused; // the table is there, without room for this program
            }
            awaitSharesByLocks();
            bool held = lockName(name, F_WRLCK, F_OFD_GETLK);
            lockName(name, F_RDLCK, F_OFD_SETLK);
            return held ? NameHold::held : NameHold::first;
        }
        const uint32_t epoch = __atomic_load_n(&t->header.epoch, __ATOMIC_ACQUIRE);
        Claim own = ownClaim();
        bool held = false, lost = false;
        for (uint32_t i = 0; i < recordsIn(*t);) {
            const RecordEntry& r = t->records[i];
            if (!validRecord(r)) {
                removeRecordAt(*t, i);
                lost = true;
                continue;
            }
            uint32_t slot = r.slot, generation = r.generation;
            if (r.kind == mutexKind && textOf(r.name, r.nameLength) == name) {
                if (liveClaim(*t, slot, generation)) {
                    if (slot == own.slot) {
                        return NameHold::held; // this program holds it already
                    }
                    held = true;
                } else if (heldUnderAnother(slot, generation)) {
                    lost = true;
                }
            }
            ++i;
        }
        if (lost) {
            lostEntries(*t);
        }
        if ((lost || t->header.epoch != epoch) && look < 2) {
            continue;
        }
        // A name this program could not record would vanish for the others while it still held it.
        if (!addRecordTo(*t, mutexKind, 0, name, u"")) {
            return NameHold::refused;
        }
        return held ? NameHold::held : NameHold::first;
    }
}

namespace {

void holdOwnNamesByLocks() {
    for (OwnRecord* own = ownRecords; own; own = own->next) {
        if (own->entry.kind == mutexKind) {
            lockName(textOf(own->entry.name, own->entry.nameLength), F_RDLCK, F_OFD_SETLK);
        }
    }
}

} // namespace

void releaseMutexName(std::u16string_view name) {
    if (nameLocks.fd >= 0) {
        lockName(name, F_UNLCK, F_OFD_SETLK);
    }
    removeOwnRecord([&](const RecordEntry& r) {
        return r.kind == mutexKind && textOf(r.name, r.nameLength) == name;
    });
}

} // namespace host::run
