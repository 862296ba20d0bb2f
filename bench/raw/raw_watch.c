/* raw_watch.c - the floor a minute watcher can reach on Linux: every period it opens the file,
 * reads the record, closes it and sleeps to the next deadline. Plain POSIX and the C library,
 * nothing of platform/; the benchmarks and tools/syscalls, tools/footprint run it beside
 * NoxaVeltMgr. Usage: raw_watch FILE PERIOD_MS [TICKS] (no TICKS: until killed). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: raw_watch FILE PERIOD_MS [TICKS]\n");
        return 2;
    }
    const char* path = argv[1];
    long period = atol(argv[2]);
    long ticks = argc > 3 ? atol(argv[3]) : -1;
    if (period <= 0) {
        return 2;
    }
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    char record[12];
    long checksum = 0;
    for (long tick = 0; ticks < 0 || tick < ticks; ++tick) {
        next.tv_nsec += (period % 1000) * 1000000L;
        next.tv_sec += period / 1000 + next.tv_nsec / 1000000000L;
        next.tv_nsec %= 1000000000L;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) != 0) {
        }
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t got = pread(fd, record, sizeof record - 1, 0);
            checksum += got > 0 ? record[0] : 0;
            close(fd);
        }
    }
    return checksum < 0; /* uses what it read, so nothing is optimised away */
}
