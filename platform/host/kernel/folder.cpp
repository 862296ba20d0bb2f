// folder.cpp - the device folder's parts (fs/, run/, journal.log), opened beneath it without following a symlink; device paths resolved beneath fs/ with their case ignored.
#include "device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <type_traits>
#include <unistd.h>

namespace host {

namespace {

// The folders of the device now in use, each an O_PATH descriptor kept open for the process's
// life; opened again when the device root changes (tests). Trivially destroyed, so it outlasts
// the files closed during exit.
struct Parts {
    HostPath root;
    int rootFd = -1;
    int fsFd = -1;
    int runFd = -1;
};

bool walkOnly = false; // no openat2 on this kernel, or a test asks for the fallback

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
    }
    fd = -1;
}

Parts partsInUse;
static_assert(std::is_trivially_destructible_v<Parts>);

Parts& parts() {
    Parts& p = partsInUse;
    if (p.root.view() != deviceRoot().view()) {
        closeFd(p.rootFd);
        closeFd(p.fsFd);
        closeFd(p.runFd);
        p.root = deviceRoot();
    }
    return p;
}

int rootFolder(bool create) {
    Parts& p = parts();
    if (p.rootFd < 0) {
        if (p.root.empty()) {
            errno = ENAMETOOLONG; // no root: one too long for a host path
            return -1;
        }
        p.rootFd = ::open(p.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (p.rootFd < 0 && errno == ENOENT && create &&
            (::mkdir(p.root.c_str(), 0755) == 0 || errno == EEXIST)) {
            p.rootFd = ::open(p.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
    }
    return p.rootFd;
}

// A folder of the device folder itself; never a symlink.
int partFolder(int& slot, const char* name, bool create) {
    if (slot >= 0) {
        return slot;
    }
    int root = rootFolder(create);
    if (root < 0) {
        return -1;
    }
    slot = ::openat(root, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Another process may make it at the same moment: either way it is there then.
    if (slot < 0 && errno == ENOENT && create &&
        (::mkdirat(root, name, 0755) == 0 || errno == EEXIST)) {
        slot = ::openat(root, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return slot;
}

// Opens a parsed path beneath `dir`, following no symlink on the way: openat2 in one call, or one
// openat a name when the kernel lacks it. The path is relative and none of its names is "." or
// ".." (parseDevicePath refuses them), so a walk down from `dir` that follows no symlink stays
// beneath it name by name. RESOLVE_BENEATH would add only its final check, a walk back up the
// tree that leaves the kernel's lock-free lookup and costs more than the rest of the open's
// resolution; RESOLVE_NO_SYMLINKS, magic links included, is what keeps the walk inside.
int openUnder(int dir, const DevicePath& path, int flags, mode_t mode) {
    const char* relative = path.relative.c_str();
    flags |= O_CLOEXEC | O_NOFOLLOW;
    if (!walkOnly) {
        struct open_how how {};
        how.flags = static_cast<uint64_t>(flags);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, dir, relative, &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) {
            return static_cast<int>(fd);
        }
        walkOnly = true;
    }
    int at = dir;
    const char* begin = relative;
    while (true) {
        const char* slash = std::strchr(begin, '/');
        if (!slash) {
            int fd = ::openat(at, begin, flags, mode);
            int error = errno;
            if (at != dir) {
                ::close(at);
            }
            errno = error;
            return fd;
        }
        Text<NAME_MAX + 1> name(std::string_view(begin, static_cast<size_t>(slash - begin)));
        int next = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        if (at != dir) {
            ::close(at);
        }
        if (next < 0) {
            errno = error;
            return -1;
        }
        at = next;
        begin = slash + 1;
    }
}

// The name in folder `dir` that is `wanted` with its case ignored: `wanted` itself when it is
// there, else the first of the folder's names (in byte order) that differs from it only in case.
using Name = Text<NAME_MAX + 1>;

// A name's case-folded UTF-16 spelling; false when it is longer than a device name may be.
struct FoldedName {
    char16_t units[maxPathUnits];
    size_t length = 0;
    bool take(std::string_view name) {
        length = widenInto(name, units, maxPathUnits);
        return length < maxPathUnits;
    }
    std::u16string_view view() const { return {units, length}; }
};

bool nameIn(int dir, const Name& wanted, Name& found) {
    struct stat st {};
    if (::fstatat(dir, wanted.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        found = wanted;
        return true;
    }
    int readable = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = readable >= 0 ? ::fdopendir(readable) : nullptr;
    if (!listing) {
        if (readable >= 0) {
            ::close(readable);
        }
        return false;
    }
    FoldedName key;
    bool any = false;
    if (key.take(wanted)) {
        FoldedName candidate;
        while (struct dirent* entry = ::readdir(listing)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == ".." || !candidate.take(name) ||
                !sameName(candidate.view(), key.view())) {
                continue;
            }
            if (!any || name < found.view()) {
                found = Name(name);
            }
            any = true;
        }
    }
    ::closedir(listing);
    return any;
}

} // namespace

// ---- Names ---------------------------------------------------------------------------------

char16_t foldCase(char16_t c) {
    if (c < 0x80) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    }
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F)) {
        return static_cast<char16_t>(c + 32); // Latin-1, Greek, Cyrillic capitals
    }
    if (c >= 0x400 && c <= 0x40F) {
        return static_cast<char16_t>(c + 80);
    }
    // Latin Extended-A: capital and small letters in pairs.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
        return static_cast<char16_t>(c | 1);
    }
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
        return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    }
    return c == 0x178 ? char16_t{0xFF} : c;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return foldCase(x) == foldCase(y); });
}

