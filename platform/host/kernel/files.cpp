// files.cpp - the device's files: CreateFileW with share modes across processes, reads, writes,
// seeks.
#include "device.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

constexpr DWORD dataAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD shareBits = FILE_SHARE_READ | FILE_SHARE_WRITE;

// ---- The open-file registry of the device ----------------------------------------------------
//
// Every open with data access of any process on the device is one empty file in
// <root>/run/files/ whose name says everything: "<dev>-<inode>-<pid>-<start>-<serial>-<access>-
// <share>" (access and share in hex). Creating and unlinking a name is atomic, so a process that
// dies leaves at worst a name whose process is gone; such names are ignored and pruned. The
// check for conflicts and the registration happen under an exclusive flock on
// <root>/run/files.lock, so two processes cannot both get in.

struct Entry {
    unsigned long long dev = 0, inode = 0, start = 0, serial = 0;
    int pid = 0;
    unsigned access = 0, share = 0;
};

bool parseEntry(const char* name, Entry& e) {
    int used = 0;
    if (std::sscanf(name, "%llu-%llu-%d-%llu-%llu-%x-%x%n", &e.dev, &e.inode, &e.pid, &e.start,
                    &e.serial, &e.access, &e.share, &used) != 7) {
        return false;
    }
    return name[used] == '\0';
}

std::string registryFolder() {
    return deviceRoot() + "/run/files";
}

class RegistryLock {
  public:
    RegistryLock() {
        std::string run = deviceRoot() + "/run";
        ::mkdir(run.c_str(), 0755);
        ::mkdir(registryFolder().c_str(), 0755);
        fd_ = ::open((run + "/files.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    ::close(fd_);
                    fd_ = -1;
                    break;
                }
            }
        }
    }
    ~RegistryLock() {
        if (fd_ >= 0) {
            ::close(fd_); // releases the lock
        }
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The share rule: two opens of one file conflict when either one's data access is not allowed
// by the other's share mode. An open without data access takes part in no conflict.
bool conflicts(DWORD access1, DWORD share1, DWORD access2, DWORD share2) {
    if (!(access1 & dataAccess) || !(access2 & dataAccess)) {
        return false;
    }
    auto allows = [](DWORD access, DWORD share) {
        return (!(access & GENERIC_READ) || (share & FILE_SHARE_READ)) &&
               (!(access & GENERIC_WRITE) || (share & FILE_SHARE_WRITE));
    };
    return !allows(access1, share2) || !allows(access2, share1);
}

// Under the registry lock: does a live open of (dev, inode) forbid this one? Prunes the names
// of dead processes on the way.
bool sharingViolation(const struct stat& file, DWORD access, DWORD share) {
    std::string folder = registryFolder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return false;
    }
    bool violation = false;
    while (struct dirent* item = ::readdir(dir)) {
        Entry e;
        if (!parseEntry(item->d_name, e)) {
            continue;
        }
        if (!processRuns(e.pid, e.start)) {
            ::unlink((folder + '/' + item->d_name).c_str());
            continue;
        }
        if (e.dev == static_cast<unsigned long long>(file.st_dev) &&
            e.inode == static_cast<unsigned long long>(file.st_ino) &&
            conflicts(e.access, e.share, access, share)) {
            violation = true;
        }
    }
    ::closedir(dir);
    return violation;
}

// ---- File objects ----------------------------------------------------------------------------

struct File : KernelObject {
    int fd = -1;
    DWORD access = 0;
    int64_t position = 0; // the handle's own file pointer
    std::string entry;    // its name in the registry, when it has data access

