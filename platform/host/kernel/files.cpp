// files.cpp - the device's files: CreateFileW with share modes across processes, reads, writes,
// seeks.
#include "sharedtable.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

constexpr DWORD dataAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD shareBits = FILE_SHARE_READ | FILE_SHARE_WRITE;

// ---- File objects ----------------------------------------------------------------------------

struct File : KernelObject {
    static constexpr ObjectKind objectKind = ObjectKind::file;
    int fd = -1;
    DWORD access = 0;
    int64_t position = 0; // the handle's own file pointer
    run::OpenFile entry;  // its place among the device's opens, when it has data access

    // Provided, so that making one does not zero its key's MAX_PATH units first: the members
    // start as declared, and only the key's entered units are ever read.
    File() {}
    ~File() {
        if (fd >= 0) {
            ::close(fd);
        }
        run::leaveOpen(entry);
    }
};

HANDLE fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

DWORD openError(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EXDEV:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    default:
        return ERROR_ACCESS_DENIED; // EACCES, EPERM, EISDIR, EROFS, ELOOP (a symlink) ...
    }
}

// The device has no superuser. Until the program gives up overriding file permissions
// (dropSuperuserOverride, at its start), a program the host runs as root finds a file without
// write permission bits read-only by its mode, which takes an fstat an open.
int superuserWrites = -1; // -1: not asked yet

bool hostLetsWriteAnything() {
    if (superuserWrites < 0) {
        superuserWrites = ::geteuid() == 0;
    }
    return superuserWrites != 0;
}

} // namespace

// The two capabilities leave the effective set, on the program's one thread: the host's own
// open then refuses it a write to a file without write permission, as it refuses anyone.
void dropSuperuserOverride() {
    if (::geteuid() != 0) {
        superuserWrites = 0;
        return;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        superuserWrites = 1;
        return;
    }
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    superuserWrites = ::syscall(SYS_capset, &header, data) == 0 ? 0 : 1;
}

namespace {

// How one CreateFileW opens the host file, and what it found.
struct HostOpen {
    DWORD access;
    DWORD disposition;
    bool truncateLater = false; // the share check comes after the open: it truncates
    int fd = -1;
    bool existed = false;

    bool truncates() const {
        return disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    }
    bool writes() const { return (access & GENERIC_WRITE) || truncates(); }
    bool checksMode() const { return writes() && hostLetsWriteAnything(); }
    // Read-write on the host whatever the access asked for (the handle enforces the access, and
    // CREATE_ALWAYS truncates even for a reader); O_NONBLOCK keeps a fifo from blocking.
    int flags() const {
        return O_RDWR | O_NONBLOCK | (truncates() && !checksMode() && !truncateLater ? O_TRUNC : 0);
    }

    // An existing file is open as `opened`: the checks that need its status, then truncation.
    DWORD existing(int opened, bool readOnly) {
        fd = opened;
        existed = true;
        if (disposition == CREATE_NEW) {
            return ERROR_FILE_EXISTS;
        }
        if (readOnly || checksMode()) {
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                return ERROR_ACCESS_DENIED; // a folder (or anything else) is not a file
            }
            if (checksMode() && !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
                return ERROR_ACCESS_DENIED; // a read-only file takes no write
            }
            if (truncates() && !truncateLater && ::ftruncate(fd, 0) != 0) {
                return ERROR_ACCESS_DENIED;
            }
        }
        return ERROR_SUCCESS;
    }

    // The open failed with `error`: what the existing object (a folder, a file the host lets
    // this user only read) gives. A file is read-only to the host by its mode (EACCES), its
    // file system (EROFS) or its immutable or append-only attribute (EPERM).
    template <class Reopen> DWORD refused(int error, const Reopen& reopen) {
        if (error == EISDIR) {
            return disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED;
        }
        bool readOnly = error == EACCES || error == EROFS || error == EPERM;
        if (readOnly && !writes()) {
            int opened = reopen(O_RDONLY | O_NONBLOCK);
            if (opened >= 0) {
                return existing(opened, true);
            }
        }
        if (readOnly && disposition == CREATE_NEW) {
            return ERROR_FILE_EXISTS;
        }
        return openError(error);
    }

