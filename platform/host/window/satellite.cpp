// satellite.cpp - a satellite module file read as data: its ELF structure checked against the file's size, the resource file it exports found.
#include "satellite.h"

#include "bytes.h"

#include <cstring>
#include <elf.h>
#include <string_view>

namespace host {

namespace {

#if UINTPTR_MAX == UINT64_MAX
// Copies out the resource bytes a shared library exports, without ever loading the library.
// readSatellite drives one pass: the file header gives the places of the segment and section
// tables, the section table leads to the dynamic symbols, and two symbols there name the data and
// its size word. Each step reads by the offsets and counts the step before has checked, so the
// order is fixed. A failed check ends the pass as Malformed; a library without dynamic symbols, or
// with neither name among them, ends it as NoResources.
constexpr unsigned char kElfClass = ELFCLASS64;
#else
constexpr unsigned char kElfClass = ELFCLASS32;
#endif
#if defined(__x86_64__)
constexpr WORD kElfMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr WORD kElfMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr WORD kElfMachine = EM_386;
#elif defined(__arm__)
constexpr WORD kElfMachine = EM_ARM;
#else
constexpr WORD kElfMachine = EM_NONE; // any machine
#endif

constexpr bool kWide = kElfClass == ELFCLASS64;
// Sums of the ELF field widths: a wide section entry is four 4-byte and six 8-byte fields, 64
// bytes. Files with other entry sizes are refused, so the loops below can step by these constants.
constexpr size_t kSectionEntry = kWide ? 64 : 40;
constexpr size_t kProgramEntry = kWide ? 56 : 32;
constexpr size_t kSymbolEntry = kWide ? 24 : 16;

// A native-width address, offset or size field.
bool readNative(ByteReader& in, uint64_t& out) {
    // The narrow form is widened, so later offset arithmetic is 64-bit for both classes.
    if (kWide) {
        return in.u64(out);
    }
    DWORD narrow = 0;
    bool good = in.u32(narrow);
    out = narrow;
    return good;
}

// What the file header says of the two tables.
struct ElfHeader {
    uint64_t programAt = 0, sectionAt = 0;
    WORD programCount = 0, sectionCount = 0, namesIndex = 0;
};

struct ElfSection {
    DWORD type = 0;
    // `address` is the place in memory, `offset` the place in the file; symbolBytes translates one
    // into the other.
    uint64_t address = 0, offset = 0, size = 0;
    DWORD link = 0;
    uint64_t entrySize = 0;
};

// A symbol's value and size, and the section it lies in.
struct ElfSymbol {
    uint64_t value = 0, size = 0;
    WORD section = 0;
};

// A table of `count` entries of `entrySize` bytes at `offset`, wholly inside the file.
bool tableFits(const ByteReader& file, uint64_t offset, uint64_t count, uint64_t entrySize) {
    // Dividing avoids a product that could overflow. With 1000 bytes, offset 64 and entries of 56,
    // 936 / 56 allows 16 entries. The first two tests keep the subtraction from wrapping and the
    // division from dividing by zero.
    return offset <= file.size() && entrySize != 0 && count <= (file.size() - offset) / entrySize;
}

// A shared library of this machine's class, byte order and type, whose two tables lie inside the
// file with entries of the expected sizes.
bool readHeader(ByteReader& file, ElfHeader& out) {
    const unsigned char* ident = nullptr;
    // The identification comes first because the class decides how wide the fields after it are.
    if (!file.bytes(EI_NIDENT, ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        ident[EI_CLASS] != kElfClass || ident[EI_DATA] != ELFDATA2LSB ||
        ident[EI_VERSION] != EV_CURRENT) {
        return false;
    }
    WORD type = 0, machine = 0, headerSize = 0, programEntry = 0, sectionEntry = 0;
    DWORD version = 0, flags = 0;
    uint64_t entry = 0;
    // Each read moves the cursor, so this must stay in the header's field order.
    if (!file.u16(type) || !file.u16(machine) || !file.u32(version) || !readNative(file, entry) ||
        !readNative(file, out.programAt) || !readNative(file, out.sectionAt) ||
        !file.u32(flags) || !file.u16(headerSize) || !file.u16(programEntry) ||
        !file.u16(out.programCount) || !file.u16(sectionEntry) || !file.u16(out.sectionCount) ||
        !file.u16(out.namesIndex)) {
        return false;
    }
    // The cursor now stands just past the last field, at 64 (wide) or 52, which the file's own
    // header size must equal.
    return type == ET_DYN && (kElfMachine == EM_NONE || machine == kElfMachine) &&
           headerSize == file.offset() && out.programCount != 0 &&
           programEntry == kProgramEntry &&
           tableFits(file, out.programAt, out.programCount, programEntry) &&
           sectionEntry == kSectionEntry && out.sectionCount != 0 &&
           tableFits(file, out.sectionAt, out.sectionCount, sectionEntry) &&
           out.namesIndex < out.sectionCount;
}

// Every segment the loader would map lies inside the file.
bool segmentsFit(const ByteReader& file, const ElfHeader& elf) {
    for (WORD i = 0; i < elf.programCount; ++i) {
        ByteReader header = file.slice(elf.programAt + uint64_t{i} * kProgramEntry, kProgramEntry);
        DWORD segmentType = 0, segmentFlags = 0;
        uint64_t offset = 0, address = 0, physical = 0, fileSize = 0;
        // The flags are the second field only in the wide layout; the narrow one has them after
        // the sizes, beyond what is read here.
        bool good = header.u32(segmentType) && (!kWide || header.u32(segmentFlags)) &&
                    readNative(header, offset) && readNative(header, address) &&
                    readNative(header, physical) && readNative(header, fileSize);
        if (!good ||
            (segmentType == PT_LOAD && (offset > file.size() || fileSize > file.size() - offset))) {
            return false;
        }
    }
    return true;
}

// The reader is taken by value, so the caller's cursor stays put. Unused fields are still read, to
// reach those behind them.
bool readSection(ByteReader in, ElfSection& out) {
    DWORD name = 0;
    uint64_t flags = 0, alignment = 0;
    DWORD link = 0, info = 0;
    if (!in.u32(name) || !in.u32(out.type) || !readNative(in, flags) ||
        !readNative(in, out.address) || !readNative(in, out.offset) || !readNative(in, out.size) ||
        !in.u32(link) || !in.u32(info) || !readNative(in, alignment) ||
        !readNative(in, out.entrySize)) {
        return false;
    }
    out.link = link;
    return true;
}

// The section table, each section with contents inside the file.
bool readSections(const ByteReader& file, const ElfHeader& elf, std::vector<ElfSection>& out) {
    // Entries keep their place in the file's table, since links and symbols refer to sections by
    // index.
    out.assign(elf.sectionCount, ElfSection{});
    for (WORD i = 0; i < elf.sectionCount; ++i) {
        ElfSection& s = out[i];
        ByteReader entry = file.slice(elf.sectionAt + uint64_t{i} * kSectionEntry, kSectionEntry);
        // A NOBITS section takes no room in the file, so its size may rightly exceed it.
        if (!readSection(entry, s) ||
            (s.type != SHT_NOBITS && s.type != SHT_NULL &&
             (s.offset > file.size() || s.size > file.size() - s.offset))) {
            return false;
        }
    }
    return true;
}

bool readSymbol(ByteReader in, std::string_view& name, const ByteReader& strings, ElfSymbol& out) {
    DWORD nameAt = 0;
    unsigned char info = 0, other = 0;
    if (kWide) {
        // The two classes order their fields differently: wide entries put the section before
        // value and size, narrow ones after.
        if (!in.u32(nameAt) || !in.u8(info) || !in.u8(other) || !in.u16(out.section) ||
            !in.u64(out.value) || !in.u64(out.size)) {
            return false;
        }
    } else {
        DWORD value = 0, size = 0;
        if (!in.u32(nameAt) || !in.u32(value) || !in.u32(size) || !in.u8(info) || !in.u8(other) ||
            !in.u16(out.section)) {
            return false;
        }
        out.value = value;
        out.size = size;
    }
    // The name: NUL-terminated inside the string table.
    if (nameAt >= strings.size()) {
        return false;
    }
    const char* text = reinterpret_cast<const char*>(strings.data()) + nameAt;
    // The search stops at the table's end, so a name without its NUL is refused. The resulting
    // view points into the table and is not a copy.
    const void* nul = std::memchr(text, 0, strings.size() - nameAt);
    if (!nul) {
        return false;
    }
    name = std::string_view(text, static_cast<const char*>(nul) - text);
    return true;
}

// The two symbols of the resources among the library's dynamic symbols (what it exports).
Satellite findExports(const ByteReader& file, const std::vector<ElfSection>& sections,
                      ElfSymbol& data, ElfSymbol& size) {
    const ElfSection* symbols = nullptr;
    for (const ElfSection& s : sections) {
        if (s.type == SHT_DYNSYM) {
            symbols = &s;
            break;
        }
    }
    if (!symbols) {
        return Satellite::NoResources;
    }
    // `link` of a dynamic symbol section is the index of the string table holding its names.
    if (symbols->entrySize != kSymbolEntry || symbols->size % kSymbolEntry != 0 ||
        symbols->link >= sections.size() || sections[symbols->link].type != SHT_STRTAB) {
        return Satellite::Malformed;
    }
    const ElfSection& stringSection = sections[symbols->link];
    ByteReader strings = file.slice(stringSection.offset, stringSection.size);
    bool haveData = false, haveSize = false;
    // One unreadable symbol refuses the whole library, even if it is unrelated. If a name occurs
    // twice, the last one counts.
    for (uint64_t i = 0; i < symbols->size / kSymbolEntry; ++i) {
        std::string_view name;
        ElfSymbol symbol;
        if (!readSymbol(file.slice(symbols->offset + i * kSymbolEntry, kSymbolEntry), name, strings,
                        symbol)) {
            return Satellite::Malformed;
        }
        if (name == "pocketpc_resources") {
            data = symbol;
            haveData = true;
        } else if (name == "pocketpc_resources_size") {
            size = symbol;
            haveSize = true;
        }
    }
    if (!haveData && !haveSize) {
        return Satellite::NoResources;
    }
    // One symbol without the other is malformed, and so is an undefined one, which the library
    // imports. Good also promises that both section indexes can be used directly.
    bool placed = haveData && haveSize && data.section != SHN_UNDEF &&
                  data.section < sections.size() && size.section != SHN_UNDEF &&
                  size.section < sections.size();
    return placed ? Satellite::Good : Satellite::Malformed;
}

// The file bytes of [address, address + size) of a symbol in `section`.
bool symbolBytes(const ByteReader& file, const ElfSection& section, const ElfSymbol& symbol,
                 ByteReader& out) {
    // For a section at address 0x3000, offset 0x2000 and size 0x100, a symbol at 0x3040 of 0x20
    // bytes lies 0x40 in, with 0xC0 left, so its bytes start at 0x2040. The order of the tests
    // keeps each subtraction from wrapping.
    if (section.type == SHT_NOBITS || symbol.value < section.address ||
        symbol.value - section.address > section.size ||
        symbol.size > section.size - (symbol.value - section.address)) {
        return false;
    }
    out = file.slice(section.offset + (symbol.value - section.address), symbol.size);
    return out.ok();
}

} // namespace

// Unless the result is Good, `resources` keeps what it held on entry.
Satellite readSatellite(const std::vector<BYTE>& bytes, std::vector<BYTE>& resources) {
    ByteReader file(bytes.data(), bytes.size());
    ElfHeader elf;
    std::vector<ElfSection> sections;
    if (!readHeader(file, elf) || !segmentsFit(file, elf) || !readSections(file, elf, sections)) {
        return Satellite::Malformed;
    }
    ElfSymbol data, size;
    if (Satellite found = findExports(file, sections, data, size); found != Satellite::Good) {
        return found;
    }
    // The size word holds the size of the data the library really carries.
    ByteReader dataBytes, sizeBytes;
    uint64_t declared = 0;
    // The size word is an unsigned long, 8 bytes on 64-bit Linux and 4 on 32-bit, which is the
    // width readNative takes.
    if (!symbolBytes(file, sections[data.section], data, dataBytes) ||
        size.size != sizeof(unsigned long) ||
        !symbolBytes(file, sections[size.section], size, sizeBytes) ||
        !readNative(sizeBytes, declared) || declared != data.size) {
        return Satellite::Malformed;
    }
    // A copy, so the result outlives `bytes`.
    resources.assign(dataBytes.data(), dataBytes.data() + dataBytes.size());
    return Satellite::Good;
}

} // namespace host