namespace {

char* appendUtf8(char* out, uint32_t c) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

} // namespace

// One pass over the path into buffers on the stack: each name checked, its UTF-8 spelling and its
// folded key built (an open costs a system call; this must cost far less).
bool parseDevicePath(LPCWSTR devicePath, DevicePath& out) {
    out.folder = false;
    if (!devicePath || devicePath[0] != u'\\') {
        return false;
    }
    // Straight into the path's own buffers: a name of n units takes at most 3n bytes, and the
    // path is refused at its MAX_PATH-th unit before any buffer could fill.
    char* relative = out.relative.data;
    char16_t* key = out.keyUnits;
    char* r = relative;
    char16_t* k = key;
    *k++ = u'\\';
    constexpr size_t lastUnit = maxPathUnits - 1; // where the terminating NUL must be at the latest
    size_t i = 1;
    // Name by name: the units of one name up to its separator (or the end), then the name's
    // checks and the separator.
    for (;;) {
        size_t nameStart = i;
        uint32_t c;
        for (; (c = devicePath[i]) != 0 && c != u'\\'; ++i) {
            if (i >= lastUnit) {
                return false;
            }
            if (c < 0x80) {
                if (c == u'/') {
                    return false;
                }
                *k++ = static_cast<char16_t>(c - u'A' < 26u ? c + 32 : c);
                *r++ = static_cast<char>(c);
                continue;
            }
            *k++ = foldCase(static_cast<char16_t>(c));
            char16_t low = devicePath[i + 1];
            if (c >= 0xD800 && c < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
                if (i + 1 >= lastUnit) {
                    return false;
                }
                *k++ = low;
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00u);
                ++i;
            }
            r = appendUtf8(r, c);
        }
        size_t nameLength = i - nameStart;
        if (nameLength == 0) {
            if (c == 0 && i == 1) {
                break; // "\", the root
            }
            // Separators at the end name a folder ("\Storage\"); an empty name inside is refused.
            for (; devicePath[i] == u'\\'; ++i) {
                if (i >= lastUnit) {
                    return false;
                }
            }
            if (devicePath[i] != 0) {
                return false;
            }
            out.folder = true;
            if (i > 1 && k > key + 1) {
                --k; // the separator written before this empty name
                --r;
            }
            break;
        }
        if (devicePath[nameStart] == u'.' &&
            (nameLength == 1 || (nameLength == 2 && devicePath[nameStart + 1] == u'.'))) {
            return false;
        }
        if (c == 0) {
            break;
        }
        if (i >= lastUnit) {
            return false;
        }
        *k++ = u'\\';
        *r++ = '/';
        ++i;
    }
    if (r == relative) {
        *r++ = '.';
    }
    *r = '\0';
    out.relative.size = static_cast<size_t>(r - relative);
    out.relative.cut = false;
    out.keyLength = static_cast<size_t>(k - key);
    return true;
}

bool hostPath(LPCWSTR devicePath, HostPath& out) {
    DevicePath path;
    if (!parseDevicePath(devicePath, path) || path.folder || deviceRoot().empty()) {
        return false;
    }
    out = deviceRoot();
    out += "/fs";
    if (path.relative.view() != ".") {
        out += '/';
        out += path.relative;
    }
    return !out.cut;
}

// ---- The device folder's parts ---------------------------------------------------------------

int deviceFolder(bool create) { return rootFolder(create); }
int fileSystemFolder() { return partFolder(parts().fsFd, "fs", false); }
int runFolder(bool create) { return partFolder(parts().runFd, "run", create); }

