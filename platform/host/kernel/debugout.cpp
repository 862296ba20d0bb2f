// debugout.cpp - OutputDebugStringW on the simulated device: the text goes to the device journal.
#include "device.h"

void OutputDebugStringW(LPCWSTR text) {
    if (!text) {
        return;
    }
    // One journal line (cut to the journal's line length): the journal ends it, so line ends at
    // the text's end are dropped and any others become spaces.
    constexpr std::string_view prefix = "OutputDebugStringW ";
    char line[1024];
    std::memcpy(line, prefix.data(), prefix.size());
    host::narrowInto(text, line + prefix.size(), sizeof line - prefix.size());
    size_t size = prefix.size() + std::strlen(line + prefix.size()); // what fitted, whole characters
    while (size > prefix.size() && (line[size - 1] == '\n' || line[size - 1] == '\r')) {
        --size;
    }
    for (size_t i = prefix.size(); i < size; ++i) {
        if (line[i] == '\n' || line[i] == '\r') {
            line[i] = ' ';
        }
    }
    host::journal(std::string_view(line, size));
}
