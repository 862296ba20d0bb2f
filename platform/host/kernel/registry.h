// registry.h - what the device's processes share under <root>/run/: open files, records, the power state (host kernel only).
#pragma once

#include "device.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace host::run {

// ---- The table in run/state ------------------------------------------------------------------
//
// One file mapped by every process of the device, under a robust process-shared mutex. Each
// process takes a slot at its first use and holds an OFD lock on the slot's byte of the file for
// its life; the kernel drops it when the process ends however it ends, so a record of a process
// that is gone is known dead (and dropped) the first time another process meets it. The mapping
// and the slot are taken once a process; an open, a close or a record change is then a few
// memory operations under the mutex and no system call, unless it meets another process's entry.

// An open of a file with data access, entered in the table while its handle lives.
struct OpenFile {
    uint64_t serial = 0; // 0: not entered
    uint64_t epoch = 0;  // the attachment it was entered in
};

// The table held for one CreateFileW: the share check, the host open and the entry happen under
// the mutex, so two processes cannot both get in. Not usable when run/ cannot serve (told once
// on stderr): CreateFileW then keeps the share modes in byte locks on the files.
class OpenTable {
  public:
    OpenTable();
    ~OpenTable();
    OpenTable(const OpenTable&) = delete;
    OpenTable& operator=(const OpenTable&) = delete;
    bool usable() const { return table_ != nullptr; }
    // Does a live open of `key` forbid this access and share mode? Opens of processes that have
    // ended are dropped on the way. An open without data access takes part in no conflict.
    bool forbids(std::u16string_view key, DWORD access, DWORD share);
    // Enters the open; false when the table is full or the key longer than MAX_PATH.
    bool enter(std::u16string_view key, DWORD access, DWORD share, OpenFile& out);

  private:
    struct Table* table_ = nullptr;
};
void leaveOpen(OpenFile& open);

// The share rule: two opens of one file conflict when either one's data access is not allowed
// by the other's share mode.
bool sharesConflict(DWORD access1, DWORD share1, DWORD access2, DWORD share2);

// Records of the layers above (the window system's top-level windows) and of the kernel's named
// mutexes ('M'): a kind, a handle, an order (larger: more recent), the owner's program name and
// two texts. A record lives as long as its owner.
constexpr size_t maxRecords = 64;                 // records the device holds at once
constexpr size_t recordProgramBytes = 32;         // longer program names are cut there
constexpr size_t recordTextUnits = maxPathUnits;  // longer texts are cut there
struct Record {
    char kind = 0;
    uint64_t handle = 0;
    uint64_t order = 0;
    int pid = 0;
    size_t programLength = 0, nameLength = 0, detailLength = 0;
    char program[recordProgramBytes];
    char16_t name[recordTextUnits];
    char16_t detail[recordTextUnits];
    std::string_view programText() const { return {program, programLength}; }
    std::u16string_view nameText() const { return {name, nameLength}; }
    std::u16string_view detailText() const { return {detail, detailLength}; }
};

bool addRecord(char kind, uint64_t handle, std::u16string_view name, std::u16string_view detail);
void setRecordDetail(char kind, uint64_t handle, std::u16string_view detail);
void raiseRecord(char kind, uint64_t handle); // the most recent of all
void removeRecord(char kind, uint64_t handle);
// Copies the live records of that kind, at most `capacity` of them (maxRecords: all), into `out`;
// returns how many it copied (with `out` null: how many there are).
size_t records(char kind, Record* out, size_t capacity);
inline std::vector<Record> records(char kind) {
    std::vector<Record> out(maxRecords);
    out.resize(records(kind, out.data(), out.size()));
    return out;
}
// The device's one selected record (the foreground window): while its owner lives.
void selectRecord(char kind, uint64_t handle);
bool selectedRecord(char kind, uint64_t& handle);

// Adds this process as a holder of `name`: whether a live process (this one included) already
// held it, or that the table has no room for the name (nothing is held then).
enum class NameHold { first, held, refused };
NameHold holdMutexName(std::u16string_view name);
void releaseMutexName(std::u16string_view name);

// ---- The power record, run/power -------------------------------------------------------------
//
// A fixed-size text ("on  0000000003\n": the state, then the wakes so far) rewritten in place by
// one pwrite, so it needs no new block on a full store; watchers see IN_MODIFY (and
// IN_CLOSE_WRITE) on it. Made when a process first uses the table, before the store can fill up.
struct PowerState {
    bool on = true;
    unsigned wakes = 0;
};
constexpr size_t powerRecordBytes = 15;
bool parsePower(const char* bytes, size_t size, PowerState& state); // false: garbled
PowerState readPower();
// Runs `change` on the power state under the table's mutex and writes it when it returns true.
// A record that could not be written stays as it was, and that is told on stderr.
enum class PowerChange { none, written, failed };
PowerChange changePower(bool (*change)(PowerState&));
// "<root>/run/power", cut to fit `out`; returns `out`.
const char* powerRecordPath(char* out, size_t capacity);

// ---- For the fuzz target and tests: the table's own checks on bytes read from run/state -------

// Reads a table image as a process that maps it would: header check, then every open and
// record, the selection and the power record's text. Returns how many entries were taken as valid.
size_t inspectTable(const void* bytes, size_t size);
size_t tableBytes();

} // namespace host::run
