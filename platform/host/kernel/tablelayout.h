// tablelayout.h - run/state's bytes as every program of the device maps them, and what the table's own files share about them.
#pragma once

#include "device.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace host::run {

// ---- The layout --------------------------------------------------------------------------------
//
// Fixed-width fields only, each at an offset that is a multiple of its size and every struct a
// multiple of 4 bytes, so a 32-bit and a 64-bit build of the kernel (ARMv5TE and x86-64) lay the
// table out alike; the offsets below are checked at build time. Shared words are 32-bit: the
// handheld has no 64-bit atomics. A 64-bit value (a window handle) is kept as two words.

constexpr uint32_t tableMagic = 0x5654584e; // "NXTV"
constexpr uint32_t tableVersion = 5;
constexpr uint32_t slotCount = 128;   // programs attached at once
constexpr uint32_t openCount = 256;   // files open with data access, device-wide
constexpr uint32_t recordCount = 256; // records (mutex names, windows), device-wide
constexpr uint32_t programBytes = 32;
constexpr uint32_t textUnits = 260;
static_assert(textUnits == maxPathUnits);

// A slot is one program's claim: claimed by an OFD write lock on its liveness byte of the file
// (held for the program's life, dropped by the host kernel however it ends), then given a new
// generation. Entries name the claim (slot, generation) they belong to; generation 0 is no claim.
struct Slot {
    uint32_t generation;
    int32_t pid;
    uint32_t epoch;  // the table's epoch this claim was entered in
    uint32_t inside; // the claim's lock tag while it holds the lock, else 0
    uint32_t check;  // slotCheck of the generation and pid, written after them
};
// A slot whose bytes were written over (or cut away: zeros) tells no claim, whatever its
// generation reads: its live holder's claim is then unknown until it writes its slot again.
constexpr uint32_t slotCheck(uint32_t generation, int32_t pid) {
    uint32_t h = (generation ^ 0x3c6ef372u) * 0x01000193u;
    h = (h ^ (h >> 15) ^ static_cast<uint32_t>(pid)) * 0x85ebca6bu;
    return h ^ (h >> 13);
}
inline bool slotTellsClaim(const Slot& s, uint32_t& generation) {
    generation = __atomic_load_n(&s.generation, __ATOMIC_RELAXED);
    return generation != 0 && __atomic_load_n(&s.check, __ATOMIC_RELAXED) ==
                                  slotCheck(generation, __atomic_load_n(&s.pid, __ATOMIC_RELAXED));
}

struct OpenEntry {
    uint32_t slot, generation;
    uint32_t serial; // unique among the opens of one epoch
    uint32_t access, share, hash;
    uint16_t keyLength, check; // check: openCheck of the fields before the key (hash: of the key)
    char16_t key[textUnits];
};
constexpr uint16_t openCheck(uint32_t slot, uint32_t generation, uint32_t serial, uint32_t access,
                             uint32_t share, uint32_t hash, uint16_t keyLength) {
    uint32_t h = 0x2545f491u;
    for (uint32_t v : {slot, generation, serial, access, share, hash, uint32_t{keyLength}}) {
        h = (h ^ v) * 0x01000193u;
        h ^= h >> 15;
    }
    return static_cast<uint16_t>(h ^ (h >> 16));
}

struct RecordEntry {
    uint32_t slot, generation;
    uint32_t handleLow, handleHigh;
    uint32_t order; // larger: more recent
    uint8_t kind, programLength;
    uint16_t nameLength, detailLength, check; // check: recordCheck of all but the detail
    char program[programBytes];
    char16_t name[textUnits];
    char16_t detail[textUnits];
};
inline uint16_t recordCheck(const RecordEntry& r) {
    uint32_t h = 0x6b43a9b5u;
    auto mix = [&h](uint32_t v) {
        h = (h ^ v) * 0x01000193u;
        h ^= h >> 15;
    };
    for (uint32_t v : {r.slot, r.generation, r.handleLow, r.handleHigh, r.order, uint32_t{r.kind},
                       uint32_t{r.programLength}, uint32_t{r.nameLength}, uint32_t{r.detailLength}}) {
        mix(v);
    }
    for (uint16_t i = 0; i < r.nameLength && i < textUnits; ++i) {
        mix(r.name[i]);
    }
    return static_cast<uint16_t>(h ^ (h >> 16));
}

