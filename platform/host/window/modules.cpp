// modules.cpp - the module table: the program's own resources, satellites loaded by name or device path and read through the descriptor resolved, and the resource calls on them.
//
// A module's resources are the bytes of a compiled resource file (resourcefile.h). The program
// links its file in (registerProgramResources); a satellite is a library file read as data
// (satellite.h). The file LoadLibraryW reads is the one it opened: a device path is opened
// beneath fs/ without following a symlink and read through that descriptor, never by name again.
#include "module.h"

#include "bytes.h"
#include "resourcefile.h"
#include "satellite.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

struct Module {
    bool isFile = false;            // a library file, known by its device and inode
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<uint32_t> ownBytes; // a library's or memory image's copy of its resource file
    int references = 1;
    std::vector<Resource> resources; // point into the program's or ownBytes' data
};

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

// ---- Finding and reading a module file ----------------------------------------------------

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

// The module file opened for reading, or -1 with errno. A name with a backslash is a path on the
// device; a bare name is looked for beside the program, then in the extra module folder.
int openModuleFile(LPCWSTR fileName) {
    if (std::u16string_view(fileName).find(u'\\') != std::u16string_view::npos) {
        return openDeviceFile(fileName);
    }
    std::string name = narrow(fileName);
    errno = ENOENT;
    if (name.empty() || name.find('/') != name.npos || name == "." || name == "..") {
        return -1;
    }
    if (name.find('.') == name.npos) {
        name += ".dll";
    }
    std::string found = fileIn(programFolder(), name);
    if (found.empty()) {
        found = fileIn(extraModuleFolder(), name);
    }
    if (found.empty()) {
        errno = ENOENT;
        return -1;
    }
    int fd = ::open(found.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// The whole file behind `fd`, as long as it is now: a file cut meanwhile reads as cut.
bool readWhole(int fd, off_t size, std::vector<BYTE>& out) {
    out.resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return true;
}

// A module of the resource file `bytes` (copied into the module); NULL with
// ERROR_BAD_EXE_FORMAT when the bytes are not a well-formed file.
std::unique_ptr<Module> moduleOf(const BYTE* bytes, size_t size) {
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
    return module;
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
    auto module = moduleOf(static_cast<const BYTE*>(bytes), size);
    return module ? reinterpret_cast<HMODULE>(addModule(std::move(module))) : nullptr;
}

} // namespace host

using host::Module;

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int fd = host::openModuleFile(fileName);
    if (fd < 0) {
        SetLastError(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    struct stat st {};
    ::fstat(fd, &st); // the opener made sure of it: a regular file
    for (auto& module : host::loadedModules()) {
        if (module->isFile && module->device == st.st_dev && module->inode == st.st_ino) {
            ::close(fd);
            ++module->references;
            return reinterpret_cast<HMODULE>(module.get());
        }
    }
    std::vector<BYTE> file;
    bool read = host::readWhole(fd, st.st_size, file);
    ::close(fd);
    if (!read) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::vector<BYTE> resources;
    if (host::readSatellite(file, resources) == host::Satellite::Malformed) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto module = host::moduleOf(resources.data(), resources.size());
    if (!module) {
        return nullptr;
    }
    module->isFile = true;
    module->device = st.st_dev;
    module->inode = st.st_ino;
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
