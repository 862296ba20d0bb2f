// tablelock.cpp - the shared table's lock: a futex word with its holder's tag, bounded waits, and the takeover from a holder that cannot let go.
#include "tablelock.h"
#include "device.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace host::run {

namespace {

constexpr uint32_t waiters = 0x80000000u;
constexpr uint32_t generationMask = 0x7fffff;
constexpr long sliceNs = 20'000'000;          // a wait on the word, then the holder is looked at
// How long a live program may keep one hold before it is taken to be outside the lock: one whose
// slot does not say it is inside (a word copied from another moment), and one whose slot does
// (the word and the slot copied together; the program itself takes over at its next use).
constexpr int64_t outsideLimitNs = 2'000'000'000;
constexpr int64_t insideLimitNs = 30'000'000'000;
// How long a holder that the table's bytes no longer tell holds waiters back: a live program whose
// slot tells no claim (cut away, written over), or a word that a cut took. A hold lasts
// microseconds, so a holder that was inside lets go well within it, even preempted on a loaded
// machine of two processors; a word made up from bytes that names such a slot, or a cut with none
// inside, is let go by no one, and damage made again and again must not hold the device back for
// long.
constexpr int64_t unknownHolderLimitNs = 500'000'000;

bool swapWord(uint32_t* word, uint32_t& seen, uint32_t value) {
    return __atomic_compare_exchange_n(word, &seen, value, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

// One waiter's watch on the hold it waits behind.
struct Watch {
    uint32_t holder = 0, acquisitions = 0;
    int64_t since = 0;
};

bool tagLives(const Table& t, uint32_t tag, HolderLives lives) {
    uint32_t slot = (tag & 0xff) - 1;
    return slot < slotCount && lives(t, slot, tag >> 8);
}

// The holder a waiter waits behind: the word's, or where the word names none that lives (bytes
// written over it while it was held), a live claim that says it is inside.
uint32_t holderOf(const Table& t, uint32_t word, HolderLives lives) {
    if (tagLives(t, word, lives)) {
        return word;
    }
    for (uint32_t i = 0; i < slotCount; ++i) {
        uint32_t inside = __atomic_load_n(&t.slots[i].inside, __ATOMIC_RELAXED);
        if (inside != 0 && ((inside & 0xff) - 1) == i && tagLives(t, inside, lives)) {
            return inside;
        }
    }
    return 0;
}

// The word that a cut took names no holder: one that was inside may still be, where other programs
// are attached, and is waited for as a holder the table's bytes no longer tell.
bool holderCanLetGo(const Table& t, uint32_t word, HolderLives lives, bool (*othersAttached)(),
                    Watch& watch) {
    bool cut = word == cutWord;
    uint32_t holder = cut ? (othersAttached() ? cutWord : 0) : holderOf(t, word, lives);
    if (holder == 0) {
        return false;
    }
    uint32_t slot = (holder & 0xff) - 1;
    uint32_t acquisitions = __atomic_load_n(&t.header.acquisitions, __ATOMIC_RELAXED);
    int64_t now = hostMonoNs();
    if (watch.holder != holder || watch.acquisitions != acquisitions || watch.since == 0) {
        watch = {holder, acquisitions, now};
        return true;
    }
    if (cut) {
        return now - watch.since < unknownHolderLimitNs;
    }
    uint32_t generation = 0;
    bool told = slotTellsClaim(t.slots[slot], generation);
    bool inside = told && __atomic_load_n(&t.slots[slot].inside, __ATOMIC_RELAXED) == holder;
    if (now - watch.since < (!told ? unknownHolderLimitNs : inside ? insideLimitNs : outsideLimitNs)) {
        return true;
    }
    if (told && processStopped(__atomic_load_n(&t.slots[slot].pid, __ATOMIC_RELAXED))) {
        watch.since = now; // it may hold others back while it is stopped, and a while after
        return true;
    }
    return false; // a live program that is not in the lock: the word was copied or made up
}

bool (*waitsEnd)() = nullptr;

} // namespace

void setLockWaitsEnd(bool (*leaving)()) { waitsEnd = leaving; }

uint32_t lockTag(uint32_t slot, uint32_t generation) {
    return ((generation & generationMask) << 8) | ((slot + 1) & 0xff);
}

void restoreCutWord(Table& t, uint32_t heldTag) {
    uint32_t seen = 0;
    swapWord(&t.header.lock, seen, heldTag ? heldTag : cutWord);
}

Taken takeLock(Table& t, uint32_t tag, HolderLives lives, bool (*othersAttached)()) {
    uint32_t* word = &t.header.lock;
    uint32_t seen = 0;
    Taken taken = Taken::free;
    if (!swapWord(word, seen, tag)) {
        Watch watch;
        for (;;) {
            if (seen == 0) {
                if (swapWord(word, seen, tag | waiters)) {
                    break; // others may still wait: let go with a wake
                }
                continue;
            }
            if (!holderCanLetGo(t, seen & ~waiters, lives, othersAttached, watch)) {
                if (swapWord(word, seen, tag | waiters)) {
                    taken = Taken::takenOver;
                    break;
                }
                continue;
            }
            if (!(seen & waiters)) {
                if (!swapWord(word, seen, seen | waiters)) {
                    continue;
                }
                seen |= waiters;
            }
            if (waitsEnd && waitsEnd()) {
                return Taken::gaveUp; // the waiters bit stays: its holder wakes one more
            }
            timespec slice{0, sliceNs};
            ::syscall(SYS_futex, word, FUTEX_WAIT, seen, &slice, nullptr, 0);
            seen = __atomic_load_n(word, __ATOMIC_RELAXED);
        }
    }
    __atomic_store_n(&t.header.acquisitions, t.header.acquisitions + 1, __ATOMIC_RELAXED);
    uint32_t slot = (tag & 0xff) - 1;
    if (slot < slotCount) {
        __atomic_store_n(&t.slots[slot].inside, tag, __ATOMIC_RELEASE);
    }
    return taken;
}

void releaseLock(Table& t, uint32_t tag, bool slotsMapped) {
    uint32_t slot = (tag & 0xff) - 1;
    if (slotsMapped && slot < slotCount) {
        __atomic_store_n(&t.slots[slot].inside, 0, __ATOMIC_RELEASE);
    }
    uint32_t* word = &t.header.lock;
    uint32_t seen = tag;
    while (!__atomic_compare_exchange_n(word, &seen, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
        if ((seen & ~waiters) == cutWord) {
            tag = cutWord; // cut while this program was inside: it lets go of the word put back
        } else if ((seen & ~waiters) != tag) {
            return; // taken over: no longer this program's to let go
        }
    }
    if (seen & waiters) {
        ::syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }
}

} // namespace host::run