struct Selection {
    uint32_t slot, generation;
    uint32_t handleLow, handleHigh;
    uint8_t kind, set;
    uint16_t check; // selectionCheck of the rest: a selection written over selects nothing
};
constexpr uint16_t selectionCheck(const Selection& s) {
    uint32_t h = 0x1b873593u;
    for (uint32_t v : {s.slot, s.generation, s.handleLow, s.handleHigh, uint32_t{s.kind}, uint32_t{s.set}}) {
        h = (h ^ v) * 0x01000193u;
        h ^= h >> 15;
    }
    return static_cast<uint16_t>(h ^ (h >> 16));
}
inline bool validSelection(const Selection& s) {
    return s.set == 1 && s.slot < slotCount && s.check == selectionCheck(s);
}

// A change of more than one store is first written whole into the header's scratch entry (or
// names the index it moves), then announced by one store of `op`, then made, then `op` is
// cleared: a holder that ends anywhere in it leaves either nothing begun or an intent that the
// next holder carries out again. Carrying one out twice gives the same table.
enum IntentOp : uint32_t {
    noIntent = 0,
    moveOpen = 1,     // opens[index] = opens[count - 1]; opens = count - 1
    moveRecord = 2,   // records[index] = records[count - 1]; records = count - 1
    writeRecord = 3,  // records[index] = scratchRecord
    writeSelection = 4, // selection = scratchSelection
};
struct Intent {
    uint32_t op, index, count;
    uint32_t check; // intentCheck of the other three: garbled bytes announce nothing
};
constexpr uint32_t intentCheck(uint32_t op, uint32_t index, uint32_t count) {
    return (op * 0x9e3779b1u) ^ (index * 0x85ebca6bu) ^ (count * 0xc2b2ae35u) ^ 0x5a5a5a5au;
}

// What every use of the table reads comes first, within its first 64 bytes.
struct Header {
    uint32_t magic, version, bytes;
    uint32_t epoch; // one more each time the table is laid out afresh in place
    uint32_t lock;  // the table lock's word (tablelock.h)
    uint32_t acquisitions; // one more at each taking of the lock
    uint32_t order, serial; // the last record order and open serial handed out
    uint32_t opens, records; // entries in use, packed at the front of their arrays
    // Whether every program of the device has entered what it holds since the table last lost
    // entries: `epoch` moves on at each loss (a layout, a header made whole, a cut, garbled
    // entries, a file that was another's), `settled` is the epoch at which every program present
    // was seen to have its claim written in it. A share or a name is decided only in a settled
    // table.
    uint32_t settled;
    uint32_t inode; // the low word of the file's inode: a copy of another file is not this table
    Intent intent;
    Selection selection;
    Selection scratchSelection;
    uint32_t nudge; // written with pwrite to wake the programs that watch the file
    RecordEntry scratchRecord;
};

struct Table {
    Header header;
    Slot slots[slotCount];
    OpenEntry opens[openCount];
    RecordEntry records[recordCount];
    uint32_t end; // the table's last word
};

static_assert(sizeof(Slot) == 20 && sizeof(OpenEntry) == 548 && sizeof(RecordEntry) == 1100 &&
              sizeof(Selection) == 20 && sizeof(Intent) == 16);
static_assert(offsetof(OpenEntry, keyLength) == 24 && offsetof(OpenEntry, key) == 28);
static_assert(offsetof(RecordEntry, kind) == 20 && offsetof(RecordEntry, nameLength) == 22 &&
              offsetof(RecordEntry, program) == 28 && offsetof(RecordEntry, name) == 60 &&
              offsetof(RecordEntry, detail) == 580);
static_assert(offsetof(Header, lock) == 16 && offsetof(Header, settled) == 40 &&
              offsetof(Header, intent) == 48 && offsetof(Header, selection) == 64 &&
              offsetof(Header, scratchSelection) == 84 && offsetof(Header, nudge) == 104 &&
              offsetof(Header, scratchRecord) == 108 && sizeof(Header) == 1208);
static_assert(offsetof(Table, slots) == 1208 && offsetof(Table, opens) == 1208 + 20 * slotCount &&
              offsetof(Table, records) == 1208 + 20 * slotCount + 548 * openCount &&
              offsetof(Table, end) == 1208 + 20 * slotCount + 548 * openCount + 1100 * recordCount &&
              sizeof(Table) == offsetof(Table, end) + 4);
static_assert(alignof(Table) == 4, "no field wider than a word: the same on every processor");

// The entries in use, as far as their arrays go, whatever a file or a program writes into the
// header meanwhile: every walk of an array reads its count through these, each time.
inline uint32_t opensIn(const Table& t) {
    uint32_t n = __atomic_load_n(&t.header.opens, __ATOMIC_RELAXED);
    return n < openCount ? n : openCount;
}
inline uint32_t recordsIn(const Table& t) {
    uint32_t n = __atomic_load_n(&t.header.records, __ATOMIC_RELAXED);
    return n < recordCount ? n : recordCount;
}