bool runFolderMoved() {
    Parts& p = parts();
    if (p.runFd < 0 || p.rootFd < 0) {
        return false;
    }
    struct stat held {}, named {};
    if (::fstat(p.runFd, &held) == 0 && ::fstatat(p.rootFd, "run", &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        return false;
    }
    closeFd(p.runFd); // opened again at the next use, from the name
    return true;
}
HostPath runFolderPath() {
    HostPath path = deviceRoot();
    path += "/run";
    return path;
}

int openJournal() {
    int root = rootFolder(true);
    return root < 0 ? -1
                    : ::openat(root, "journal.log",
                               O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
}

void resolveByWalking(bool walk) { walkOnly = walk; }

uint64_t folderEpoch = 1;

void forgetDeviceFolder() {
    partsInUse.root.clear();
    ++folderEpoch;
}

uint64_t deviceFolderEpoch() { return folderEpoch; }

// ---- Files beneath fs/ -----------------------------------------------------------------------

int openExact(const DevicePath& path, int flags, mode_t mode) {
    int fs = fileSystemFolder();
    if (fs < 0) {
        errno = ENOENT;
        return -1;
    }
    return openUnder(fs, path, flags, mode);
}

bool Place::locate(const DevicePath& path) {
    if (folder >= 0) {
        ::close(folder);
    }
    folder = -1;
    name.clear();
    onDisk.clear();
    exists = false;
    error = 0;
    int fs = fileSystemFolder();
    if (fs < 0) {
        error = ENOENT;
        return false;
    }
    folder = ::openat(fs, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || path.relative.view() == ".") {
        error = folder < 0 ? errno : EISDIR;
        return false;
    }
    const char* begin = path.relative.c_str();
    while (true) {
        const char* slash = std::strchr(begin, '/');
        size_t length = slash ? static_cast<size_t>(slash - begin) : std::strlen(begin);
        if (length > NAME_MAX) {
            error = ENAMETOOLONG;
            return false;
        }
        Name wanted(std::string_view(begin, length));
        Name found;
        bool there = nameIn(folder, wanted, found);
        if (!slash) {
            name = there ? found : wanted;
            exists = there;
            onDisk += name;
            return true;
        }
        if (!there) {
            error = ENOENT;
            return false;
        }
        int next = ::openat(folder, found.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            error = errno; // a file, or a symlink, where a folder should be
            return false;
        }
        ::close(folder);
        folder = next;
        onDisk += found;
        onDisk += '/';
        begin = slash + 1;
    }
}

int Place::open(int flags, mode_t mode) const {
    return ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

Place::~Place() {
    if (folder >= 0) {
        ::close(folder);
    }
}

int openDeviceObject(const DevicePath& path, Text<maxPathUnits * 3>* onDisk) {
    int fd = openExact(path, O_PATH, 0);
    if (fd >= 0) {
        if (onDisk) {
            *onDisk = path.relative;
        }
        return fd;
    }
    if (errno != ENOENT && errno != ELOOP) {
        return -1;
    }
    Place place;
    if (!place.locate(path)) {
        errno = place.error == EISDIR ? ENOENT : place.error;
        return -1;
    }
    if (!place.exists) {
        errno = ENOENT;
        return -1;
    }
    fd = place.open(O_PATH, 0);
    if (fd >= 0 && onDisk) {
        *onDisk = place.onDisk;
    }
    return fd;
}

int openDeviceFile(LPCWSTR devicePath) {
    DevicePath path;
    if (!parseDevicePath(devicePath, path) || path.folder) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK: a fifo of that name neither blocks the open nor passes for a file.
    constexpr int flags = O_RDONLY | O_NONBLOCK;
    int fd = openExact(path, flags);
    if (fd < 0) {
        if (errno != ENOENT && errno != ELOOP) {
            return -1;
        }
        Place place;
        if (!place.locate(path) || !place.exists) {
            errno = ENOENT;
            return -1;
        }
        fd = place.open(flags);
        if (fd < 0) {
            return -1;
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

} // namespace host

int host::openProgramLog(std::string_view program) {
    constexpr char suffix[] = ".log";
    char name[NAME_MAX + 1];
    int run = runFolder(true);
    if (run < 0 || program.empty() || program.size() > NAME_MAX - (sizeof suffix - 1) ||
        std::memchr(program.data(), '/', program.size()) ||
        std::memchr(program.data(), '\0', program.size()) || program[0] == '.') {
        return -1;
    }
    std::memcpy(name, program.data(), program.size());
    std::memcpy(name + program.size(), suffix, sizeof suffix);
    return ::openat(run, name, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
}
