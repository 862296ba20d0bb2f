// resources.cpp - modules and their resources: the program's own, satellites loaded by name, and
// the compiled resource files (.res) they carry; also the user-interface language.
//
// A module's resources are the bytes of a compiled resource file. The program links its file in
// (registerProgramResources); a satellite such as "english.dll" is a shared library beside the
// program that exports its file as `pocketpc_resources` and `pocketpc_resources_size`. A
// satellite carries resources only, so it is read as data, never mapped or run: its ELF headers,
// section table and the two symbols are checked against the file's real size, and a file that
// does not hold together is refused before anything of it is used.
#include "module.h"

#include "bytes.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

// A resource type or name: an ordinal, or a string (stored upper-case, as compilers write them).
struct ResourceId {
    bool isOrdinal = true;
    WORD ordinal = 0;
    std::u16string name;
};

struct Resource {
    ResourceId type;
    ResourceId name;
    LANGID language = 0;
    const BYTE* data = nullptr;
    DWORD size = 0;
};

struct Module {
    std::string path;               // the library file; empty for the program and memory images
    std::vector<uint32_t> ownBytes; // a library's or memory image's copy of its resource file
    int references = 1;
    std::vector<Resource> resources; // point into the library's or ownBytes' data
};

// ---- The compiled resource file ---------------------------------------------------------------

size_t alignUp4(size_t at) {
    return (at + 3) & ~static_cast<size_t>(3);
}

