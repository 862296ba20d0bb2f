// records.h - the device's records in the shared table: the layers' records (top-level windows, the foreground) and the kernel's mutex names (host kernel only).
#pragma once

#include "device.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace host::run {

// Records of the layers above (the window system's top-level windows) and of the kernel's named
// mutexes ('M'): a kind, a handle, an order (larger: more recent), the owner's program name and
// two texts. A record lives as long as its owner.
constexpr size_t maxRecords = 256;                // records the device holds at once
constexpr size_t recordProgramBytes = 32;         // longer program names are cut there
constexpr size_t recordTextUnits = maxPathUnits;  // longer texts are cut there
struct Record {
    char kind = 0;
    uint64_t handle = 0;
    uint32_t order = 0;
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

// Adds this program as a holder of `name`: whether a live program (this one included) already
// held it, or that the table has no room for the name (nothing is held then).
enum class NameHold { first, held, refused };
NameHold holdMutexName(std::u16string_view name);
void releaseMutexName(std::u16string_view name);

} // namespace host::run
