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
// it is inside; 500 ms where its slot tells no claim, its bytes cut away or written over) is taken
// over from, and so is a word that a cut took (below) after 500 ms.
uint32_t lockTag(uint32_t slot, uint32_t generation);

// The word that a cut took (run/state cut short of it while other programs were attached) is
// written back as this, never as 0: a holder that was inside then lets it go at its release,
// and a waiter waits for that within a bound (no tag has slot byte 0).
constexpr uint32_t cutWord = 0x7fffff00u;
constexpr uint32_t lockWordEnd = offsetof(Header, lock) + sizeof(uint32_t); // bytes a cut must keep
// Where this program gives back a file's size that a cut took the lock's word from: the word
// written back, as this program's own hold where it holds the lock (`heldTag`, else 0).
void restoreCutWord(Table& t, uint32_t heldTag);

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
// `othersAttached` says whether any other program is attached to the table: a word that a cut
// took holds no one back where none is, for no one can be inside.
Taken takeLock(Table& t, uint32_t tag, HolderLives lives, bool (*othersAttached)());
// Lets go of the lock if this tag still holds it (a holder taken over from leaves it alone).
void releaseLock(Table& t, uint32_t tag, bool slotsMapped = true);

} // namespace host::run
