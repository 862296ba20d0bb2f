// resourcefile.h - the compiled resource file (.res) split into its typed, named resources (host window system only).
#pragma once

#include "bytes.h"
#include "platform.h"

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// A resource type or name: an ordinal, or a string (stored upper-case, as compilers write them).
struct ResourceId {
    bool isOrdinal = true;
    WORD ordinal = 0;
    std::u16string name;
};

// One entry of the file; `data` points into the bytes the file was parsed from.
struct Resource {
    ResourceId type;
    ResourceId name;
    LANGID language = 0;
    const BYTE* data = nullptr;
    DWORD size = 0;
};

// An ordinal (0xFFFF, then the ordinal) or a NUL-terminated UTF-16 text, as resource headers
// spell a type and a name and dialog templates a class, a title or a menu; the text as written.
bool readOrdinalOrText(ByteReader& in, bool& isOrdinal, WORD& ordinal, std::u16string& text);

// Splits a compiled resource file into its resources; false when any entry does not fit.
bool parseResourceFile(const BYTE* bytes, size_t size, std::vector<Resource>& out);

// The id a caller names: an ordinal (MAKEINTRESOURCE), "#123" for the ordinal 123 as on the
// platform, or a name, whose case is ignored.
ResourceId idFrom(LPCWSTR text);
bool sameId(const ResourceId& a, const ResourceId& b);

} // namespace host