    // The exact spelling first: one openat2 when the file is there. Only a miss looks through
    // the folders for the name in another case, and only then does an error need telling apart.
    DWORD open(const DevicePath& path) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            int opened = openExact(path, flags());
            if (opened >= 0) {
                return existing(opened, false);
            }
            int error = errno;
            if (error != ENOENT && error != ELOOP && error != ENOTDIR) {
                return refused(error, [&](int f) { return openExact(path, f); });
            }
            Place place;
            if (!place.locate(path)) {
                return ERROR_PATH_NOT_FOUND;
            }
            if (place.exists && disposition == CREATE_NEW) {
                return ERROR_FILE_EXISTS;
            }
            if (place.exists) {
                opened = place.open(flags());
                if (opened >= 0) {
                    return existing(opened, false);
                }
                return refused(errno, [&](int f) { return place.open(f); });
            }
            if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
                return ERROR_FILE_NOT_FOUND;
            }
            // A new file keeps the case it is created with.
            fd = place.open(O_RDWR | O_NONBLOCK | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                return ERROR_SUCCESS;
            }
            if (errno != EEXIST) {
                return openError(errno);
            }
            // Another process made it in between: open what is there now.
        }
        return ERROR_ACCESS_DENIED;
    }
};

// ---- Share modes by byte locks, where the table cannot serve -----------------------------------
//
// Every open of a file holds OFD read locks on bytes far past any end the file can have: one for
// each access it has and one for each it denies others; the kernel drops them with the last
// descriptor of the open, so a killed program holds nothing. A new open is refused when a lock
// stands for what it may not meet. The check and the taking happen under an exclusive gate byte
// (a handle that the host lets only read cannot take it: its check is not fenced).

// Far past any end a file can have, with 64-bit file offsets or without.
constexpr off_t shareLocks = off_t{1} << (sizeof(off_t) * 8 - 2);
enum ShareByte : off_t { gateByte, readerByte, writerByte, noReadersByte, noWritersByte };
bool sharesByLocksOnly = false; // tests: as if run/ could not serve

bool lockByte(int fd, off_t byte, short type, int command) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = shareLocks + byte;
    lock.l_len = 1;
    while (::fcntl(fd, command, &lock) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return command != F_OFD_GETLK || lock.l_type != F_UNLCK;
}

bool heldByAnother(int fd, off_t byte) { return lockByte(fd, byte, F_WRLCK, F_OFD_GETLK); }

bool takeShareLocks(int fd, DWORD access, DWORD share) {
    bool gated = lockByte(fd, gateByte, F_WRLCK, F_OFD_SETLKW);
    bool refused = ((access & GENERIC_READ) && heldByAnother(fd, noReadersByte)) ||
                   ((access & GENERIC_WRITE) && heldByAnother(fd, noWritersByte)) ||
                   (!(share & FILE_SHARE_READ) && heldByAnother(fd, readerByte)) ||
                   (!(share & FILE_SHARE_WRITE) && heldByAnother(fd, writerByte));
    if (!refused) {
        for (auto [wanted, byte] : {std::pair{(access & GENERIC_READ) != 0, readerByte},
                                    std::pair{(access & GENERIC_WRITE) != 0, writerByte},
                                    std::pair{!(share & FILE_SHARE_READ), noReadersByte},
                                    std::pair{!(share & FILE_SHARE_WRITE), noWritersByte}}) {
            if (wanted) {
                lockByte(fd, byte, F_RDLCK, F_OFD_SETLK);
            }
        }
    }
    if (gated) {
        lockByte(fd, gateByte, F_UNLCK, F_OFD_SETLK);
    }
    return !refused;
}

// A path that ends with a separator names a folder: a folder there still cannot be opened as a
// file, and a file or a missing name is no valid folder name.
DWORD folderPathError(const DevicePath& path, DWORD disposition) {
    int fd = openExact(path, O_PATH);
    if (fd < 0) {
        Place place;
        if (!place.locate(path)) {
            return ERROR_PATH_NOT_FOUND;
        }
        if (!place.exists) {
            return disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING
                       ? ERROR_FILE_NOT_FOUND
                       : ERROR_INVALID_NAME;
        }
        fd = place.open(O_PATH);
    }
    struct stat st {};
    bool folder = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (fd >= 0) {
        ::close(fd);
    }
    if (disposition == CREATE_NEW) {
        return ERROR_FILE_EXISTS;
    }
    return folder ? ERROR_ACCESS_DENIED : ERROR_INVALID_NAME;
}

} // namespace

