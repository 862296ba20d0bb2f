// tableimage.cpp - the shared table's checks run on an image of run/state's bytes, without processes: for the fuzz target and tests.
#include "records.h"
#include "sharedtable.h"
#include "tablelayout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace host::run {

namespace {
// The image readTableImage reads: too large for a stack, and taken only by the programs that
// read images (a program that never does carries no room for it). Kept for the next call.
Table* image = nullptr;

// Every claim counts as live that its slot's generation names: the reading walks every entry.
bool claimed(const Table& t, uint32_t slot, uint32_t generation) {
    return slot < slotCount && generation != 0 && t.slots[slot].generation == generation;
}
} // namespace

size_t readTableImage(const void* bytes, size_t size) {
    // The input fills the header and the slots, then the front of the opens and of the records
    // in halves, so that short inputs reach every array of the table.
    if (!image) {
        image = static_cast<Table*>(std::malloc(sizeof(Table)));
    }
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
    size_t taken = t.header.magic == tableMagic && t.header.version == tableVersion ? 1 : 0;
    repair(t);
    taken += liveRecords(t, 'W', claimed, nullptr, 0) + liveRecords(t, 'M', claimed, nullptr, 0);
    uint64_t handle = 0;
    taken += selectionIn(t, 'W', handle, claimed) ? 1 : 0;
    sweep(t, claimed);
    return taken;
}

} // namespace host::run
