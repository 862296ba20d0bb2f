// sharedtable.h - the table every program of the device maps from <root>/run/state: the device's open files with their share modes (host kernel only).
#pragma once

#include "device.h"

#include <cstdint>
#include <string_view>

namespace host::run {

// One file mapped by every program of the device, under a lock of its own (tablelock.h). Each
// program claims a slot at its first use and holds an OFD lock on the slot's liveness byte for
// its life; the host kernel drops it when the program ends however it ends, so the entries of a
// program that is gone are known dead (and dropped) the first time another program meets them.
// The mapping and the slot are taken once a program; an open, a close or a record change is
// then a few memory operations under the lock and no system call, unless it meets another
// program's entry. Whatever run/state holds, it is checked under the lock before it is trusted:
// a file cut short is made whole again in place, a garbled one laid out afresh in place, so the
// device keeps one table.

// An open of a file with data access, entered in the table while its handle lives. The program
// keeps what it entered, to enter it again where the table lost it (laid out afresh, cut short).
struct OpenFile {
    uint32_t serial = 0; // 0: not entered
    uint32_t generation = 0;
    uint64_t epoch = 0; // the attachment it was entered in
    DWORD access = 0, share = 0;
    uint32_t hash = 0; // of the key, taken once
    uint16_t keyLength = 0;
    char16_t key[maxPathUnits];
    int fd = -1; // the host's open, for its share locks where the device moves to them
    OpenFile *next = nullptr, *previous = nullptr; // this program's opens
};

// The table held for one CreateFileW: the share check, the host open and the entry happen under
// the lock, so two programs cannot both get in. `usable()` is false when the device's opens
// cannot be kept in the table: servedByLocks() then says whether this program keeps them in byte
// locks on the files (run/ cannot serve), else the open is refused.
class OpenTable {
  public:
    OpenTable();
    ~OpenTable();
    OpenTable(const OpenTable&) = delete;
    OpenTable& operator=(const OpenTable&) = delete;
    bool usable() const { return table_ != nullptr; }
    // Does a live open of `key` forbid this access and share mode? Opens of programs that have
    // ended are dropped on the way. An open without data access takes part in no conflict.
    bool forbids(std::u16string_view key, DWORD access, DWORD share);
    // Enters the open; false when the table is full or the key longer than MAX_PATH.
    bool enter(std::u16string_view key, DWORD access, DWORD share, OpenFile& out);

  private:
    struct Table* table_ = nullptr;
    std::u16string_view hashed_; // the key forbids() took the hash of
    uint32_t hash_ = 0;
};
void leaveOpen(OpenFile& open);
// Where the device keeps its share modes in byte locks on the files: whether every program of
// the device does (waited for within a bound), so that a share is decided by the same rules.
void awaitSharesByLocks();
bool lockShares(int fd, DWORD access, DWORD share); // files.cpp: an open's byte locks
bool servedByLocks();

// The share rule: two opens of one file conflict when either one's data access is not allowed
// by the other's share mode.
bool sharesConflict(DWORD access1, DWORD share1, DWORD access2, DWORD share2);

// ---- For the fuzz target and tests --------------------------------------------------------------

size_t tableBytes();
// Reads a table image as a program that maps it would: the header check, the lock's word, the
// repair, every open and record, the selection. Returns how many entries were taken as valid.
size_t readTableImage(const void* bytes, size_t size);
// Takes the lock and checks the device's table whole: null, or what is wrong with it.
const char* tableFault();

#ifdef NOXAVELT_CRASH_POINTS
// The crash tests' build: the program ends with _exit(crashExitCode) at the n-th store into the
// table from now on (0: never).
constexpr int crashExitCode = 86;
// ... and with lockLetGoExitCode at a store that finds the lock's word no longer naming this
// program while it holds the lock.
constexpr int lockLetGoExitCode = 87;
void crashAtStore(unsigned n);
#endif

} // namespace host::run
