// seeds.cpp - makes the fuzz targets' seed inputs from the build's real files and from the shared table the kernel lays out.
//
// make_fuzz_seeds <out> <program.res> <satellite.res> <satellite.dll>: the whole resource files
// and the satellite for the file readers, each resource alone for its format's reader, and
// run/state as the kernel of this build leaves it on a device of its own, at this build's layout.
#include "module.h"
#include "records.h"
#include "resource.h"
#include "sharedtable.h"
#include "tablelayout.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

// ---- The shared table ---------------------------------------------------------------------------

using host::run::Table;

// run/state in the shared_state target's input: the header and the slots as they are, then as
// many bytes of the opens as of the records, enough for the entries in use of both, so that the
// target's halves land on them (`cut`: the header and the slots alone).
void seedTable(const fs::path& folder, const char* name, const Table& t, bool cut) {
    size_t entries = std::max(host::run::opensIn(t) * sizeof(host::run::OpenEntry),
                              host::run::recordsIn(t) * sizeof(host::run::RecordEntry));
    entries = cut ? 0 : std::min(entries, sizeof t.opens);
    const auto* bytes = reinterpret_cast<const char*>(&t);
    std::string input(bytes, offsetof(Table, opens));
    input.append(reinterpret_cast<const char*>(t.opens), entries);
    input.append(reinterpret_cast<const char*>(t.records), entries);
    writeSeed(folder, name, input.data(), input.size());
}

std::unique_ptr<Table> readTable(const std::string& root) {
    auto t = std::make_unique<Table>();
    std::ifstream(root + "/run/state", std::ios::binary)
        .read(reinterpret_cast<char*>(t.get()), sizeof(Table));
    return t;
}

// Another program of the device, forked before this one first uses the table: it takes the first
// slot and holds a file open until `done` is closed. Its end of `ready` says it has.
void runOtherProgram(int ready, int done) {
    HANDLE file = CreateFileW(u"\\Storage\\other.cfg", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    char byte = file != INVALID_HANDLE_VALUE ? 1 : 0;
    (void)!::write(ready, &byte, 1);
    (void)!::read(done, &byte, 1);
    ::_exit(0);
}

// The settings dialog's program beside another one on a device of its own: a file open with
// data access and a share mode, the mutex of its single instance, its window's record with a
// title and the foreground on it. run/state is taken as it leaves it, as it is while it holds
// the lock, and from there: a removal it began and did not finish, and the table cut past its
// slots. Every program of those tables has ended by the time the target reads them.
bool seedSharedState(const fs::path& out) {
    char pattern[] = "/tmp/pocketpc-seeds-XXXXXX";
    if (!::mkdtemp(pattern)) {
        return false;
    }
    std::string root = pattern;
    fs::create_directories(root + "/fs/Storage");
    host::setDeviceRoot(root);
    host::setProgramName("NoxaVeltUI");
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) {
        return false;
    }
    pid_t other = ::fork();
    if (other == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        runOtherProgram(ready[1], done[0]);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char started = 0;
    bool made = other > 0 && ::read(ready[0], &started, 1) == 1 && started == 1;
    if (made) {
        // The file the target opens: its first open meets this one's entry there.
        HANDLE file = CreateFileW(u"\\Storage\\file.cfg", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, u"NoxaVeltUI");
        constexpr uint64_t window = 0x10002;
        made = file != INVALID_HANDLE_VALUE && mutex != nullptr &&
               host::run::addRecord('W', window, u"NoxaVeltUI", u"NoxaVelt");
        host::run::setRecordDetail('W', window, u"NoxaVelt - Réglages");
        host::run::selectRecord('W', window);
    }
    std::unique_ptr<Table> left = readTable(root), held;
    {
        host::run::Locked lock;
        held = readTable(root);
    }
    // The first record (the mutex's, its last handle closed) removed by moving the last into its
    // place: announced, and the first half of the entry's bytes written.
    auto moving = std::make_unique<Table>(*held);
    uint32_t count = moving->header.records;
    made = made && left->header.opens == 2 && count == 2 && held->records[0].kind == 'M' &&
           held->header.lock != 0;
    if (made) {
        host::run::announce(*moving, host::run::moveRecord, 0, count);
        std::memcpy(&moving->records[0], &moving->records[count - 1], sizeof(host::run::RecordEntry) / 2);
        fs::path folder = out / "shared_state";
        seedTable(folder, "table-as-its-programs-left-it", *left, false);
        seedTable(folder, "lock-held-by-a-claim-that-ended", *held, false);
        seedTable(folder, "record-moved-halfway-under-a-lock-that-ended", *moving, false);
        seedTable(folder, "table-cut-past-the-slots", *left, true);
    }
    ::close(done[1]);
    int status = 0;
    if (other > 0) {
        ::waitpid(other, &status, 0);
    }
    host::leaveDeviceTable();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return made;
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
        writeSeed(out / "resource_file", std::string(file.lang) + ".res", bytes.data(), bytes.size());
        HMODULE module = host::openResourceImage(bytes.data(), bytes.size());
        if (!module) {
            std::fprintf(stderr, "make_fuzz_seeds: %s is not a resource file\n", file.path);
            return 1;
        }
        seedResource(module, out, "dialog", file.lang, IDD_SETTINGS, RT_DIALOG);
        seedResource(module, out, "menu", file.lang, IDR_SETTINGS_BAR, RT_MENU);
        for (UINT bar : {IDR_LOADING_BAR, IDR_SETTINGS_BAR}) {
            seedResource(module, out, "menubar", file.lang, bar, RT_RCDATA);
        }
        for (UINT picture : {IDB_RULE, IDB_POWER, IDB_BANNER}) {
            seedResource(module, out, "bitmap", file.lang, picture, RT_BITMAP);
        }
        // The string blocks: sixteen strings each, block number id / 16 + 1.
        for (UINT id : {IDS_OK, IDS_TOGGLE}) {
            seedResource(module, out, "strings", file.lang, id / 16 + 1, RT_STRING);
        }
        FreeLibrary(module);
    }
    if (!seedSharedState(out)) {
        std::fprintf(stderr, "make_fuzz_seeds: the kernel's shared table could not be made\n");
        return 1;
    }
    return 0;
}
