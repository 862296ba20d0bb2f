// check.cpp - the differential check program: runs each platform service the programs rely on
// through a table of cases and prints what it saw, one line per case.
//
// Built twice from this one source: on the simulated device and on Win32 (run under wine). The
// runner (tools/differential) compares both outputs with each other and with expected.txt. Only
// names of platform.h are used, so the two builds run the very same calls.
//
// Modes (the first word of the command line):
//   all     the checks within one process
//   hold    holds files, a named mutex and a window for another process, until \Diff\release exists
//   other   the checks against what a holder holds
//   after   the same names once the holder has ended
//   lang    the user-interface language
//   day D   the day of the week of date D (YYYY-MM-DD)
//   timers  a one-second and a one-minute thread timer for a minute
#include "check.h"

#include "resource.h"

#include <string>

// ---- Output ---------------------------------------------------------------------------------

std::string utf8(const WCHAR* text, int count) {
    std::string out;
    // A negative count reads up to the terminator; any other count takes exactly that many units,
    // so a zero inside the range is printed as \x00 instead of ending the text.
    for (int i = 0; count < 0 ? text[i] != 0 : i < count; ++i) {
        // Going through WORD keeps the unit within 0..0xFFFF whatever the signedness or width of
        // WCHAR in the build, so the range tests below see the same number on both sides.
        unsigned c = (unsigned)(WORD)text[i];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            // A backslash is doubled so that text which really contains "\n" cannot be mistaken
            // for an escaped line feed.
            out += "\\\\";
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: 0xE9 gives 0xC0|0x03 = C3 and 0x80|0x29 = A9.
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            // Three bytes carry 4, 6 and 6 bits: 0x20AC gives E2 82 AC. The units are encoded one
            // by one, without joining pairs.
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void observe(const std::string& key, const std::string& value) {
    printf("%s: %s\n", key.c_str(), value.c_str());
    // Output to a pipe or file is buffered in blocks; flushing here makes the line visible to a
    // runner at once and keeps it if the process ends abruptly in a later check.
    fflush(stdout);
}

std::string number(long long value) {
    return std::to_string(value);
}

std::string hex(unsigned long value, int digits) {
    char text[24];
    // digits is a minimum width counted without the "0x": hex(0x40C, 4) gives 0x040C, and a value
    // that needs more digits is not cut.
    snprintf(text, sizeof text, "0x%0*lX", digits, value);
    return text;
}

// ---- Files ----------------------------------------------------------------------------------

namespace {

struct Named {
    DWORD value;
    const char* name;
};

// Positions matter as well as values. The index goes into the names of the held files, which the
// holder and the other processes build separately, and checkDispositions picks rows 0, 1 and 3 by
// number.
const Named accesses[] = {
    {0, "-"}, {GENERIC_READ, "R"}, {GENERIC_WRITE, "W"}, {GENERIC_READ | GENERIC_WRITE, "RW"}};
const Named shares[] = {{0, "0"},
                        {FILE_SHARE_READ, "R"},
                        {FILE_SHARE_WRITE, "W"},
                        {FILE_SHARE_READ | FILE_SHARE_WRITE, "RW"}};
// Truncate has to stay last: dispositionRow writes its skipped form with a leading space, which
// presumes that an earlier result is already in the line.
const Named dispositions[] = {{CREATE_NEW, "new"},
                              {CREATE_ALWAYS, "create"},
                              {OPEN_EXISTING, "existing"},
                              {OPEN_ALWAYS, "always"},
                              {TRUNCATE_EXISTING, "truncate"}};

const WCHAR sharedFile[] = TEXT("\\Diff\\share.txt");
const char content[] = "abc";

// "ok" or the error number of a CreateFileW; the handle is closed.
std::string tryOpen(LPCWSTR path, DWORD access, DWORD share, DWORD disposition) {
    HANDLE file = CreateFileW(path, access, share, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
    // The error number is taken straight after the failed open, before another call can replace
    // it. Success is the word "ok", so it cannot be confused with a number.
    if (file == INVALID_HANDLE_VALUE) {
        return number(GetLastError());
    }
    CloseHandle(file);
    return "ok";
}

// Bytes in the file, or -1 when it is absent.
long fileSize(LPCWSTR path) {
    // Sharing both read and write lets this open succeed beside handles that themselves allow
    // reading. Any open that fails gives -1, whether the file is absent or refused.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    char buffer[64];
    DWORD read = 0;
    long total = 0;
    // A successful read of zero bytes marks the end of the file. For "abc" the first pass adds 3,
    // the second reads 0 and stops the loop, and the result is 3.
    while (ReadFile(file, buffer, sizeof buffer, &read, NULL) && read > 0) {
        total += (long)read;
    }
    CloseHandle(file);
    return total;
}

bool writeFile(LPCWSTR path, const char* bytes) {
    // CREATE_ALWAYS drops whatever an earlier case left in the file. Share mode 0 asks for
    // exclusive use, so a reading or writing handle still open elsewhere makes this fail; close
    // such handles first.
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    WriteFile(file, bytes, (DWORD)strlen(bytes), &written, NULL);
    CloseHandle(file);
    return written == strlen(bytes);
}

// \Diff\held-<access>-<share>.txt, the files a holder keeps open.
void heldName(int access, int share, WCHAR path[64]) {
    // path is a pointer here despite its array notation, so sizeof path would be the size of a
    // pointer; the length has to be spelled out as 64 units.
    memset(path, 0, 64 * sizeof(WCHAR));
    wsprintfW(path, TEXT("\\Diff\\held-%d-%d.txt"), access, share);
}

std::string pairName(int access, int share) {
    return std::string(accesses[access].name) + "/" + shares[share].name;
}

// TRUNCATE_EXISTING needs GENERIC_WRITE; without it the open is a parameter error, which
// files.disposition looks at, so the share tables leave it out ("-").
bool truncationAsked(int access, DWORD disposition) {
    return disposition != TRUNCATE_EXISTING || (accesses[access].value & GENERIC_WRITE);
}

// One row of a share table: "name=result" for each disposition the second open asks with.
template <typename Open> std::string dispositionRow(int access, Open open) {
    // open receives a disposition value and returns the text for it. For a second access of "R"
    // the row reads "new=.. create=.. existing=.. always=.. truncate=-", and open is not called
    // for the last one.
    std::string line;
    for (const Named& disposition : dispositions) {
        if (!truncationAsked(access, disposition.value)) {
            line += " truncate=-";
            continue;
        }
        if (!line.empty()) {
            line += ' ';
        }
        line += std::string(disposition.name) + "=" + open(disposition.value);
    }
    return line;
}

// Crosses the 4 accesses and 4 share modes of a first handle with the same 16 pairs for a second,
// which gives 256 lines with keys such as "share.same R/R then RW/0". Both handles belong to this
// process; checkShareOtherProcess asks the same questions across two.
void checkShareSameProcess() {
    for (int a1 = 0; a1 < 4; ++a1) {
        for (int s1 = 0; s1 < 4; ++s1) {
            for (int a2 = 0; a2 < 4; ++a2) {
                for (int s2 = 0; s2 < 4; ++s2) {
                    std::string line = dispositionRow(a2, [&](DWORD disposition) {
                        // The file is rebuilt for each disposition because the one before may have
                        // emptied it; otherwise the size reported below would depend on the order
                        // of the table.
                        writeFile(sharedFile, content);
                        HANDLE first =
                            CreateFileW(sharedFile, accesses[a1].value, shares[s1].value, NULL,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
                        // A "first:" prefix separates a failure of the first open from a refusal
                        // of the second, which is what the table is about.
                        std::string result = first == INVALID_HANDLE_VALUE
                                                 ? "first:" + number(GetLastError())
                                                 : tryOpen(sharedFile, accesses[a2].value,
                                                           shares[s2].value, disposition);
                        if (first != INVALID_HANDLE_VALUE) {
                            CloseHandle(first);
                        }
                        // Measured after the first handle is closed, so that its share mode cannot
                        // block the reading. The size tells what the second open did to the
                        // contents: "ok/0" means that it emptied the file, "ok/3" that "abc"
                        // survived.
                        return result + "/" + number(fileSize(sharedFile));
                    });
                    observe("share.same " + pairName(a1, s1) + " then " + pairName(a2, s2), line);
                }
            }
        }
    }
}

void checkDispositions() {
    // Indexes into accesses: none, read, and read with write. With 5 dispositions and a file that
    // exists or not, this makes 30 cases.
    const int accessRows[] = {0, 1, 3};
    int serial = 0;
    for (int access : accessRows) {
        for (const Named& disposition : dispositions) {
            for (int exists = 0; exists < 2; ++exists) {
                WCHAR path[64];
                memset(path, 0, sizeof path);
                // A fresh number for each case keeps one result from affecting the next. The
                // "missing" cases do not delete anything, so they rely on \Diff holding no disp-
                // files from an earlier run.
                wsprintfW(path, TEXT("\\Diff\\disp-%d.txt"), serial++);
                if (exists) {
                    writeFile(path, content);
                }
                // A marker value: if 12345 comes out, CreateFileW left the last error alone. This
                // matters for successful opens too, since Win32 reports through the last error
                // whether CREATE_ALWAYS or OPEN_ALWAYS found an existing file.
                SetLastError(12345);
                HANDLE file = CreateFileW(path, accesses[access].value, 0, NULL, disposition.value,
                                          FILE_ATTRIBUTE_NORMAL, NULL);
                // Saved before CloseHandle and fileSize run, as both may change the last error.
                DWORD error = GetLastError();
                std::string result = file == INVALID_HANDLE_VALUE ? "fail" : "ok";
                if (file != INVALID_HANDLE_VALUE) {
                    CloseHandle(file);
                }
                observe(std::string("files.disposition ") + accesses[access].name + " " +
                            disposition.name + (exists ? " existing" : " missing"),
                        result + " error=" + number(error) + " size=" + number(fileSize(path)));
            }
        }
    }
    observe("files.missing-folder existing",
            tryOpen(TEXT("\\NoSuchFolder\\file.txt"), GENERIC_READ, 0, OPEN_EXISTING));
    observe("files.missing-folder create",
            tryOpen(TEXT("\\NoSuchFolder\\file.txt"), GENERIC_WRITE, 0, CREATE_ALWAYS));
    observe("files.folder-as-file", tryOpen(TEXT("\\Diff"), GENERIC_READ, 0, OPEN_EXISTING));
}

// Takes one file through a chain of steps in which each handle's pointer and the file's contents
// carry over, so steps cannot be reordered or removed without changing the later lines. The
// contents go from "abcdefghij" to "XYcdefghij", then to "XYcd", then to "XYcd" and two zeros.
void checkFileIo() {
    const WCHAR path[] = TEXT("\\Diff\\io.txt");
    writeFile(path, "abcdefghij");
    char buffer[16];
    DWORD count = 0;

    HANDLE reader = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    SetLastError(0);
    BOOL done = WriteFile(reader, "x", 1, &count, NULL);
    observe("files.io write-on-read-handle",
            std::string(done ? "ok" : "fail") + " error=" + number(GetLastError()));
    memset(buffer, 0, sizeof buffer);
    // Asks for one byte more than the file holds, to see a short read reported as a success with a
    // smaller count. The zeroed 16-byte buffer keeps a terminator after at most 11 bytes, so it
    // can be printed as a string.
    done = ReadFile(reader, buffer, 11, &count, NULL);
    observe("files.io read-11-of-10",
            std::string(done ? "ok" : "fail") + " read=" + number(count) + " text=" + buffer);
    // The pointer now stands at the end, so this shows how the end of the file is reported: by the
    // result or by a count of 0.
    done = ReadFile(reader, buffer, 11, &count, NULL);
    observe("files.io read-at-end", std::string(done ? "ok" : "fail") + " read=" + number(count));
    observe("files.io seek-0", number(SetFilePointer(reader, 0, NULL, FILE_BEGIN)));
    memset(buffer, 0, sizeof buffer);
    ReadFile(reader, buffer, 4, &count, NULL);
    observe("files.io read-after-seek", std::string("read=") + number(count) + " text=" + buffer);
    // Cleared because INVALID_SET_FILE_POINTER alone does not prove a failure, as it can also be
    // the low half of a valid position; the last error decides.
    SetLastError(0);
    DWORD position = SetFilePointer(reader, -1, NULL, FILE_BEGIN);
    observe("files.io seek-negative",
            (position == INVALID_SET_FILE_POINTER ? std::string("invalid") : number(position)) +
                " error=" + number(GetLastError()));
    observe("files.io seek-past-end", number(SetFilePointer(reader, 100, NULL, FILE_BEGIN)));
    done = ReadFile(reader, buffer, 4, &count, NULL);
    observe("files.io read-past-end", std::string(done ? "ok" : "fail") + " read=" + number(count));
    observe("files.io close", CloseHandle(reader) ? "ok" : "fail");
    SetLastError(0);
    // Closes a stale handle on purpose to record the failure. Open nothing between the two closes:
    // a new handle could receive the same value and be closed here instead.
    done = CloseHandle(reader);
    observe("files.io close-again",
            std::string(done ? "ok" : "fail") + " error=" + number(GetLastError()));

    HANDLE writer =
        CreateFileW(path, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    SetLastError(0);
    done = ReadFile(writer, buffer, 4, &count, NULL);
    observe("files.io read-on-write-handle",
            std::string(done ? "ok" : "fail") + " error=" + number(GetLastError()));
    // Sets the start explicitly, so the write below does not depend on what the refused read did
    // to the pointer.
    SetFilePointer(writer, 0, NULL, FILE_BEGIN);
    WriteFile(writer, "XY", 2, &count, NULL);
    CloseHandle(writer);
    // OPEN_EXISTING kept the old contents, so the two bytes written replace only "ab" and the
    // length should still be 10.
    HANDLE again = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    memset(buffer, 0, sizeof buffer);
    ReadFile(again, buffer, 15, &count, NULL);
    CloseHandle(again);
    observe("files.io overwrite-in-place",
            std::string("read=") + number(count) + " text=" + buffer);

    // SetEndOfFile: the end moves to the handle's pointer, shorter or longer (zeros after the
    // old end); a handle without write access cannot move it.
    HANDLE cutter = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    SetFilePointer(cutter, 4, NULL, FILE_BEGIN);
    done = SetEndOfFile(cutter);
    // Moving by 0 from the end returns the end's position, which is the file's size as this handle
    // sees it.
    observe("files.io end-at-4", std::string(done ? "ok" : "fail") + " size=" +
                                     number(SetFilePointer(cutter, 0, NULL, FILE_END)));
    SetFilePointer(cutter, 6, NULL, FILE_BEGIN);
    done = SetEndOfFile(cutter);
    SetFilePointer(cutter, 0, NULL, FILE_BEGIN);
    // Filled with '#' rather than zeros, so that zeros read from the lengthened part can be told
    // from bytes that ReadFile did not write.
    memset(buffer, '#', sizeof buffer);
    ReadFile(cutter, buffer, 15, &count, NULL);
    std::string bytes;
    for (DWORD i = 0; i < count && i < sizeof buffer; ++i) {
        // Zeros are spelled out as \0 because observe prints a C string and would stop at the
        // first real one.
        bytes += buffer[i] ? std::string(1, buffer[i]) : std::string("\\0");
    }
    observe("files.io end-at-6", std::string(done ? "ok" : "fail") + " read=" + number(count) +
                                     " bytes=" + bytes);
    CloseHandle(cutter);
    HANDLE looker = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    SetLastError(0);
    done = SetEndOfFile(looker);
    observe("files.io end-on-read-handle",
            std::string(done ? "ok" : "fail") + " error=" + number(GetLastError()));
    CloseHandle(looker);
}

// ---- Cross-process files -----------------------------------------------------------------------

HANDLE heldFiles[4][4];

// Runs in the holder. writeFile closes its own handle before the lasting one is opened, so just
// that one's access and share mode stand in the way of others. The 16 handles stay in heldFiles
// and are left for the system to close when the process ends.
void holdFiles() {
    for (int a = 0; a < 4; ++a) {
        for (int s = 0; s < 4; ++s) {
            WCHAR path[64];
            heldName(a, s, path);
            writeFile(path, content);
            heldFiles[a][s] = CreateFileW(path, accesses[a].value, shares[s].value, NULL,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        }
    }
}

// Needs a running holder that has its files open. Unlike the check within one process, it does not
// rebuild the file between dispositions and prints no sizes: a "create" that succeeds may leave it
// empty for the next open, which does not matter to whether that open is allowed.
void checkShareOtherProcess() {
    for (int a1 = 0; a1 < 4; ++a1) {
        for (int s1 = 0; s1 < 4; ++s1) {
            WCHAR path[64];
            heldName(a1, s1, path);
            for (int a2 = 0; a2 < 4; ++a2) {
                for (int s2 = 0; s2 < 4; ++s2) {
                    std::string line = dispositionRow(a2, [&](DWORD disposition) {
                        return tryOpen(path, accesses[a2].value, shares[s2].value, disposition);
                    });
                    observe("share.other " + pairName(a1, s1) + " then " + pairName(a2, s2), line);
                }
            }
        }
    }
}

void checkFilesAfterHolder() {
    std::string line;
    for (int a = 0; a < 4; ++a) {
        for (int s = 0; s < 4; ++s) {
            WCHAR path[64];
            heldName(a, s, path);
            // Read and write access with share mode 0 conflicts with any reading or writing handle
            // that is still open, so "ok" for a file shows that the holder's claim on it went away
            // with the process.
            std::string result = tryOpen(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
            if (!line.empty()) {
                line += ' ';
            }
            line += pairName(a, s) + "=" + result;
        }
    }
    observe("share.after exclusive opens", line);
}

} // namespace

// ---- Strings and resources --------------------------------------------------------------------

namespace {

const UINT stringIds[] = {IDS_OK,         IDS_TITLE,         IDS_LOADING, IDS_TOGGLE,  IDS_MENU,
                          IDS_ABOUT_TEXT, IDS_ABOUT_CAPTION, IDS_ACTIVE,  IDS_INACTIVE};

void checkStrings(const char* moduleName, HINSTANCE module) {
    std::string prefix = std::string("strings.") + moduleName + " ";
    for (UINT id : stringIds) {
        WCHAR full[256];
        memset(full, 0, sizeof full);
        // The length returned excludes the terminator and is 0 when the string is not found; the
        // sizes tried below derive from it.
        int length = LoadStringW(module, id, full, 256);
        observe(prefix + number(id) + " size=256", number(length) + " \"" + utf8(full, -1) + "\"");
        // Exact fit, one unit too small, and the two smallest buffers. A text of 5 gives 6, 5, 2,
        // 1; a text of 2 gives 3, 2, 2, 1, where the repeated 2 is skipped.
        const int sizes[] = {length + 1, length, 2, 1};
        for (int i = 0; i < 4; ++i) {
            int size = sizes[i];
            // Size 0 must not reach LoadStringW: on Win32 it asks for a pointer to the resource
            // itself instead of a copy.
            if (size <= 0 || (i > 0 && size >= sizes[i - 1])) {
                continue; // each size once, from the largest down
            }
            WCHAR cut[256];
            // With '#' in all places, a terminator found later was written by the call, and a unit
            // that it left alone is recognisable.
            for (WCHAR& c : cut) {
                c = (WCHAR)'#';
            }
            int copied = LoadStringW(module, id, cut, size);
            // What lies in the buffer: the copied text, its terminator, and that nothing past the
            // given size was touched.
            bool terminated = cut[copied] == 0;
            // cut[size] is the first unit beyond the size that was passed in, so a change there
            // means that the call wrote too far.
            bool untouched = cut[size] == (WCHAR)'#';
            observe(prefix + number(id) + " size=" + number(size),
                    number(copied) + " \"" + utf8(cut, copied) + "\"" +
                        (terminated ? " terminated" : " unterminated") +
                        (untouched ? "" : " overrun"));
        }
    }
    const UINT missing[] = {1, 101, 105, 40011, 65535};
    for (UINT id : missing) {
        WCHAR buffer[16];
        for (WCHAR& c : buffer) {
            c = (WCHAR)'#';
        }
        int copied = LoadStringW(module, id, buffer, 16);
        // The return value does not say what happened to the buffer, so its first unit is checked:
        // zero means the call stored an empty string, '#' that it wrote nothing there.
        observe(prefix + number(id) + " missing",
                number(copied) + (buffer[0] == 0     ? " emptied"
                                  : buffer[0] == '#' ? " untouched"
                                                     : " written"));
    }
}

std::string words(const WORD* data, DWORD count) {
    std::string out;
    for (DWORD i = 0; i < count; ++i) {
        if (i) {
            out += ' ';
        }
        out += number(data[i]);
    }
    return out;
}

// Looks up the same resources in whichever module is passed, so the program's and the library's
// lines differ only by prefix and findings. A failed lookup is printed as a result and the
// remaining lookups still run.
void checkResources(const char* moduleName, HINSTANCE module) {
    std::string prefix = std::string("resources.") + moduleName + " ";
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDD_SETTINGS), RT_DIALOG);
    // LoadResource runs only on a found entry. The locked pointer refers to the module's own data,
    // so there is nothing to free and it is valid while the module stays loaded.
    const DLGTEMPLATE* dialog =
        found ? (const DLGTEMPLATE*)LockResource(LoadResource(module, found)) : NULL;
    if (dialog) {
        observe(prefix + "dialog 101",
                "style=" + hex(dialog->style, 8) + " exstyle=" + hex(dialog->dwExtendedStyle, 8) +
                    " items=" + number(dialog->cdit) + " at=" + number(dialog->x) + "," +
                    number(dialog->y) + " size=" + number(dialog->cx) + "x" + number(dialog->cy) +
                    " bytes=" + number(SizeofResource(module, found)));
    } else {
        observe(prefix + "dialog 101", "missing error=" + number(GetLastError()));
    }
    const int bars[] = {IDR_LOADING_BAR, IDR_SETTINGS_BAR};
    for (int bar : bars) {
        found = FindResourceW(module, MAKEINTRESOURCEW(bar), RT_RCDATA);
        const WORD* data = found ? (const WORD*)LockResource(LoadResource(module, found)) : NULL;
        DWORD size = found ? SizeofResource(module, found) : 0;
        // SizeofResource counts bytes while words takes 16-bit units, hence the half; an odd last
        // byte would be left out.
        observe(prefix + "menu-bar " + number(bar),
                data ? words(data, size / 2) : "missing error=" + number(GetLastError()));
    }
    // The same id was just looked up as RT_RCDATA. Asking for it as RT_MENU shows that the type is
    // part of the key and that one id can name two resources.
    found = FindResourceW(module, MAKEINTRESOURCEW(IDR_SETTINGS_BAR), RT_MENU);
    observe(prefix + "menu 105",
            found ? "bytes=" + number(SizeofResource(module, found)) : std::string("missing"));
    const int pictures[] = {IDB_RULE, IDB_POWER, IDB_BANNER};
    for (int picture : pictures) {
        found = FindResourceW(module, MAKEINTRESOURCEW(picture), RT_BITMAP);
        observe(prefix + "bitmap " + number(picture),
                found ? "bytes=" + number(SizeofResource(module, found)) : std::string("missing"));
    }
    // Cleared so that the number printed for a miss comes from this lookup and not from an earlier
    // call.
    SetLastError(0);
    found = FindResourceW(module, MAKEINTRESOURCEW(999), RT_DIALOG);
    observe(prefix + "dialog 999",
            found ? std::string("found") : "missing error=" + number(GetLastError()));
    SetLastError(0);
    // The reverse of the case above: an id that is in use, asked for under a type number instead
    // of one of the RT_ names.
    found = FindResourceW(module, MAKEINTRESOURCEW(IDD_SETTINGS), MAKEINTRESOURCEW(77));
    observe(prefix + "type 77",
            found ? std::string("found") : "missing error=" + number(GetLastError()));
}

// The string and resource tables run first on the program and then on english.dll, if that loads.
// A library that is absent shows up as a single "missing" line and its tables are left out.
void checkModules(HINSTANCE instance) {
    checkStrings("program", instance);
    checkResources("program", instance);
    HMODULE english = LoadLibraryW(TEXT("english.dll"));
    observe("modules.english.dll", english ? "loaded" : "missing error=" + number(GetLastError()));
    if (english) {
        checkStrings("english", english);
        checkResources("english", english);
    }
    SetLastError(0);
    HMODULE none = LoadLibraryW(TEXT("nosuchmodule.dll"));
    observe("modules.nosuchmodule.dll",
            none ? std::string("loaded") : "missing error=" + number(GetLastError()));
}

} // namespace

// ---- Thread timers and the message loop -------------------------------------------------------

namespace {

UINT_PTR timerId;
int timerTicks;
// Starts true and is only ever lowered by countTick, so one wrong call among the ticks is enough
// to be reported at the end.
bool timerArgumentsRight = true;
DWORD timerStart;
DWORD firstTickAfter;

void CALLBACK countTick(HWND window, UINT message, UINT_PTR id, DWORD) {
    // A timer set without a window should call back with a null window, WM_TIMER and the id that
    // SetTimer returned.
    if (window != NULL || message != WM_TIMER || id != timerId) {
        timerArgumentsRight = false;
    }
    if (++timerTicks == 1) {
        firstTickAfter = GetTickCount() - timerStart;
    }
    // The third tick ends the check. The timer is killed twice to record what killing an unknown
    // id returns, and the 7 passed to PostQuitMessage should come back as wParam in checkTimers.
    if (timerTicks == 3) {
        observe("timers.kill", KillTimer(NULL, id) ? "ok" : "fail");
        observe("timers.kill-again", KillTimer(NULL, id) ? "ok" : "fail");
        PostQuitMessage(7);
    }
}

void checkTimers() {
    timerStart = GetTickCount();
    // Without a window the id argument is ignored and the system picks one. The callback runs from
    // DispatchMessageW in the loop below, so timerId is stored before countTick compares against
    // it.
    timerId = SetTimer(NULL, 0, 100, countTick);
    observe("timers.set", timerId != 0 ? "nonzero" : "zero");
    MSG msg;
    int got;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; "> 0" leaves the loop on both, and
    // the printed value tells which it was. The expected end is 0 with message 0x0012 and wParam
    // 7.
    while ((got = GetMessageW(&msg, NULL, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    observe("timers.loop-end", "GetMessageW=" + number(got) + " message=" + hex(msg.message, 4) +
                                   " wParam=" + number((long long)msg.wParam));
    observe("timers.ticks",
            number(timerTicks) + (timerArgumentsRight ? " arguments right" : " arguments wrong"));
    // One period after the call, within the coarse tick of the desktop's clock.
    observe("timers.first-tick", firstTickAfter >= 80 ? "after one period" : "early");
}

} // namespace

// ---- Modes ------------------------------------------------------------------------------------

namespace {

const WCHAR readyFile[] = TEXT("\\Diff\\ready");
const WCHAR releaseFile[] = TEXT("\\Diff\\release");
int holdWaits;

void CALLBACK watchRelease(HWND, UINT, UINT_PTR id, DWORD) {
    // Access 0 merely asks whether the file exists, so the probe does not get in the way of the
    // process that creates it.
    HANDLE release = CreateFileW(releaseFile, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    // Misses are counted only while the file is absent. More than 1500 of them at 20 ms each,
    // about 30 seconds, release the holder anyway, so it does not wait forever for a runner that
    // has gone.
    if (release != INVALID_HANDLE_VALUE || ++holdWaits > 1500) {
        if (release != INVALID_HANDLE_VALUE) {
            CloseHandle(release);
        }
        // Stopped before releasing, so that no later tick calls releaseHeld a second time.
        KillTimer(NULL, id);
        releaseHeld();
    }
}

void markReady() {
    writeFile(readyFile, "ready");
}

int hold(HINSTANCE instance) {
    // The files are opened before holdWindow receives markReady, so \Diff\ready cannot appear
    // while some are still missing. The timer has no window, so its callback needs a message loop
    // on this thread, and this function runs none itself.
    holdFiles();
    SetTimer(NULL, 0, 20, watchRelease);
    holdWindow(instance, markReady);
    // Ends with its files, mutex and window still open: the system closes them.
    return 0;
}

bool startsWith(LPCWSTR text, const char* word) {
    size_t i = 0;
    for (; word[i]; ++i) {
        if (!text || text[i] != (WCHAR)word[i]) {
            return false;
        }
    }
    // The word must end here, at the terminator or a space: "hold" and "hold x" match "hold", but
    // "holder" does not. A null text has already returned false at the first letter.
    return text[i] == 0 || text[i] == ' ';
}

} // namespace

// The first word picks a mode. "all" is not tested for: an empty line or an unknown word also
// falls through to the full run at the end.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
    if (startsWith(commandLine, "lang")) {
        observe("language", hex(GetUserDefaultUILanguage(), 4));
        return 0;
    }
    if (startsWith(commandLine, "day")) {
        // For "day 2026-12-21", +4 skips the word and its space. With "day" alone, index 3 is the
        // terminator, and +3 passes an empty string instead of a pointer beyond it.
        checkDay(commandLine[3] ? commandLine + 4 : commandLine + 3);
        return 0;
    }
    if (startsWith(commandLine, "timers")) {
        checkLongTimers();
        return 0;
    }
    if (startsWith(commandLine, "hold")) {
        return hold(instance);
    }
    if (startsWith(commandLine, "other")) {
        checkShareOtherProcess();
        checkWindowsOtherProcess(instance);
        return 0;
    }
    if (startsWith(commandLine, "after")) {
        checkFilesAfterHolder();
        checkWindowsAfterHolder();
        return 0;
    }
    checkShareSameProcess();
    checkDispositions();
    checkFileIo();
    checkRunTime();
    checkAttributes();
    checkAttributesInAnotherCase();
    checkCaseFoldEdges();
    checkLocalTime();
    checkSleep();
    checkSound();
    checkModules(instance);
    // Its loop takes the WM_QUIT that its own callback posts, so the window checks that follow do
    // not start with a quit left in the queue.
    checkTimers();
    checkWindows(instance);
    return 0;
}

#if defined(_WIN32)
// A console program on Win32: its wide start-up hands over the same values as the device's.
int wmain(int argc, wchar_t** argv) {
    static WCHAR line[512];
    size_t used = 0;
    for (int i = 1; i < argc; ++i) {
        // Joins the arguments after the program's name with single spaces: "day" and "2026-12-21"
        // become "day 2026-12-21". The bound of used + 2 leaves room for the terminator, and text
        // that does not fit in the 512 units is dropped.
        for (const wchar_t* c = argv[i]; *c && used + 2 < sizeof line / sizeof line[0]; ++c) {
            line[used++] = *c;
        }
        if (i + 1 < argc && used + 2 < sizeof line / sizeof line[0]) {
            line[used++] = ' ';
        }
    }
    line[used] = 0;
    return WinMain(GetModuleHandleW(NULL), NULL, line, SW_SHOW);
}
#endif