char16_t upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// An ordinal (0xFFFF, id) or a NUL-terminated UTF-16 name.
bool readId(ByteReader& in, ResourceId& out) {
    WORD first = 0;
    if (!in.u16(first)) {
        return false;
    }
    if (first == 0xFFFF) {
        out.isOrdinal = true;
        return in.u16(out.ordinal);
    }
    out.isOrdinal = false;
    out.name.clear();
    for (WORD c = first; c != 0;) {
        out.name += upper(static_cast<char16_t>(c));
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

// ---- A satellite library file --------------------------------------------------------------

#if UINTPTR_MAX == UINT64_MAX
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

// A native-width address, offset or size field.
bool readNative(ByteReader& in, uint64_t& out) {
    if (kWide) {
        return in.u64(out);
    }
    DWORD narrow = 0;
    bool good = in.u32(narrow);
    out = narrow;
    return good;
}

struct ElfSection {
    DWORD type = 0;
    uint64_t address = 0, offset = 0, size = 0;
    DWORD link = 0;
    uint64_t entrySize = 0;
};

// A table of `count` entries of `entrySize` bytes at `offset`, wholly inside the file.
bool tableFits(const ByteReader& file, uint64_t offset, uint64_t count, uint64_t entrySize) {
    return offset <= file.size() && entrySize != 0 && count <= (file.size() - offset) / entrySize;
}

bool readSection(ByteReader in, ElfSection& out) {
    DWORD name = 0;
    uint64_t flags = 0, alignment = 0;
    DWORD link = 0, info = 0;
    if (!in.u32(name) || !in.u32(out.type) || !readNative(in, flags) || !readNative(in, out.address) ||
        !readNative(in, out.offset) || !readNative(in, out.size) || !in.u32(link) ||
        !in.u32(info) || !readNative(in, alignment) || !readNative(in, out.entrySize)) {
        return false;
    }
    out.link = link;
    return true;
}

// A symbol's value and size, and the section it lies in.
struct ElfSymbol {
    uint64_t value = 0, size = 0;
    WORD section = 0;
};

bool readSymbol(ByteReader in, std::string_view& name, const ByteReader& strings, ElfSymbol& out) {
    DWORD nameAt = 0;
    unsigned char info = 0, other = 0;
    if (kWide) {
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
    const void* nul = std::memchr(text, 0, strings.size() - nameAt);
    if (!nul) {
        return false;
    }
    name = std::string_view(text, static_cast<const char*>(nul) - text);
    return true;
}

// The file bytes of [address, address + size) of a symbol in `section`.
bool symbolBytes(const ByteReader& file, const ElfSection& section, const ElfSymbol& symbol,
                 ByteReader& out) {
    if (section.type == SHT_NOBITS || symbol.value < section.address ||
        symbol.value - section.address > section.size ||
        symbol.size > section.size - (symbol.value - section.address)) {
        return false;
    }
    out = file.slice(section.offset + (symbol.value - section.address), symbol.size);
    return out.ok();
}

enum class Satellite { Good, NoResources, Malformed };

// Reads the resource file a satellite library exports. `resources` is left empty for a library
// that exports none.
Satellite readSatellite(const std::vector<BYTE>& bytes, std::vector<BYTE>& resources) {
    ByteReader file(bytes.data(), bytes.size());
    const unsigned char* ident = nullptr;
    if (!file.bytes(EI_NIDENT, ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        ident[EI_CLASS] != kElfClass || ident[EI_DATA] != ELFDATA2LSB || ident[EI_VERSION] != EV_CURRENT) {
        return Satellite::Malformed;
    }
    WORD type = 0, machine = 0, headerSize = 0, programEntry = 0, programCount = 0;
    WORD sectionEntry = 0, sectionCount = 0, namesIndex = 0;
    DWORD version = 0, flags = 0;
    uint64_t entry = 0, programAt = 0, sectionAt = 0;
    if (!file.u16(type) || !file.u16(machine) || !file.u32(version) || !readNative(file, entry) ||
        !readNative(file, programAt) || !readNative(file, sectionAt) || !file.u32(flags) ||
        !file.u16(headerSize) || !file.u16(programEntry) || !file.u16(programCount) ||
        !file.u16(sectionEntry) || !file.u16(sectionCount) || !file.u16(namesIndex)) {
        return Satellite::Malformed;
    }
    const size_t wantedSection = kWide ? 64 : 40;
    const size_t wantedProgram = kWide ? 56 : 32;
    if (type != ET_DYN || (kElfMachine != EM_NONE && machine != kElfMachine) ||
        headerSize != file.offset() || programCount == 0 || programEntry != wantedProgram ||
        !tableFits(file, programAt, programCount, programEntry) || sectionEntry != wantedSection ||
        sectionCount == 0 || !tableFits(file, sectionAt, sectionCount, sectionEntry)) {
        return Satellite::Malformed;
    }
    // Every segment the loader would map lies inside the file.
    for (WORD i = 0; i < programCount; ++i) {
        ByteReader header = file.slice(programAt + uint64_t{i} * programEntry, programEntry);
        DWORD segmentType = 0, segmentFlags = 0;
        uint64_t offset = 0, address = 0, physical = 0, fileSize = 0;
        bool good = header.u32(segmentType) && (!kWide || header.u32(segmentFlags)) &&
                    readNative(header, offset) && readNative(header, address) &&
                    readNative(header, physical) && readNative(header, fileSize);
        if (!good || (segmentType == PT_LOAD && (offset > file.size() || fileSize > file.size() - offset))) {
            return Satellite::Malformed;
        }
    }
    std::vector<ElfSection> sections(sectionCount);
    for (WORD i = 0; i < sectionCount; ++i) {
        if (!readSection(file.slice(sectionAt + uint64_t{i} * sectionEntry, sectionEntry), sections[i])) {
            return Satellite::Malformed;
        }
        const ElfSection& s = sections[i];
        if (s.type != SHT_NOBITS && s.type != SHT_NULL &&
            (s.offset > file.size() || s.size > file.size() - s.offset)) {
            return Satellite::Malformed;
        }
    }
    if (namesIndex >= sectionCount) {
        return Satellite::Malformed;
    }
    // The dynamic symbols: what the library exports.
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
    const size_t symbolEntry = kWide ? 24 : 16;
    if (symbols->entrySize != symbolEntry || symbols->size % symbolEntry != 0 ||
        symbols->link >= sectionCount || sections[symbols->link].type != SHT_STRTAB) {
        return Satellite::Malformed;
    }
    const ElfSection& stringSection = sections[symbols->link];
    ByteReader strings = file.slice(stringSection.offset, stringSection.size);
    ElfSymbol data, size;
    bool haveData = false, haveSize = false;
    for (uint64_t i = 0; i < symbols->size / symbolEntry; ++i) {
        std::string_view name;
        ElfSymbol symbol;
        if (!readSymbol(file.slice(symbols->offset + i * symbolEntry, symbolEntry), name, strings, symbol)) {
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
    if (!haveData || !haveSize || data.section == SHN_UNDEF || data.section >= sectionCount ||
        size.section == SHN_UNDEF || size.section >= sectionCount) {
        return Satellite::Malformed;
    }
    ByteReader dataBytes, sizeBytes;
    uint64_t declared = 0;
    if (!symbolBytes(file, sections[data.section], data, dataBytes) || size.size != sizeof(unsigned long) ||
        !symbolBytes(file, sections[size.section], size, sizeBytes) || !readNative(sizeBytes, declared)) {
        return Satellite::Malformed;
    }
    // The declared size must be the size of the data the library really carries.
    if (declared != data.size) {
        return Satellite::Malformed;
    }
    resources.assign(dataBytes.data(), dataBytes.data() + dataBytes.size());
    return Satellite::Good;
}

bool readWholeFile(const std::string& path, std::vector<BYTE>& out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0) {
        return false;
    }
    out.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), size);
    out.resize(static_cast<size_t>(in.gcount())); // a file cut meanwhile reads as cut
    return !in.bad();
}

// ---- Module table -----------------------------------------------------------------------------

// Set before main() by the program's linked-in resources; constant-initialised so that the order
// of static initialisation does not matter.
const BYTE* programBytes = nullptr;
size_t programSize = 0;

std::vector<std::unique_ptr<Module>>& loadedModules() {
    static std::vector<std::unique_ptr<Module>> modules;
    return modules;
}

Module& programModule() {
    static Module* program = [] {
        auto* module = new Module; // lives as long as the process, like the program's image
        module->references = 0;
        if (programBytes && !parseResourceFile(programBytes, programSize, module->resources)) {
            module->resources.clear();
        }
        return module;
    }();
    return *program;
}

std::string& moduleFolderSlot() {
    static std::string folder;
    return folder;
}

OnReset forgetModules([] { loadedModules().clear(); });

// The module behind a handle, or nullptr when the handle is not a live module. NULL stands for
// the program's module where `nullIsProgram`.
Module* findModule(HMODULE handle, bool nullIsProgram) {
    if (!handle) {
        return nullIsProgram ? &programModule() : nullptr;
    }
    if (handle == programInstance()) { // the kernel's handle of the program's own image
        return &programModule();
    }
    for (auto& module : loadedModules()) {
        if (reinterpret_cast<Module*>(handle) == module.get()) {
            return module.get();
        }
    }
    return nullptr;
}

const Resource* findInModule(const Module& module, HRSRC handle) {
    for (const Resource& resource : module.resources) {
        if (reinterpret_cast<const Resource*>(handle) == &resource) {
            return &resource;
        }
    }
    return nullptr;
}

// The resource behind an HRSRC of `module` (of any live module when module is NULL).
const Resource* findResource(HMODULE handle, HRSRC resource) {
    if (!resource) {
        return nullptr;
    }
    if (handle) {
        Module* module = findModule(handle, false);
        return module ? findInModule(*module, resource) : nullptr;
    }
    if (const Resource* found = findInModule(programModule(), resource)) {
        return found;
    }
    for (auto& module : loadedModules()) {
        if (const Resource* found = findInModule(*module, resource)) {
            return found;
        }
    }
    return nullptr;
}

// "#123" names the ordinal 123, as on the platform.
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

// Each module holds one language, so a resource is found whatever its language.
const Resource* lookup(const Module& module, const ResourceId& name, const ResourceId& type,
                       DWORD& error) {
    bool typeSeen = false;
    for (const Resource& resource : module.resources) {
        if (sameId(resource.type, type)) {
            typeSeen = true;
            if (sameId(resource.name, name)) {
                return &resource;
            }
        }
    }
    error = module.resources.empty() ? ERROR_RESOURCE_DATA_NOT_FOUND
            : typeSeen               ? ERROR_RESOURCE_NAME_NOT_FOUND
                                     : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return nullptr;
}

Module* addModule(std::unique_ptr<Module> module) {
    loadedModules().push_back(std::move(module));
    return loadedModules().back().get();
}

// ---- Finding a module file ----------------------------------------------------------------------

std::string programFolder() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

// The file `name` in `folder`, its case ignored as the platform's file system does.
std::string fileIn(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return {};
    }
    std::error_code error;
    std::filesystem::path exact = std::filesystem::path(folder) / name;
    if (std::filesystem::is_regular_file(exact, error)) {
        return exact.string();
    }
    std::u16string wanted = widen(name);
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (sameName(widen(entry.path().filename().string()), wanted) &&
            entry.is_regular_file(error)) {
            return entry.path().string();
        }
    }
    return {};
}

std::string extraModuleFolder() {
    if (!moduleFolderSlot().empty()) {
        return moduleFolderSlot();
    }
    const char* folder = std::getenv("POCKETPC_MODULES");
    return folder ? folder : "";
}

// A bare name is looked for beside the program, then in the extra module folder; a name with a
// backslash is a path on the device.
std::string locateModule(LPCWSTR fileName) {
    std::u16string wide(fileName);
    if (wide.find(u'\\') != wide.npos) {
        std::string path;
        return findDeviceFile(fileName, path) ? path : std::string();
    }
    std::string name = narrow(fileName);
    if (name.empty() || name.find('/') != name.npos || name == "." || name == "..") {
        return {};
    }
    if (name.find('.') == name.npos) {
        name += ".dll";
    }
    std::string found = fileIn(programFolder(), name);
    return found.empty() ? fileIn(extraModuleFolder(), name) : found;
}

} // namespace

