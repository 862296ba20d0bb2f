// journal.cpp - fuzz target: the journal as a headless run's summary reads it for the moments of the switch-offs.
//
// Input: the journal's bytes. The moments found are, in order, the first 23 bytes of lines of
// the input, each line after the last's.
#include "headless.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view journal(reinterpret_cast<const char*>(data), size);
    size_t line = 0;
    for (const std::string& moment : host::headless::keyDownsIn(journal)) {
        while (line < journal.size() && journal.substr(line, moment.size()) != moment) {
            size_t end = journal.find('\n', line);
            line = end == journal.npos ? journal.size() : end + 1;
        }
        if (moment.size() != 23 || line >= journal.size()) {
            std::abort();
        }
        size_t end = journal.find('\n', line);
        line = end == journal.npos ? journal.size() : end + 1;
    }
    return 0;
}