void shareByFileLocks(bool locks) { sharesByLocksOnly = locks; }

bool run::lockShares(int fd, DWORD access, DWORD share) { return takeShareLocks(fd, access, share); }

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
    DevicePath path;
    if (!parseDevicePath(fileName, path)) {
        return fail(ERROR_PATH_NOT_FOUND);
    }
    if (path.folder) {
        return fail(folderPathError(path, creationDisposition));
    }

    HostOpen opening{access, creationDisposition};
    File* object = makeObject<File>();
    if (!object) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    object->access = access;
    DWORD error = ERROR_SUCCESS;
    if (!access) {
        // An open without data access only asks whether the file is there: it takes part in no
        // share check.
        error = opening.open(path);
    } else {
        // The share check, the host open and the entry under the table's mutex. A file this call
        // creates has no opens, so a refused open neither creates nor empties a file; CREATE_NEW
        // on an existing file fails for that before any share check.
        run::OpenTable table;
        bool byLocks = sharesByLocksOnly || (!table.usable() && run::servedByLocks());
        if (!table.usable() && !byLocks) {
            error = ERROR_TOO_MANY_OPEN_FILES; // the device's table has no room for this program
        } else if (byLocks) {
            // run/ cannot serve (told once on stderr): the share modes live on the file itself.
            opening.truncateLater = true;
            if (!sharesByLocksOnly) {
                run::awaitSharesByLocks();
            }
            error = opening.open(path);
            if (error == ERROR_SUCCESS && !takeShareLocks(opening.fd, access, share)) {
                error = ERROR_SHARING_VIOLATION;
            }
            if (error == ERROR_SUCCESS && opening.existed && opening.truncates() &&
                ::ftruncate(opening.fd, 0) != 0) {
                error = ERROR_ACCESS_DENIED;
            }
        } else if (creationDisposition != CREATE_NEW && table.forbids(path.key(), access, share)) {
            error = ERROR_SHARING_VIOLATION;
        } else {
            error = opening.open(path);
            if (error == ERROR_SUCCESS && !table.enter(path.key(), access, share, object->entry)) {
                error = ERROR_TOO_MANY_OPEN_FILES;
            }
            object->entry.fd = opening.fd;
        }
    }
    object->fd = opening.fd;
    if (error != ERROR_SUCCESS) {
        destroyObject(object); // closes what was opened
        return fail(error);
    }
    bool reportExisting = opening.existed && (creationDisposition == CREATE_ALWAYS ||
                                           creationDisposition == OPEN_ALWAYS);
    HANDLE handle = addHandle(object);
    if (!handle) {
        return fail(ERROR_TOO_MANY_OPEN_FILES);
    }
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

namespace host {
namespace {

// The file behind a handle for a read or a write that needs `access`, with the count done set to
// 0; null, with the error set, when the handle, its access or the buffer does not serve.
File* transferring(HANDLE handle, DWORD access, const void* buffer, DWORD count, LPDWORD done) {
    if (done) {
        *done = 0;
    }
    File* f = lookupHandleAs<File>(handle);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!(f->access & access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!buffer && count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return f;
}

} // namespace
} // namespace host

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED) {
    using namespace host;
    ++stats().fileReads;
    File* f = transferring(file, GENERIC_READ, buffer, bytesToRead, bytesRead);
    if (!f) {
        return FALSE;
    }
    // One read: a regular file gives all it has up to the count, so a short read is its end.
    ssize_t got;
    do {
        got = ::pread(f->fd, buffer, bytesToRead, f->position);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    f->position += got;
    if (bytesRead) {
        *bytesRead = static_cast<DWORD>(got);
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED) {
    using namespace host;
    ++stats().fileWrites;
    File* f = transferring(file, GENERIC_WRITE, buffer, bytesToWrite, bytesWritten);
    if (!f) {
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
    File* f = transferring(file, GENERIC_WRITE, nullptr, 0, nullptr);
    if (!f) {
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
