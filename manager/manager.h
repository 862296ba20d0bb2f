// manager.h - NoxaVeltMgr: the minute check of the schedule and the stop it performs.
#pragma once

#include "config.h"
#include "platform.h"

// Manager-wide state, zero at start.
extern int soundWanted; // the playSound flag of the record last read past its day tests
extern int fired;       // 1 once the stop has been performed; never cleared

// 1 when the record's `count` bytes, read into the zeroed record buffer `record`, call for the
// stop at `now`, else 0. Sets soundWanted from byte 3 once past the day tests.
int recordDue(const char record[RECORD_BUFFER_BYTES], int count, const SYSTEMTIME* now);
// 1 when the schedule in the file calls for the stop now, else 0. Disarms a one-shot schedule
// in the file when it fires.
int checkDue();
// Sleeps to the next minute boundary, then starts the minute timer.
void alignToMinute();
void CALLBACK onMinuteTick(HWND window, UINT message, UINT_PTR identifier, DWORD time);
// Plays the stop sound when wanted, then injects the key event that switches the device off.
void fireStop();
