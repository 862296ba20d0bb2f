// seeds.cpp - makes the fuzz targets' seed inputs from the build's real files.
//
// make_fuzz_seeds <out> <program.res> <satellite.res> <satellite.dll>: the whole resource files
// and the satellite for the file readers, and each resource alone for its format's reader.
#include "module.h"
#include "resource.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file; callers get no
// separate error.
std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders too, and truncates a seed of the same name, so a second run
// replaces the first run's files.
void writeSeed(const fs::path& folder, const std::string& name, const void* data, size_t size) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// One resource of `module` into <out>/<target>/<lang>-<number>.
void seedResource(HMODULE module, const fs::path& out, const char* target, const char* lang,
                  UINT number, LPCWSTR type) {
    // A missing resource is only reported: the other seeds are still made and the exit code does
    // not change.
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(number), type);
    if (!found) {
        std::fprintf(stderr, "make_fuzz_seeds: resource %u missing from the %s file\n", number, lang);
        return;
    }
    // The language prefix keeps the two files' resources apart: number 7 becomes fr-7 from one and
    // en-7 from the other.
    writeSeed(out / target, std::string(lang) + "-" + std::to_string(number),
              LockResource(LoadResource(module, found)), SizeofResource(module, found));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUT PROGRAM.res SATELLITE.res SATELLITE.dll\n");
        return 2;
    }
    fs::path out = argv[1];
    std::string dll = readFile(argv[4]);
    writeSeed(out / "module", "english.dll", dll.data(), dll.size());
    struct File {
        const char* lang;
        const char* path;
    } files[] = {{"fr", argv[2]}, {"en", argv[3]}};
    for (const File& file : files) {
        std::string bytes = readFile(file.path);
        // Written before the parse below, so a file that is refused still leaves its whole-file
        // seed.
        writeSeed(out / "resource_file", std::string(file.lang) + ".res", bytes.data(), bytes.size());
        // The module is freed before `bytes` goes out of scope, so the buffer outlives every read
        // through it.
        HMODULE module = host::openResourceImage(bytes.data(), bytes.size());
        if (!module) {
            std::fprintf(stderr, "make_fuzz_seeds: %s is not a resource file\n", file.path);
            return 1;
        }
        seedResource(module, out, "dialog", file.lang, IDD_SETTINGS, RT_DIALOG);
        // This number is used again under RT_RCDATA below; separate target folders keep the equal
        // file names from colliding.
        seedResource(module, out, "menu", file.lang, IDR_SETTINGS_BAR, RT_MENU);
        for (UINT bar : {IDR_LOADING_BAR, IDR_SETTINGS_BAR}) {
            seedResource(module, out, "menubar", file.lang, bar, RT_RCDATA);
        }
        for (UINT picture : {IDB_RULE, IDB_POWER, IDB_BANNER}) {
            seedResource(module, out, "bitmap", file.lang, picture, RT_BITMAP);
        }
        // The string blocks: sixteen strings each, block number id / 16 + 1.
        for (UINT id : {IDS_OK, IDS_TOGGLE}) {
            // Integer division finds the block: id 103 gives 6 + 1 = 7, which holds 96 to 111, and
            // id 40003 gives 2501.
            seedResource(module, out, "strings", file.lang, id / 16 + 1, RT_STRING);
        }
        FreeLibrary(module);
    }
    return 0;
}