// Slot i's liveness byte: far past the table's end, within a 32-bit offset (locks need no data).
constexpr int64_t livesBase = int64_t{1} << 30;
static_assert(livesBase > int64_t{sizeof(Table)} && livesBase + slotCount < INT32_MAX);

// Each program that has a slot holds an OFD read lock on one byte of the device folder itself,
// at presenceBase + its process id, for its life: the host kernel keeps the device's programs
// there whatever becomes of run/state, so a program can tell which of them a table is missing.
// (The bytes below are the mutex names' where run/ cannot serve.)
constexpr int64_t presenceBase = int64_t{1} << 30;
constexpr int64_t presenceSpan = int64_t{1} << 22; // pid_max's limit
// A program that keeps its share modes in byte locks on the files (run/ cannot serve it) holds
// one more, at servedByLocksBase + its process id: the others then keep theirs there too.
constexpr int64_t servedByLocksBase = presenceBase + presenceSpan;
static_assert(servedByLocksBase + presenceSpan < INT32_MAX);

// ---- What the table's files share ---------------------------------------------------------------

// A crash point after each store into the table: a build for the crash tests ends the program
// there when told to (crashAtStore); every other build compiles it to nothing.
#ifdef NOXAVELT_CRASH_POINTS
void stored();
#else
inline void stored() {}
#endif

// Whether a slot's claim still lives; injected so a table's image is read without processes.
using Liveness = bool (*)(const Table&, uint32_t slot, uint32_t generation);

// The table of the device now in use, locked, with this program's claim in it; null when run/
// cannot serve. Unlocked when it goes. `settled`: for a decision that another program's entries
// answer (a share, a name), once every program has entered what the table lost.
class Locked {
  public:
    explicit Locked(bool settled = false);
    ~Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Table* table() const { return table_; }

  private:
    Table* table_;
};

// This program's claim (valid while a Locked lives).
struct Claim {
    uint32_t slot, generation;
};
Claim ownClaim();
void holdPresence(); // before this program's first entry (presenceBase)
// This program's records as it entered them (records.cpp): entered again where the table lost
// them, held by name locks where the device moves to them, forgotten with the attachment they were
// made in. Reached through hooks that records.cpp sets at the program's first record, so that a
// program that makes none (the manager) links none of it.
struct OwnRecordHooks {
    void (*enterAgain)(Table& t);
    void (*holdNamesByLocks)();
    void (*forget)();
};
extern OwnRecordHooks ownRecordHooks;
bool liveClaim(const Table& t, uint32_t slot, uint32_t generation);
// Whether another program that lives holds `slot` under another generation than the one named:
// an entry of that slot was made under a claim the slot's bytes no longer tell (written over).
bool heldUnderAnother(uint32_t slot, uint32_t generation);
// The table has lost entries: every program enters its own again before the next decision.
void lostEntries(Table& t);

// Stores that keep the table whole wherever its writer ends.
inline void put(uint32_t& word, uint32_t value) {
    __atomic_store_n(&word, value, __ATOMIC_RELEASE);
    stored();
}
void putBytes(void* to, const void* from, size_t bytes); // in halves, each a store
void announce(Table& t, IntentOp op, uint32_t index, uint32_t count);
void carryOut(Table& t); // the announced change, made again; the intent cleared

bool validOpen(const OpenEntry& e);
bool validRecord(const RecordEntry& r);
void removeOpenAt(Table& t, uint32_t i);
void removeRecordAt(Table& t, uint32_t i);
void dropClaim(Table& t, uint32_t slot, uint32_t generation);
// Drops the entries that are not whole or that one before them is the same as (bytes written or
// copied over the table): the table has lost what they were.
void dropUnsoundEntries(Table& t);
void sweep(Table& t, Liveness live);
// Clamps what cannot be, carries out an announced change, drops entries twice over.
void repair(Table& t);

// Records as a table's image and the programs read them (records.cpp).
size_t liveRecords(const Table& t, char kind, Liveness live, struct Record* out, size_t capacity);
bool selectionIn(const Table& t, char kind, uint64_t& handle, Liveness live);

// A new file under run/ with the given bytes (or `size` reserved zero bytes, then `prepare`d),
// put in place under `name` by a rename: beside whatever is there (`replace`: over it, a symlink
// included, never through it). Returns its open descriptor, or -1 (errno EEXIST: another
// program was first).
int publish(int run, const char* name, const void* bytes, size_t size, bool replace,
            void (*prepare)(int fd));

inline uint64_t joined(uint32_t low, uint32_t high) { return (uint64_t{high} << 32) | low; }

} // namespace host::run
