// resources.cpp - modules and their resources: the program's own, satellites loaded by name, and
// the compiled resource files (.res) they carry; also the user-interface language.
//
// A module's resources are the bytes of a compiled resource file. The program links its file in
// (registerProgramResources); a satellite such as "english.dll" is a shared library beside the
// program that exports its file as `pocketpc_resources` and `pocketpc_resources_size`.
#include "module.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <string>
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
    void* library = nullptr;        // dlopen handle while loaded
    std::vector<uint32_t> ownBytes; // a memory image's copy of its resource file
    int references = 1;
    std::vector<Resource> resources; // point into the library's or ownBytes' data
};

// ---- The compiled resource file ---------------------------------------------------------------

// Reads little-endian words within [0, size); every read is checked against the end.
class Reader {
  public:
    Reader(const BYTE* bytes, size_t size) : bytes_(bytes), size_(size) {}
    bool word(size_t at, WORD& out) const {
        if (at > size_ || size_ - at < 2) {
            return false;
        }
        out = static_cast<WORD>(bytes_[at] | (bytes_[at + 1] << 8));
        return true;
    }
    bool dword(size_t at, DWORD& out) const {
        WORD low = 0;
        WORD high = 0;
        if (!word(at, low) || !word(at + 2, high)) {
            return false;
        }
        out = low | (static_cast<DWORD>(high) << 16);
        return true;
    }

  private:
    const BYTE* bytes_;
    size_t size_;
};

size_t alignUp4(size_t at) {
    return (at + 3) & ~static_cast<size_t>(3);
}

char16_t upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// An ordinal (0xFFFF, id) or a NUL-terminated UTF-16 name, ending before `end`.
bool readId(const Reader& in, size_t& at, size_t end, ResourceId& out) {
    WORD first = 0;
    if (at + 2 > end || !in.word(at, first)) {
        return false;
    }
    if (first == 0xFFFF) {
        if (at + 4 > end || !in.word(at + 2, out.ordinal)) {
            return false;
        }
        out.isOrdinal = true;
        at += 4;
        return true;
    }
    out.isOrdinal = false;
    out.name.clear();
    while (true) {
        WORD c = 0;
        if (at + 2 > end || !in.word(at, c)) {
            return false;
        }
        at += 2;
        if (c == 0) {
            return true;
        }
        out.name += upper(static_cast<char16_t>(c));
    }
}

// Splits a compiled resource file into its resources; false when any entry does not fit.
bool parseResourceFile(const BYTE* bytes, size_t size, std::vector<Resource>& out) {
    Reader in(bytes, size);
    std::vector<Resource> found;
    size_t at = 0;
    while (at < size) {
        DWORD dataSize = 0;
        DWORD headerSize = 0;
        if (!in.dword(at, dataSize) || !in.dword(at + 4, headerSize)) {
            return false;
        }
        // The fixed part alone is 24 bytes, and each id takes at least 4.
        if (headerSize < 32 || headerSize > size - at || dataSize > size - at - headerSize) {
            return false;
        }
        size_t headerEnd = at + headerSize;
        size_t field = at + 8;
        Resource resource;
        if (!readId(in, field, headerEnd, resource.type)) {
            return false;
        }
        field = alignUp4(field);
        if (!readId(in, field, headerEnd, resource.name)) {
            return false;
        }
        field = alignUp4(field);
        // DataVersion, MemoryFlags, LanguageId, Version, Characteristics.
        WORD language = 0;
        if (field + 16 > headerEnd || !in.word(field + 6, language)) {
            return false;
        }
        resource.language = language;
        resource.data = bytes + headerEnd;
        resource.size = dataSize;
        // The file opens with an empty entry of type and name 0 that marks the format.
        bool marker = resource.type.isOrdinal && resource.type.ordinal == 0 &&
                      resource.name.isOrdinal && resource.name.ordinal == 0 && dataSize == 0;
        if (!marker) {
            found.push_back(std::move(resource));
        }
        at = alignUp4(headerEnd + dataSize);
    }
    out = std::move(found);
    return true;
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

void unload(Module& module) {
    if (module.library) {
        ::dlclose(module.library);
        module.library = nullptr;
    }
}

OnReset forgetModules([] {
    for (auto& module : loadedModules()) {
        unload(*module);
    }
    loadedModules().clear();
});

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

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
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
    std::string wanted = lowerAscii(name);
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (lowerAscii(entry.path().filename().string()) == wanted &&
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
        std::error_code error;
        if (hostPath(fileName, path) && std::filesystem::is_regular_file(path, error)) {
            return path;
        }
        return {};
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
    void* library = ::dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto module = std::make_unique<Module>();
    module->path = canonical;
    module->library = library;
    auto* bytes = static_cast<const BYTE*>(::dlsym(library, "pocketpc_resources"));
    auto* size = static_cast<const unsigned long*>(::dlsym(library, "pocketpc_resources_size"));
    if (bytes && size && !host::parseResourceFile(bytes, *size, module->resources)) {
        host::unload(*module);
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
            host::unload(*module);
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
    host::Reader in(table->data, table->size);
    size_t at = 0;
    WORD length = 0;
    for (UINT slot = 0;; ++slot) {
        if (!in.word(at, length) || table->size - at - 2 < 2u * length) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return 0; // a block cut short
        }
        at += 2;
        if (slot == (id & 15)) {
            break;
        }
        at += 2u * length;
    }
    if (length == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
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
