// tablelock.h - the shared table's lock: one 32-bit futex word naming its holder's claim, every wait on it bounded.
#pragma once

#include "tablelayout.h"

namespace host::run {

// The word is 0 when free; else its holder's tag (slot + 1 in the low 8 bits, the claim's
// generation's low 23 bits above) and, in bit 31, that others wait. The holder's slot says it is
// inside too, so that bytes written over a held word let no one in beside it. Whatever the word holds, a
// waiter gets in within a bounded time unless a live program holds it while the host keeps that
// program stopped: a holder whose claim has ended (its liveness lock dropped, its slot claimed
// again), a tag no claim has, or a live program that keeps one tag without being stopped for
// longer than any hold lasts (a word copied from another moment; 2 s, or 30 s where its slot says
// it is inside) is taken over from.
uint32_t lockTag(uint32_t slot, uint32_t generation);

// Whether the claim a tag names lives (its slot's liveness lock held by another program, the
// generation its slot's); this program's own claim counts as not holding the lock.
using HolderLives = bool (*)(const Table& t, uint32_t slot, uint32_t generation23);

enum class Taken {
    free,      // taken from a holder that let it go
    takenOver, // taken from a holder that cannot let it go: what it began may be half done
    gaveUp     // not taken: the program is leaving (setLockWaitsEnd)
};
// A program that must be able to leave while it waits behind a holder (the launcher, told to end
// while a program is held stopped inside the lock) names what tells it so; null: waits go on.
void setLockWaitsEnd(bool (*leaving)());
Taken takeLock(Table& t, uint32_t tag, HolderLives lives);
// Lets go of the lock if this tag still holds it (a holder taken over from leaves it alone).
void releaseLock(Table& t, uint32_t tag, bool slotsMapped = true);

} // namespace host::run