    ~File() override {
        if (!entry.empty()) {
            ::unlink(entry.c_str());
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

uint64_t entrySerial = 0;

HANDLE fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

DWORD openError(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    default:
        return ERROR_ACCESS_DENIED; // EACCES, EPERM, EISDIR, EROFS ...
    }
}

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

} // namespace host

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE) {
    using namespace host;
    ++stats().fileOpens;
    if (!fileName || creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    DWORD access = desiredAccess & dataAccess;
    DWORD share = shareMode & shareBits;
    if (creationDisposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    std::string path;
    struct stat folder {};
    if (!hostPath(fileName, path) || ::stat(parentOf(path).c_str(), &folder) != 0 ||
        !S_ISDIR(folder.st_mode)) {
        return fail(ERROR_PATH_NOT_FOUND);
    }

    RegistryLock lock;
    if (!lock.held()) {
        return fail(ERROR_ACCESS_DENIED);
    }

    // Read-write on the host whatever the access asked for (the handle enforces the access, and
    // CREATE_ALWAYS truncates even for a reader); read-only when that is all the host allows.
    bool mayStayReadOnly = !(access & GENERIC_WRITE) && creationDisposition != CREATE_ALWAYS;
    auto openHost = [&](int extra) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | extra, 0644);
        if (fd < 0 && (errno == EACCES || errno == EROFS) && mayStayReadOnly) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra, 0644);
        }
        return fd;
    };

    bool existed = true;
    int fd = -1;
    if (creationDisposition == CREATE_NEW) {
        fd = openHost(O_CREAT | O_EXCL);
        existed = false;
    } else {
        fd = openHost(0);
        if (fd < 0 && errno == EISDIR) {
            return fail(ERROR_ACCESS_DENIED);
        }
        if (fd < 0 && errno == ENOENT) {
            if (creationDisposition == OPEN_EXISTING || creationDisposition == TRUNCATE_EXISTING) {
                return fail(ERROR_FILE_NOT_FOUND);
            }
            fd = openHost(O_CREAT | O_EXCL);
            existed = false;
        }
    }
    if (fd < 0) {
        return fail(openError(errno));
    }
    struct stat file {};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        ::close(fd);
        return fail(ERROR_ACCESS_DENIED); // a folder (or anything else) is not a file
    }
    // A read-only file (no write permission bit, whoever the host user is) takes no write.
    bool writes = (access & GENERIC_WRITE) || creationDisposition == CREATE_ALWAYS ||
                  creationDisposition == TRUNCATE_EXISTING;
    if (existed && writes && !(file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
        ::close(fd);
        return fail(ERROR_ACCESS_DENIED);
    }
    // A file this call just created has no other opens, so only an existing one can conflict:
    // a refused open neither creates nor truncates.
    if (existed && sharingViolation(file, access, share)) {
        ::close(fd);
        return fail(ERROR_SHARING_VIOLATION);
    }

    auto object = std::make_unique<File>();
    object->fd = fd;
    object->access = access;
    if (access) {
        char name[160];
        std::snprintf(name, sizeof name, "%llu-%llu-%d-%llu-%" PRIu64 "-%x-%x",
                      static_cast<unsigned long long>(file.st_dev),
                      static_cast<unsigned long long>(file.st_ino), static_cast<int>(::getpid()),
                      static_cast<unsigned long long>(ownProcessStart()), ++entrySerial,
                      static_cast<unsigned>(access), static_cast<unsigned>(share));
        std::string entry = registryFolder() + '/' + name;
        int made = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (made < 0) {
            return fail(ERROR_ACCESS_DENIED); // the object closes the file
        }
        ::close(made);
        object->entry = entry;
    }
    if ((creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING) &&
        existed && ::ftruncate(fd, 0) != 0) {
        return fail(ERROR_ACCESS_DENIED);
    }
    bool reportExisting =
        existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
    HANDLE handle = addHandle(std::move(object));
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED) {
    using namespace host;
    ++stats().fileReads;
    if (bytesRead) {
        *bytesRead = 0;
    }
    File* f = lookupHandleAs<File>(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(f->access & GENERIC_READ)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!buffer && bytesToRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    while (done < bytesToRead) {
        ssize_t got = ::pread(f->fd, static_cast<char*>(buffer) + done, bytesToRead - done,
                              f->position + done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            f->position += done;
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (got == 0) {
            break; // end of file: a short read that succeeds
        }
        done += static_cast<DWORD>(got);
    }
    f->position += done;
    if (bytesRead) {
        *bytesRead = done;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED) {
    using namespace host;
    ++stats().fileWrites;
    if (bytesWritten) {
        *bytesWritten = 0;
    }
    File* f = lookupHandleAs<File>(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(f->access & GENERIC_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!buffer && bytesToWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    while (done < bytesToWrite) {
        ssize_t put = ::pwrite(f->fd, static_cast<const char*>(buffer) + done, bytesToWrite - done,
                               f->position + done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            f->position += done;
            if (bytesWritten) {
                *bytesWritten = done;
            }
            SetLastError(ERROR_ACCESS_DENIED); // the store is full or gone
            return FALSE;
        }
        done += static_cast<DWORD>(put);
    }
    f->position += done;
    if (bytesWritten) {
        *bytesWritten = done;
    }
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
    using namespace host;
    File* f = lookupHandleAs<File>(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part the distance is a signed 32-bit value; with one, the two halves make
    // a signed 64-bit distance.
    int64_t move = distance;
    if (distanceHigh) {
        uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                        static_cast<uint32_t>(distance);
        move = static_cast<int64_t>(bits);
    }
    int64_t base = 0;
    switch (moveMethod) {
    case FILE_BEGIN:
        break;
    case FILE_CURRENT:
        base = f->position;
        break;
    case FILE_END: {
        struct stat st {};
        if (::fstat(f->fd, &st) != 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return INVALID_SET_FILE_POINTER;
        }
        base = st.st_size;
        break;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, move, &target)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK); // the pointer stays where it was
        return INVALID_SET_FILE_POINTER;
    }
    if (!distanceHigh && target > static_cast<int64_t>(UINT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER); // the new place has no 32-bit answer
        return INVALID_SET_FILE_POINTER;
    }
    f->position = target;
    DWORD low = static_cast<DWORD>(target);
    if (distanceHigh) {
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
        if (low == INVALID_SET_FILE_POINTER) {
            SetLastError(ERROR_SUCCESS); // tells this position from a failure
        }
    }
    return low;
}

BOOL SetEndOfFile(HANDLE file) {
    using namespace host;
    File* f = lookupHandleAs<File>(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(f->access & GENERIC_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    while (::ftruncate(f->fd, f->position) != 0) {
        if (errno != EINTR) {
            SetLastError(errno == EFBIG ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    return TRUE;
}
