// time_field.cpp - fuzz target: the record's hour-colon-minute field (parseTimeField).
//
// Input: the field's bytes, given NUL-terminated as the record buffer holds them. Each part keeps
// at most two characters, so both numbers lie in -9..99.
#include "config.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> field(data, data + size);
    field.push_back('\0');
    int32_t hour = -100, minute = -100;
    parseTimeField(field.data(), &hour, &minute);
    if (hour < -9 || hour > 99 || minute < -9 || minute > 99) {
        std::abort();
    }
    return 0;
}
