// image.h - builds compiled resource files in memory for the fuzz targets: fuzzed data under one
// number beside real resources of the program's own module. The fuzzed entry comes last, so that
// a read past its end leaves the module's memory, where the sanitizer sees it.
#pragma once

#include "module.h"

#include <cstdint>
#include <string>

namespace fuzzing {

// One resource entry of a compiled resource file: sizes, ordinal type and name, the fixed fields
// and the data, padded to a DWORD.
inline std::string entry(WORD type, WORD name, const void* data, size_t size) {
    std::string out;
    auto put16 = [&](WORD v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    };
    auto put32 = [&](DWORD v) {
        put16(static_cast<WORD>(v));
        put16(static_cast<WORD>(v >> 16));
    };
    put32(static_cast<DWORD>(size));
    put32(32);
    put16(0xFFFF);
    put16(type);
    put16(0xFFFF);
    put16(name);
    put32(0);      // data version
    put16(0x1030); // memory flags
    put16(0x0409); // language
    put32(0);      // version
    put32(0);      // characteristics
    out.append(static_cast<const char*>(data), size);
    while (out.size() % 4) {
        out += '\0';
    }
    return out;
}

// The empty entry that opens every compiled resource file.
inline std::string marker() { return entry(0, 0, "", 0); }

// A resource of the program's own module (the French resources linked into the target).
inline std::string programResource(WORD type, WORD name) {
    HMODULE self = host::programInstance();
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(name), MAKEINTRESOURCEW(type));
    if (!found) {
        return {};
    }
    return entry(type, name, LockResource(LoadResource(self, found)), SizeofResource(self, found));
}

// A module made of `bytes`; NULL when they are no resource file.
inline HMODULE image(const std::string& bytes) { return host::openResourceImage(bytes.data(), bytes.size()); }

} // namespace fuzzing
