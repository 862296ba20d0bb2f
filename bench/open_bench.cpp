// open_bench.cpp - what an uncontended CreateFileW costs beside the host's own open and close of the same file.
//
// Side by side, in alternating rounds, medians of several samples: the host's bare open(2) and
// close(2) of the file (and with one read(2)), then CreateFileW/CloseHandle (and with one
// ReadFile) as the manager's minute check does them.
#include "testing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const WCHAR* const record = u"\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg";
std::string hostRecord;

void bareOpenClose() {
    int fd = ::open(hostRecord.c_str(), O_RDWR | O_CLOEXEC);
    ::close(fd);
}

void bareOpenReadClose() {
    char bytes[12] = {};
    int fd = ::open(hostRecord.c_str(), O_RDWR | O_CLOEXEC);
    ssize_t got = ::read(fd, bytes, 11);
    (void)got;
    ::close(fd);
}

HANDLE openRecord() {
    return CreateFileW(record, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void deviceOpenClose() { CloseHandle(openRecord()); }

void deviceOpenReadClose() {
    char bytes[12] = {};
    DWORD count = 0;
    HANDLE file = openRecord();
    ReadFile(file, bytes, 11, &count, nullptr);
    CloseHandle(file);
}

double nsPerCall(int rounds, void (*body)()) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        body();
    }
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void compare(const char* what, void (*bare)(), void (*device)()) {
    const int rounds = 20000, samples = 9;
    nsPerCall(rounds / 10, bare); // warm the caches and the mapping
    nsPerCall(rounds / 10, device);
    std::vector<double> bareNs, deviceNs;
    for (int i = 0; i < samples; ++i) {
        bareNs.push_back(nsPerCall(rounds, bare));
        deviceNs.push_back(nsPerCall(rounds, device));
    }
    double b = median(bareNs), d = median(deviceNs);
    std::printf("%s: host %.0f ns, CreateFileW %.0f ns (%.2fx), medians of %d samples\n", what, b,
                d, d / b, samples);
}

} // namespace

int main() {
    host::dropSuperuserOverride(); // as the device's programs start: opens cost what theirs do
    host::testing::Device device("2026-12-21T12:00:00", "NoxaVeltMgr");
    device.makeFolder("\\IPSM\\Program Files\\NoxaVelt");
    device.writeFile("\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg", "11000/22:30");
    hostRecord = device.hostPath("\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg");
    compare("open+close", bareOpenClose, deviceOpenClose);
    compare("open+read+close", bareOpenReadClose, deviceOpenReadClose);
    return 0;
}
