// debugout.cpp - OutputDebugStringW on the simulated device: the text goes to the device journal.
#include "device.h"

#include <string>

void OutputDebugStringW(LPCWSTR text) {
    if (!text) {
        return;
    }
    // One journal line: the journal ends it, so line ends at the text's end are dropped and
    // any others become spaces.
    std::string line = host::narrow(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    host::journal("OutputDebugStringW " + line);
}
