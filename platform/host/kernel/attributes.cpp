// attributes.cpp - GetFileAttributesW on the simulated device's file system.
#include "device.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

DWORD GetFileAttributesW(LPCWSTR fileName) {
    host::DevicePath path;
    if (!host::parseDevicePath(fileName, path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    int fd = host::openExact(path, O_PATH);
    if (fd < 0) {
        // A name missing from an existing folder is a missing file; anything else a missing path.
        host::Place place;
        if (!place.locate(path)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_FILE_ATTRIBUTES;
        }
        fd = place.exists ? place.open(O_PATH) : -1;
        if (fd < 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_FILE_ATTRIBUTES;
        }
    }
    struct stat info {};
    bool seen = ::fstat(fd, &info) == 0;
    // No write permission bit is read-only even for a host user whom the host lets write; so is
    // a file the host keeps from writing by its mode, its file system or its immutable attribute.
    bool readOnly = !(info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ||
                    (::faccessat(fd, "", W_OK, AT_EMPTY_PATH | AT_EACCESS) != 0 &&
                     (errno == EACCES || errno == EROFS || errno == EPERM));
    ::close(fd);
    bool folder = S_ISDIR(info.st_mode);
    if (!seen || (!folder && !S_ISREG(info.st_mode))) {
        SetLastError(ERROR_FILE_NOT_FOUND); // a symlink is nothing the device can use
        return INVALID_FILE_ATTRIBUTES;
    }
    if (path.folder && !folder) {
        SetLastError(ERROR_PATH_NOT_FOUND); // "file\" names no folder
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = (folder ? FILE_ATTRIBUTE_DIRECTORY : 0) | (readOnly ? FILE_ATTRIBUTE_READONLY : 0);
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}