void registerProgramResources(const void* bytes, size_t size) {
    programBytes = static_cast<const BYTE*>(bytes);
    programSize = size;
}

bool resourceExtent(const void* data, size_t& size) {
    auto inside = [&](const Module& module) {
        for (const Resource& resource : module.resources) {
            // The end itself counts: an empty resource's data is its end.
            auto at = reinterpret_cast<uintptr_t>(data);
            auto start = reinterpret_cast<uintptr_t>(resource.data);
            if (at >= start && at - start <= resource.size) {
                size = resource.size - (at - start);
                return true;
            }
        }
        return false;
    };
    if (inside(programModule())) {
        return true;
    }
    for (auto& module : loadedModules()) {
        if (inside(*module)) {
            return true;
        }
    }
    return false;
}

void setModuleFolder(const std::string& folder) {
    moduleFolderSlot() = folder;
}

HMODULE openResourceImage(const void* bytes, size_t size) {
    auto module = std::make_unique<Module>();
    module->ownBytes.resize((size + 3) / 4);
    if (size) {
        std::memcpy(module->ownBytes.data(), bytes, size);
    }
    if (!parseResourceFile(reinterpret_cast<const BYTE*>(module->ownBytes.data()), size,
                           module->resources)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(addModule(std::move(module)));
}

} // namespace host

