// resourcefile.cpp - the compiled resource file (.res) split into its typed, named resources.
#include "resourcefile.h"

#include "bytes.h"

#include <utility>

namespace host {

namespace {

size_t alignUp4(size_t at) {
    return (at + 3) & ~static_cast<size_t>(3);
}

char16_t upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// A type or a name, its text upper-cased.
bool readId(ByteReader& in, ResourceId& out) {
    if (!readOrdinalOrText(in, out.isOrdinal, out.ordinal, out.name)) {
        return false;
    }
    for (char16_t& c : out.name) {
        c = upper(c);
    }
    return true;
}

} // namespace

bool readOrdinalOrText(ByteReader& in, bool& isOrdinal, WORD& ordinal, std::u16string& text) {
    WORD first = 0;
    if (!in.u16(first)) {
        return false;
    }
    isOrdinal = first == 0xFFFF;
    text.clear();
    if (isOrdinal) {
        return in.u16(ordinal);
    }
    for (WORD c = first; c != 0;) {
        text += static_cast<char16_t>(c);
        if (!in.u16(c)) {
            return false;
        }
    }
    return true;
}

// Splits a compiled resource file into its resources; false when any entry does not fit.
bool parseResourceFile(const BYTE* bytes, size_t size, std::vector<Resource>& out) {
    ByteReader file(bytes, size);
    std::vector<Resource> found;
    while (!file.atEnd()) {
        size_t at = file.offset();
        DWORD dataSize = 0;
        DWORD headerSize = 0;
        if (!file.u32(dataSize) || !file.u32(headerSize)) {
            return false;
        }
        // The fixed part alone is 24 bytes, and each id takes at least 4.
        if (headerSize < 32 || headerSize > size - at || dataSize > size - at - headerSize) {
            return false;
        }
        ByteReader header = file.slice(at, headerSize);
        header.seek(8);
        Resource resource;
        // Type and name, each DWORD-aligned; then DataVersion, MemoryFlags, LanguageId, Version,
        // Characteristics.
        WORD language = 0;
        if (!readId(header, resource.type) || !header.align(4) || !readId(header, resource.name) ||
            !header.align(4) || !header.skip(6) || !header.u16(language) || !header.skip(8)) {
            return false;
        }
        resource.language = language;
        resource.data = bytes + at + headerSize;
        resource.size = dataSize;
        // The file opens with an empty entry of type and name 0 that marks the format.
        bool marker = resource.type.isOrdinal && resource.type.ordinal == 0 &&
                      resource.name.isOrdinal && resource.name.ordinal == 0 && dataSize == 0;
        if (!marker) {
            found.push_back(std::move(resource));
        }
        // Entries start DWORD-aligned; the last one may end the file without its padding.
        size_t next = alignUp4(at + headerSize + dataSize);
        if (!file.seek(next < size ? next : size)) {
            return false;
        }
    }
    out = std::move(found);
    return true;
}

ResourceId idFrom(LPCWSTR text) {
    ResourceId id;
    if (IS_INTRESOURCE(text)) {
        id.ordinal = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(text));
        return id;
    }
    if (text[0] == u'#' && text[1]) {
        unsigned long value = 0;
        size_t i = 1;
        for (; text[i] >= u'0' && text[i] <= u'9' && value <= 0xFFFF; ++i) {
            value = value * 10 + (text[i] - u'0');
        }
        if (!text[i] && value <= 0xFFFF) {
            id.ordinal = static_cast<WORD>(value);
            return id;
        }
    }
    id.isOrdinal = false;
    for (size_t i = 0; text[i]; ++i) {
        id.name += upper(text[i]);
    }
    return id;
}

bool sameId(const ResourceId& a, const ResourceId& b) {
    return a.isOrdinal == b.isOrdinal && (a.isOrdinal ? a.ordinal == b.ordinal : a.name == b.name);
}

} // namespace host
