// device.h - what the parts of the simulated Pocket PC share among themselves (host layer only).
#pragma once

#include "platform.h"
#include "text.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <sys/types.h>

namespace host {

// ---- The device folder and the running program (device.cpp) ----------------------------------

// A path on the host. Longer paths are refused, never used cut.
using HostPath = Text<PATH_MAX>;

// $POCKETPC_ROOT, or ~/.local/share/pocketpc when unset. Read once; tests replace it. A root
// too long for a host path leaves the device without a folder (every part of it missing).
const HostPath& deviceRoot();
void setDeviceRoot(std::string_view root);

// The program's name as the journal writes it ("NoxaVeltMgr"); the base name of argv[0], cut
// to 63 bytes.
using ProgramName = Text<64>;
const ProgramName& programName();
// Whether the host keeps process `pid` stopped, by a signal ('T') or by its debugger ('t'), and
// its parent's pid where `parent` is given; a process that cannot be read counts as running.
bool processStopped(int32_t pid, int32_t* parent = nullptr);
void setProgramName(std::string_view name);

// ---- The device folder and paths on the device (folder.cpp) ------------------------------------
//
// The device folder holds fs/ (the device's file system), run/ (what its running programs share)
// and journal.log. Nothing the host layer opens, creates or removes resolves outside it: each
// part is opened without following a symlink, and paths beneath fs/ (relative, no "." or "..")
// are resolved with openat2 (RESOLVE_NO_SYMLINKS), or a name at a time with O_NOFOLLOW where the
// kernel lacks it. The device's stores hold no symlinks: one is neither followed nor replaced.

constexpr size_t maxPathUnits = 260; // MAX_PATH, the terminating NUL included

// File names ignore case and keep it: two names that differ only in case are one file.
char16_t foldCase(char16_t c);
bool sameName(std::u16string_view a, std::u16string_view b);

// A device path taken apart. "\A\B" is relative "A/B"; the root "\" is ".". Refused: a path
// that is not absolute, longer than MAX_PATH, or whose names would leave fs/ ("..", ".", empty
// names inside, '/' in a name). Separators at the end are dropped and mark the path a folder.
struct DevicePath {
    Text<maxPathUnits * 3> relative; // UTF-8: at most three bytes a unit
    char16_t keyUnits[maxPathUnits]; // keyLength of them are the key
    size_t keyLength = 0;
    bool folder = false;
    // The path with its case folded: the same for every spelling of a file.
    std::u16string_view key() const { return {keyUnits, keyLength}; }
};
bool parseDevicePath(LPCWSTR devicePath, DevicePath& out);

// "<root>/fs/A/B" for "\A\B" as spelled, without looking at the disk (tests set up files with
// it); false for a refused path or one that ends with a separator.
bool hostPath(LPCWSTR devicePath, HostPath& out);
// The regular file a device path names, opened for reading beneath fs/, its case resolved and no
// symlink on the way or at its end: what is read is what was resolved, whatever the path names
// a moment later. -1 with errno: ENOENT also for a folder, a symlink or anything but a file.
int openDeviceFile(LPCWSTR devicePath);

// Descriptors of the device folder's parts, opened once a process (and again when the root
// changes); -1 when missing, or when a part is a symlink or not a folder.
int deviceFolder(bool create);
int fileSystemFolder();
int runFolder(bool create);
// Whether run/ is no longer the folder this program opened (renamed, removed, replaced): it is
// then let go, and the next runFolder opens what is at the name.
bool runFolderMoved();
HostPath runFolderPath(); // "<root>/run", for watchers
// run/<program>.log for appending (what a program the launcher started says on stderr), made
// when missing, never through a symlink; -1 when it cannot be.
int openProgramLog(std::string_view program);
int openJournal();           // journal.log for appending, created when missing
// Resolves every path a name at a time, as on a kernel without openat2 (tests of the fallback).
void resolveByWalking(bool walk);
// Lets go of the device folder's parts and of the shared table (the root changes): the next use
// opens them afresh.
void forgetDeviceFolder();
// Lets go of the device's shared table (a program that holds nothing there any longer, such as
// the launcher once it has written a record): no program waits for it to enter its opens again.
void leaveDeviceTable();
// The host's monotonic clock in nanoseconds: every wait and bound is measured on it (a step of the
// host's wall clock moves none).
int64_t hostMonoNs();
uint64_t deviceFolderEpoch(); // one more at each forgetDeviceFolder

// Opens the path exactly as spelled beneath fs/: one openat2. -1 with errno on failure.
int openExact(const DevicePath& path, int flags, mode_t mode = 0);

// Where a path leads when its exact spelling misses: its folder found name by name with case
// ignored, and the name in it that matches the last one (the last name as given when none does).
struct Place {
    int folder = -1;     // O_PATH descriptor of the folder
    Text<NAME_MAX + 1> name;            // the name in it
    Text<maxPathUnits * 3> onDisk;      // relative path with the names as the folders hold them
    bool exists = false; // the folder holds the name
    int error = 0;       // why a folder on the way is not there (ENOENT, ENOTDIR, ELOOP)
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();
    bool locate(const DevicePath& path); // false: a folder on the way is missing
    int open(int flags, mode_t mode = 0) const;
};

// An O_PATH descriptor of what the path names (file or folder), exact spelling first; -1 with
// errno ENOENT when it is not there. `onDisk` gets the relative path as the folders spell it.
int openDeviceObject(const DevicePath& path, Text<maxPathUnits * 3>* onDisk = nullptr);

// UTF-16 -> UTF-8 and back, as snprintf does: at most capacity - 1 units and a NUL are written
// (no character is split), and the length the whole text needs is returned. A lone surrogate
// stays as it is in UTF-8 (three bytes); a byte that is not UTF-8 becomes U+FFFD.
size_t narrowInto(LPCWSTR text, char* out, size_t capacity);
size_t widenInto(std::string_view text, char16_t* out, size_t capacity);

// Appends "<device local time> <program> <event>\n" to <root>/journal.log in one write (an
// event is cut to fit a line of 1 KB).
void journal(std::string_view event);

// Counters that tests and benchmarks read to see how much work the device was asked for.
struct Stats {
    uint64_t wakeups = 0;   // times the thread left a wait (message loop or Sleep)
    uint64_t fileOpens = 0; // CreateFileW calls
    uint64_t fileReads = 0;
    uint64_t fileWrites = 0;
    uint64_t timerTicks = 0; // WM_TIMER messages handed out
};
Stats& stats();

// Every module that keeps process state registers how to forget it; resetDevice() runs them all
// (tests call it between cases, through testing::Device).
struct OnReset {
    explicit OnReset(void (*forget)());
};
void resetDevice();

// Reads POCKETPC_ROOT, POCKETPC_CLOCK and POCKETPC_SPEED; called once by the start-up.
void startProcess(const char* argv0);

// ---- Conveniences for the layers above (inline: the kernel itself uses none of them) ----------

inline std::string narrow(LPCWSTR text) {
    std::string out(narrowInto(text, nullptr, 0), '\0');
    narrowInto(text, out.data(), out.size() + 1);
    return out;
}
inline std::u16string widen(std::string_view text) {
    std::u16string out(widenInto(text, nullptr, 0), u'\0');
    widenInto(text, out.data(), out.size() + 1);
    return out;
}
inline bool hostPath(LPCWSTR devicePath, std::string& out) {
    HostPath path;
    if (!hostPath(devicePath, path)) {
        return false;
    }
    out.assign(path.data, path.size);
    return true;
}

// ---- Files (files.cpp) ----------------------------------------------------------------------

// Share modes by byte locks on the files themselves, as when run/ cannot serve (tests).
void shareByFileLocks(bool locks);
// The device has no superuser: a program the host runs as root gives up overriding file
// permissions (CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH leave its effective set). The device's
// programs call it first thing (entry.cpp); a program that does not, or where it fails, finds a
// file without write permission bits read-only by its mode, at an fstat an open.
void dropSuperuserOverride();

// ---- Kernel object handles (handles.cpp) ----------------------------------------------------

// Files, mutexes and other kernel objects live behind HANDLE values from one table of fixed
// size. An object is made by makeObject<T>() and knows its kind and how it is destroyed;
// CloseHandle destroys it, which releases what it holds (share entries, mutex names).
enum class ObjectKind : uint8_t { file, mutex };
struct KernelObject {
    ObjectKind kind;
    void (*destroy)(KernelObject* self);
};
// A new object of T (a KernelObject whose static `objectKind` names it), or nullptr when memory
// is short. Until it is added to the table its maker destroys it with destroyObject.
template <class T> void destroyAs(KernelObject* self) {
    static_cast<T*>(self)->~T();
    std::free(self);
}
template <class T> T* makeObject() {
    void* memory = std::malloc(sizeof(T));
    if (!memory) {
        return nullptr;
    }
    T* object = ::new (memory) T();
    object->kind = T::objectKind;
    object->destroy = &destroyAs<T>;
    return object;
}
inline void destroyObject(KernelObject* object) {
    if (object) {
        object->destroy(object);
    }
}
constexpr size_t maxHandles = 1024; // open handles a process may hold at once
// Takes the object into the table: its handle, or nullptr (the object destroyed) when the
// process holds maxHandles already.
HANDLE addHandle(KernelObject* object);
KernelObject* lookupHandle(HANDLE handle); // nullptr for an unknown or closed handle
template <class T> T* lookupHandleAs(HANDLE handle) {
    KernelObject* object = lookupHandle(handle);
    return object && object->kind == T::objectKind ? static_cast<T*>(object) : nullptr;
}
bool closeHandle(HANDLE handle);

// ---- The device clock (clock.cpp) ------------------------------------------------------------

// Device local wall-clock time, in milliseconds since 1970-01-01T00:00:00 of that wall clock.
// On the real clock it follows the host's wall clock: a step of the host's clock moves it.
int64_t deviceNow();
// The count every deadline is kept in (waits, timers, sound lengths, GetTickCount), in device
// milliseconds: on the real clock it runs on the host's monotonic clock, so a step of the host's
// wall clock moves no deadline. It reads as deviceNow() from the clock's start until such a step;
// on the virtual clocks the two are one.
int64_t deviceTicks();
// Moves the host's wall clock as the device sees it by `ns` (tests of a host clock step).
void stepHostWallClock(int64_t ns);
SYSTEMTIME toSystemTime(int64_t deviceMs);
// "YYYY-MM-DDTHH:MM[:SS[.mmm]]" -> device ms; false when malformed or out of range.
bool parseLocalTime(const char* text, size_t length, int64_t& deviceMs);
inline bool parseLocalTime(std::string_view text, int64_t& deviceMs) {
    return parseLocalTime(text.data(), text.size(), deviceMs);
}
// "YYYY-MM-DDTHH:MM:SS.mmm" and its NUL.
constexpr size_t localTimeSize = 24;
void formatLocalTime(int64_t deviceMs, char (&text)[localTimeSize]);
inline std::string formatLocalTime(int64_t deviceMs) {
    char text[localTimeSize];
    formatLocalTime(deviceMs, text);
    return text;
}

// Real clock: device time = start + (host time - hostEpoch) * speed, to the host's nanosecond,
// from 1970 to the end of 9999, where it stops. hostEpoch is Unix nanoseconds (or seconds, as
// a double); a speed outside the settings' limits (clocksettings.h) counts as 1.
void useRealClock(int64_t startDeviceMs, int64_t hostEpochNs, double speed);
void useRealClock(int64_t startDeviceMs, double hostEpoch, double speed);
double clockSpeed();
// Virtual clock (tests): time moves only when the thread waits, straight to the next deadline.
void useVirtualClock(int64_t startDeviceMs);
// The device's virtual clock shared by its programs (sharedclock.h), once joined or created.
void useSharedClock();
bool virtualClock(); // either virtual clock: sounds are timed, never heard

// The clock keeps callbacks as a function, its context and how to release the context (null:
// nothing to release). The templates below box any callable in the caller's code.
using Callback = void (*)(void* context);
using Release = void (*)(void* context);

template <class F> void runBoxed(void* context) { (*static_cast<F*>(context))(); }
template <class F> void releaseBoxed(void* context) { delete static_cast<F*>(context); }

// Schedules an outside event (another process, the user) at a device time on the virtual clock.
// At most maxScheduled events wait at once: beyond, false, and the context is released at once.
// The context is released once the event has run, or when the device is reset.
constexpr size_t maxScheduled = 1024;
bool schedule(int64_t deviceMs, Callback action, void* context, Release release);
template <class F> bool schedule(int64_t deviceMs, F action) {
    return schedule(deviceMs, runBoxed<F>, new F(std::move(action)), releaseBoxed<F>);
}

// Waits until the device clock's count of deadlines (deviceTicks) reaches `deadline` (INT64_MAX:
// no deadline). While waiting, due scheduled events run and input sources are polled; when
// `wakeEarly` is given, the wait ends as soon as it returns true after one of them ran. Counts
// one wake-up.
void waitUntil(int64_t deadline, bool (*wakeEarly)(void* context) = nullptr,
               void* context = nullptr);
template <class F>
    requires std::is_invocable_r_v<bool, const F&>
void waitUntil(int64_t deadline, const F& wakeEarly) {
    waitUntil(deadline, [](void* c) -> bool { return (*static_cast<const F*>(c))(); },
              const_cast<F*>(&wakeEarly));
}

// A file descriptor whose readiness the real-clock wait watches (terminal, other processes);
// `onReady` runs on the program's thread when it is readable. At most maxInputSources, as the
// objects one wait of the device watches: beyond, false, and the context is released at once.
// Adding a descriptor again replaces its callback. The context is released when the source is
// removed (after its callback returns, when the callback removes it) or the device is reset.
constexpr size_t maxInputSources = 64; // MAXIMUM_WAIT_OBJECTS
bool addInputSource(int fd, Callback onReady, void* context, Release release);
template <class F> bool addInputSource(int fd, F onReady) {
    return addInputSource(fd, runBoxed<F>, new F(std::move(onReady)), releaseBoxed<F>);
}
void removeInputSource(int fd);

// Runs each time the real-clock wait is about to block (the screen draws then); it returns the
// longest the wait may block before calling it again, in host milliseconds (-1: no limit).
// Replacing the hook releases the previous one's context.
void setIdleHook(int (*hook)(void* context), void* context, Release release);
template <class F> void setIdleHook(F hook) {
    setIdleHook([](void* c) -> int { return (*static_cast<F*>(c))(); }, new F(std::move(hook)),
                releaseBoxed<F>);
}

// ---- Device power (power.cpp), shared by every process of the device through <root>/run/power

// The device is on unless the power file says it is off; each wake from off is counted, so a
// watcher that looks now and then still sees every wake.
bool devicePoweredOn();
unsigned deviceWakeCount();
void switchDeviceOff(); // the key event VK_F18
void wakeDevice();      // the power button

// ---- The speaker (sound.cpp) ----------------------------------------------------------------

// Sample frames PlaySoundW has sent to the host's audio output since the start (or the last
// resetDevice): 0 when the host has none or the device clock is not at the host's pace.
uint64_t framesHeard();

// ---- The program's module (device.cpp) -------------------------------------------------------

// The instance handle WinMain receives: the program's own image, with the resources linked into
// it when it has any (the window system reads them).
HINSTANCE programInstance();

// ---- Messages of windows (messages.cpp) ------------------------------------------------------

// A program that links the window system gets its windows' messages from the thread's queue:
// the window system installs how to hand one to its window's procedure (DispatchMessageW) and
// how to find a window that needs painting. Without it, messages for windows are dropped.
// It also takes injected keys (keybd_event) to the focused window of the foreground.
struct WindowHooks {
    LRESULT (*deliver)(const MSG& msg) = nullptr;
    bool (*nextPaint)(MSG& msg) = nullptr;
    void (*injectKey)(BYTE vk, BYTE scan, DWORD flags) = nullptr;
};
void setWindowHooks(const WindowHooks& hooks);
// Hands an injected key to the window system, when the program has one.
void injectKey(BYTE vk, BYTE scan, DWORD flags);

// The thread's queue holds postedLimit posted messages, the quota of a thread's queue: beyond,
// PostMessageW fails with ERROR_NOT_ENOUGH_QUOTA. A thread has at most timerLimit timers set:
// beyond, SetTimer returns 0.
constexpr size_t postedLimit = 10000;
constexpr size_t timerLimit = 256;

} // namespace host