using host::Module;

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = host::locateModule(fileName);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::error_code error;
    std::string canonical = std::filesystem::canonical(path, error).string();
    if (error) {
        canonical = path;
    }
    for (auto& module : host::loadedModules()) {
        if (module->path == canonical) {
            ++module->references;
            return reinterpret_cast<HMODULE>(module.get());
        }
    }
    std::vector<BYTE> file;
    std::vector<BYTE> resources;
    if (!host::readWholeFile(canonical, file)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (host::readSatellite(file, resources) == host::Satellite::Malformed) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto module = std::make_unique<Module>();
    module->path = canonical;
    module->ownBytes.resize((resources.size() + 3) / 4);
    if (!resources.empty()) {
        std::memcpy(module->ownBytes.data(), resources.data(), resources.size());
    }
    if (!host::parseResourceFile(reinterpret_cast<const BYTE*>(module->ownBytes.data()), resources.size(),
                                 module->resources)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(host::addModule(std::move(module)));
}

BOOL FreeLibrary(HMODULE handle) {
    Module* module = host::findModule(handle, false);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (module == &host::programModule() || --module->references > 0) {
        return TRUE;
    }
    auto& modules = host::loadedModules();
    for (auto it = modules.begin(); it != modules.end(); ++it) {
        if (it->get() == module) {
            modules.erase(it);
            break;
        }
    }
    return TRUE;
}

HRSRC FindResourceW(HMODULE handle, LPCWSTR name, LPCWSTR type) {
    Module* module = host::findModule(handle, true);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD error = 0;
    const host::Resource* found =
        host::lookup(*module, host::idFrom(name), host::idFrom(type), error);
    if (!found) {
        SetLastError(error);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<host::Resource*>(found));
}

HGLOBAL LoadResource(HMODULE handle, HRSRC resource) {
    const host::Resource* found = host::findResource(handle, resource);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<BYTE*>(found->data);
}

// The data is the module's own memory: locking only hands the pointer back.
LPVOID LockResource(HGLOBAL data) {
    return data;
}

DWORD SizeofResource(HMODULE handle, HRSRC resource) {
    const host::Resource* found = host::findResource(handle, resource);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return found->size;
}

// Strings live in blocks of 16, block id/16 + 1; each is a length word and that many characters.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
    if (!buffer || bufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (bufferMax > 0) {
        buffer[0] = 0;
    }
    Module* module = host::findModule(instance, true);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    host::ResourceId block;
    block.ordinal = static_cast<WORD>((id >> 4) + 1);
    host::ResourceId type;
    type.ordinal = 6; // RT_STRING
    DWORD error = 0;
    const host::Resource* table = id > 0xFFFF ? nullptr : host::lookup(*module, block, type, error);
    if (!table) {
        SetLastError(id > 0xFFFF ? ERROR_RESOURCE_NAME_NOT_FOUND : error);
        return 0;
    }
    host::ByteReader in(table->data, table->size);
    WORD length = 0;
    for (UINT slot = 0;; ++slot) {
        if (!in.u16(length) || !in.has(2u * length)) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return 0; // a block cut short
        }
        if (slot == (id & 15)) {
            break;
        }
        in.skip(2u * length);
    }
    if (length == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    size_t at = in.offset();
    const BYTE* text = table->data + at;
    if (bufferMax == 0) {
        // The caller's buffer receives a read-only pointer to the text itself.
        const WCHAR* direct = reinterpret_cast<const WCHAR*>(text);
        std::memcpy(buffer, &direct, sizeof direct);
        return length;
    }
    int copied = length < bufferMax - 1 ? length : bufferMax - 1;
    for (int i = 0; i < copied; ++i) {
        buffer[i] = static_cast<WCHAR>(text[2 * i] | (text[2 * i + 1] << 8));
    }
    buffer[copied] = 0;
    return copied;
}

// ---- The user-interface language --------------------------------------------------------------

namespace host {
namespace {

struct LocaleLanguage {
    const char* language;
    const char* country; // nullptr: any other country, and none
    LANGID id;
};

// Language identifiers of the usual host locales; a known language in an unlisted country takes
// its primary form.
const LocaleLanguage localeLanguages[] = {
    {"fr", "FR", 0x040C},    {"fr", "BE", 0x080C},    {"fr", "CA", 0x0C0C},
    {"fr", "CH", 0x100C},    {"fr", "LU", 0x140C},    {"fr", "MC", 0x180C},
    {"fr", nullptr, 0x040C}, {"en", "US", 0x0409},    {"en", "GB", 0x0809},
    {"en", "AU", 0x0C09},    {"en", "CA", 0x1009},    {"en", "NZ", 0x1409},
    {"en", "IE", 0x1809},    {"en", nullptr, 0x0409}, {"de", "DE", 0x0407},
    {"de", "CH", 0x0807},    {"de", "AT", 0x0C07},    {"de", "LU", 0x1007},
    {"de", nullptr, 0x0407}, {"es", "ES", 0x0C0A},    {"es", "MX", 0x080A},
    {"es", nullptr, 0x0C0A}, {"it", "IT", 0x0410},    {"it", "CH", 0x0810},
    {"it", nullptr, 0x0410}, {"nl", "NL", 0x0413},    {"nl", "BE", 0x0813},
    {"nl", nullptr, 0x0413}, {"pt", "BR", 0x0416},    {"pt", "PT", 0x0816},
    {"pt", nullptr, 0x0816}, {"da", nullptr, 0x0406}, {"fi", nullptr, 0x040B},
    {"sv", nullptr, 0x041D}, {"nb", nullptr, 0x0414}, {"no", nullptr, 0x0414},
    {"pl", nullptr, 0x0415}, {"ru", nullptr, 0x0419}, {"ja", nullptr, 0x0411},
    {"ko", nullptr, 0x0412}, {"zh", "TW", 0x0404},    {"zh", nullptr, 0x0804},
};

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

LANGID fromLocale(const std::string& locale) {
    // "ll_CC.charset@modifier"
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    std::string language = lowerAscii(name.substr(0, name.find('_')));
    std::string country;
    if (auto underscore = name.find('_'); underscore != name.npos) {
        country = name.substr(underscore + 1);
        for (char& c : country) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    for (const auto& entry : localeLanguages) {
        if (language == entry.language && (!entry.country || country == entry.country)) {
            return entry.id;
        }
    }
    return 0x0409;
}

} // namespace
} // namespace host

// POCKETPC_UILANG ("0x040C" or decimal) names the device's language; otherwise it follows the
// host locale (LC_ALL, then LC_MESSAGES, then LANG), English (United States) by default.
LANGID GetUserDefaultUILanguage() {
    if (const char* text = std::getenv("POCKETPC_UILANG"); text && *text) {
        char* end = nullptr;
        unsigned long value = std::strtoul(text, &end, 0);
        if (end && !*end && value > 0 && value <= 0xFFFF) {
            return static_cast<LANGID>(value);
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* locale = std::getenv(variable); locale && *locale) {
            return host::fromLocale(locale);
        }
    }
    return 0x0409;
}
