// attributes_test.cpp - GetFileAttributesW tells folders from files and from missing paths.
#include "testing.h"

#include <gtest/gtest.h>

namespace {

// Checks GetFileAttributesW on a device holding one folder with one file: the directory bit must
// tell the two apart, and a path that names nothing must give the invalid value together with the
// expected last error.
TEST(Attributes, FoldersFilesAndMissingPaths) {
    host::testing::Device device;
    device.makeFolder("\\Storage\\Program Files\\NoxaVelt");
    device.writeFile("\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg", "00000/0:0");

    DWORD folder = GetFileAttributesW(u"\\Storage\\Program Files\\NoxaVelt");
    // The invalid value has all bits set, the directory bit too, so it must be ruled out before
    // the bit is tested.
    ASSERT_NE(folder, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(folder & FILE_ATTRIBUTE_DIRECTORY);
    DWORD file = GetFileAttributesW(u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg");
    ASSERT_NE(file, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(file & FILE_ATTRIBUTE_DIRECTORY);
    // A trailing backslash names a folder only.
    DWORD slashed = GetFileAttributesW(u"\\Storage\\Program Files\\NoxaVelt\\");
    ASSERT_NE(slashed, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(slashed & FILE_ATTRIBUTE_DIRECTORY);

    struct Missing {
        const char16_t* path;
        DWORD error;
    } missing[] = {
        {u"\\Storage\\Program Files\\NoxaVelt\\stop.wav", ERROR_FILE_NOT_FOUND},
        {u"\\IPSM\\Program Files\\NoxaVelt", ERROR_PATH_NOT_FOUND},
        {u"\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg\\", ERROR_PATH_NOT_FOUND},
        {u"\\Storage\\..\\Storage", ERROR_PATH_NOT_FOUND}, // leaves the device's file system
        {u"Storage", ERROR_PATH_NOT_FOUND},                // not absolute
    };
    for (const auto& m : missing) {
        // Cleared for each row, since successive rows expect the same code and a leftover one
        // would pass.
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(m.path), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), m.error);
    }
}

} // namespace
