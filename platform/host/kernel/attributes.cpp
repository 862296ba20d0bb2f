// attributes.cpp - GetFileAttributesW on the simulated device's file system.
#include "device.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

DWORD GetFileAttributesW(LPCWSTR fileName) {
    std::string path;
    struct stat info {};
    // A folder may be named with a trailing backslash (\Storage\); a file may not.
    std::u16string name = fileName ? fileName : u"";
    bool folderOnly = name.size() > 1 && name.back() == u'\\';
    if (folderOnly) {
        name.pop_back();
        fileName = name.c_str();
    }
    if (!fileName || !host::hostPath(fileName, path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (::stat(path.c_str(), &info) != 0) {
        // A missing name in an existing folder is a missing file; anything else a missing path.
        struct stat folder {};
        std::string parent = path.substr(0, path.rfind('/'));
        bool inFolder = ::stat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
        SetLastError(inFolder ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (folderOnly && !S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISDIR(info.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    // No write permission bit is read-only even for a host user whom the host lets write.
    if (::access(path.c_str(), W_OK) != 0 || !(info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}
