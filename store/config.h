// config.h - the schedule record both programs share: its codec, its three places and the probe.
#pragma once

#include "platform.h"

// Sizes that set the limits of the record format.
#define CONFIG_PATH_CHARS 255  // one entry of a path table, terminator included
#define RECORD_BUFFER_BYTES 12 // at most 11 record bytes and a NUL
#define RECORD_MAX_BYTES 11    // readers take at most this many bytes of the file
#define RECORD_MIN_BYTES 9     // "00000/0:0", the shortest record the writer produces
#define TIME_TEXT_BYTES 3      // hour or minute text: two characters and a NUL

// The decoded record. The flags hold 0 or 1.
struct ScheduleRecord {
    int32_t hour;
    int32_t minute;
    int32_t active;
    int32_t everyDay;
    int32_t skipWeekend;
    int32_t playSound;
    int32_t twelveHour;
};

// The stores in each program's search order: the interface tries \Storage first, the manager
// \IPSM first. The manager's sound file lies on the same store as its configuration file.
extern const WCHAR interfaceConfigPaths[3][CONFIG_PATH_CHARS];
extern const WCHAR managerConfigPaths[3][CONFIG_PATH_CHARS];
extern const WCHAR managerSoundPaths[3][CONFIG_PATH_CHARS];

// Share modes of the two programs' probes.
#define INTERFACE_PROBE_SHARE FILE_SHARE_READ
#define MANAGER_PROBE_SHARE (FILE_SHARE_READ | FILE_SHARE_WRITE)

// Each program's store of the configuration file: its index (0-2) in the program's own table,
// or -1. Found once at start (locateConfig), kept for the program's life.
extern int ConfigIndex;

// Index (0-2) of the first path of `table` where a file exists, or -1. A store whose file opens
// for reading with `probeShare`, or whose open is refused because another program holds the
// file, has one.
int locateConfig(const WCHAR table[3][CONFIG_PATH_CHARS], DWORD probeShare);

// The store a first write goes to when no file was found at start: the first of `table` that
// holds a file by then (locateConfig), else the first whose folder of the file exists, so that a
// record is never created on a store while another holds one; -1 when there is none.
int locateWriteStore(const WCHAR table[3][CONFIG_PATH_CHARS], DWORD probeShare);

// Opens a record file. An open refused because the other program holds the file at that instant
// is tried again a few times within about half a second; any other failure gives
// INVALID_HANDLE_VALUE at once.
HANDLE openRecord(LPCWSTR path, DWORD access, DWORD share, DWORD disposition);

// Reads the first bytes (at most 11) of the record file at `path` into `bytes`, a zeroed
// 12-byte buffer, and returns their count; -1 when the file is missing or cannot be read. Needs
// read access only, and creates nothing.
int readRecord(LPCWSTR path, char bytes[RECORD_BUFFER_BYTES]);

// Splits the "hour:minute" field that starts at byte 6 of a NUL-terminated record buffer. Each
// part keeps at most its first two characters; each converts as atoi does.
void parseTimeField(const char* field, int32_t* hour, int32_t* minute);

// Decodes the `count` bytes read into the zeroed 12-byte `bytes`. Fewer than 9 bytes (or -1, an
// unreadable file) is no schedule: every field 0. Any byte but '0' sets its flag.
ScheduleRecord decodeRecord(const char bytes[RECORD_BUFFER_BYTES], int count);

// The interface's record at `configIndex` of its table. A missing, unreadable, empty or short
// (under 9 bytes) record reads as no schedule: every field 0.
ScheduleRecord readSchedule(int configIndex);

// Replaces the interface's record at `configIndex` with the encoded values (note the order:
// twelveHour before playSound here, playSound before twelveHour in the file). TRUE once the
// whole record is in the file; FALSE when the open, the write or the close failed.
BOOL writeSchedule(int configIndex, int32_t hour, int32_t minute, int32_t active,
                   int32_t everyDay, int32_t skipWeekend, int32_t twelveHour, int32_t playSound);
