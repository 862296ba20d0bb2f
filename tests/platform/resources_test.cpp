// resources_test.cpp - the interface's compiled resources read back through the module loader.
#include "resource.h"
#include "testing.h"
#include "user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <elf.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using host::testing::Device;

// The build folder that holds english.dll. The fixture points bare module names here before it
// loads the satellite, and AbsentLibraryIsNotFound sets it again after looking elsewhere.
const char* const deviceFolder = NOXAVELT_BINARY_DIR "/device";
// The program module's resources as a raw resource file, which the truncation test cuts at each
// length without going through the module loader.
const char* const frenchRes = NOXAVELT_BINARY_DIR "/interface/resources/noxavelt_fr.res";

// The program module (French, linked into this test) and "english.dll" from the build.
class Modules : public ::testing::Test {
  protected:
    // The folder must be set before the load, since "english.dll" is a bare name looked up in it.
    // A failed ASSERT here skips the test body but still runs TearDown.
    void SetUp() override {
        host::setModuleFolder(deviceFolder);
        english = LoadLibraryW(u"english.dll");
        ASSERT_NE(english, nullptr) << "english.dll not found in " << deviceFolder;
    }
    void TearDown() override {
        // The handle is null when SetUp could not load the library, and also when a test has freed
        // the module itself and cleared the handle.
        if (english) {
            FreeLibrary(english);
        }
    }

    Device device;
    // Unlike the satellite, the program's own module is not loaded by the fixture, so TearDown
    // does not free it either.
    HMODULE french = host::programInstance();
    HMODULE english = nullptr;
};

// Builds the result from the returned length instead of looking for a terminator, so a wrong count
// shows up as stray '#' characters or missing text. The size must be at least 1: with 0,
// LoadStringW stores a pointer in the buffer instead of text.
std::u16string loadString(HMODULE module, UINT id, int size = 256) {
    std::vector<WCHAR> buffer(size, u'#');
    int copied = LoadStringW(module, id, buffer.data(), size);
    return std::u16string(buffer.data(), copied > 0 ? copied : 0);
}

// Turns UTF-16 into a narrow string, so that a failed comparison prints readable text. It goes
// through c_str(), so the conversion ends at the first NUL.
std::string show(const std::u16string& text) {
    return host::narrow(text.c_str());
}

// ---- Reading resource data ------------------------------------------------------------------

struct Bytes {
    // A view into the module's own memory, not a copy. It is good for as long as the module stays
    // loaded, and nobody frees it through this struct.
    const BYTE* data = nullptr;
    DWORD size = 0;
};

// A missing resource is recorded as a non-fatal failure and yields a null, zero-sized view. A
// Cursor over that view reports a read past the end without touching the pointer, but code that
// casts the data must check it first.
Bytes resource(HMODULE module, UINT id, LPCWSTR type) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!found) {
        ADD_FAILURE() << "resource " << id << " not found, error " << GetLastError();
        return {};
    }
    Bytes out;
    out.data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    out.size = SizeofResource(module, found);
    EXPECT_NE(out.data, nullptr);
    return out;
}

// Walks resource data word by word; reading past the end fails the test and yields zeros.
class Cursor {
  public:
    explicit Cursor(Bytes bytes) : bytes_(bytes) {}
    WORD word() {
        // An odd last byte counts as past the end too: at offset 4 of 5 bytes, 4 + 2 > 5. Moving
        // to the end makes atEnd() true, so loops that wait for it stop after a failed read.
        if (at_ + 2 > bytes_.size) {
            ADD_FAILURE() << "read past the end at " << at_;
            at_ = bytes_.size;
            return 0;
        }
        // The value is put together byte by byte, low byte first, so the data needs no alignment:
        // 0x34, 0x12 gives 0x1234.
        WORD value = static_cast<WORD>(bytes_.data[at_] | (bytes_.data[at_ + 1] << 8));
        at_ += 2;
        return value;
    }
    DWORD dword() {
        // The low word is read in a statement of its own because C++ does not fix which operand of
        // | is evaluated first. With both calls in one expression the halves could come out
        // swapped.
        DWORD low = word();
        return low | (static_cast<DWORD>(word()) << 16);
    }
    short shortWord() { return static_cast<short>(word()); }
    // Reads up to a zero word and consumes it, leaving the cursor on the next field. A text
    // without a terminator still ends the loop, because word() yields zero past the end.
    std::u16string text() {
        std::u16string out;
        for (WORD c = word(); c != 0; c = word()) {
            out += static_cast<char16_t>(c);
        }
        return out;
    }
    // An ordinal (0xFFFF, id) shown as "#id", or a string.
    std::u16string nameOrOrdinal() {
        // The first word decides the form. 0xFFFF means one more word with the number, so 0xFFFF,
        // 0x0080 becomes "#128". Zero is an empty string and takes just that one word. Anything
        // else is already the first character, so the loop starts from it instead of reading
        // again.
        WORD first = word();
        if (first == 0xFFFF) {
            return u"#" + host::widen(std::to_string(word()));
        }
        std::u16string out;
        for (WORD c = first; c != 0; c = word()) {
            out += static_cast<char16_t>(c);
        }
        return out;
    }
    // Rounds the offset from the start of the resource up to a multiple of four: 54 becomes 56,
    // and 56 stays. The result can lie beyond the data when the last padding is absent, which is
    // why atEnd() compares with >= and not ==.
    void alignDword() { at_ = (at_ + 3) & ~size_t{3}; }
    bool atEnd() const { return at_ >= bytes_.size; }

  private:
    Bytes bytes_;
    size_t at_ = 0;
};

// Compilers write the predefined control classes as a name in any case or as an ordinal.
std::string className(const std::u16string& raw) {
    // The ordinals arrive in the "#n" form that nameOrOrdinal() produces. Mapping them to names
    // lets the table of expected controls use one spelling, whichever form the template holds.
    if (raw == u"#128")
        return "BUTTON";
    if (raw == u"#129")
        return "EDIT";
    if (raw == u"#130")
        return "STATIC";
    if (raw == u"#131")
        return "LISTBOX";
    std::string out = show(raw);
    for (char& c : out) {
        // toupper is defined for unsigned char values and EOF, so the cast keeps characters above
        // 127 from reaching it as negative numbers.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// ---- Strings --------------------------------------------------------------------------------

TEST_F(Modules, EveryStringInBothModules) {
    struct Case {
        UINT id;
        const char16_t* french;
        const char16_t* english;
    } cases[] = {
        {IDS_OK, u"OK", u"OK"},
        {IDS_TITLE, u"NoxaVELT", u"NoxaVELT"},
        {IDS_LOADING, u"Chargement de NoxaVELT", u"Loading NoxaVELT"},
        {IDS_TOGGLE, u"Des/Activer", u"On/Off"},
        {IDS_MENU, u"Menu", u"Menu"},
        {IDS_ABOUT_CAPTION, u"A Propos", u"About"},
        {IDS_ACTIVE, u"Activé", u"Armed"},
        {IDS_INACTIVE, u"Désactivé", u"Disarmed"},
    };
    // Both sides go through show(), so a mismatch prints as text, and the id after it tells which
    // row of the table failed.
    for (const auto& c : cases) {
        EXPECT_EQ(show(loadString(french, c.id)), show(c.french)) << c.id;
        EXPECT_EQ(show(loadString(english, c.id)), show(c.english)) << c.id;
    }
    // Each module's about text names the program and its version and fits the about buffer.
    for (HMODULE module : {french, english}) {
        // loadString's default buffer of 256 is larger than the limit of 200 checked below. A text
        // that is too long therefore comes back long enough to fail the check, and is not cut down
        // to something that passes.
        std::u16string about = loadString(module, IDS_ABOUT_TEXT);
        EXPECT_NE(about.find(u"NoxaVELT"), about.npos) << show(about);
        EXPECT_NE(about.find(u"1.1"), about.npos) << show(about);
        EXPECT_LT(about.size(), 200u);
    }
    // The texts loaded into fixed buffers fit them with their terminator.
    const std::pair<UINT, int> sized[] = {{IDS_TITLE, 20},
                                          {IDS_LOADING, 30},
                                          {IDS_ACTIVE, 10},
                                          {IDS_INACTIVE, 10},
                                          {IDS_ABOUT_CAPTION, 50}};
    for (HMODULE module : {french, english}) {
        for (auto [id, size] : sized) {
            // A text cut by the smaller buffer would differ from the one read with 256 characters.
            // The tightest shown case is "Désactivé": 9 characters and the terminator fill its
            // buffer of 10 exactly.
            EXPECT_EQ(loadString(module, id, size), loadString(module, id)) << id;
        }
    }
}

TEST_F(Modules, LoadStringCopiesTruncatesAndTerminates) {
    WCHAR buffer[16];
    // Every slot is set to '#' before a call, so a slot the call did not write can be told from
    // one it set to zero.
    auto fill = [&] { std::fill(std::begin(buffer), std::end(buffer), u'#'); };

    fill(); // "Désactivé" is 9 characters: it fits the state buffer of 10
    EXPECT_EQ(LoadStringW(french, IDS_INACTIVE, buffer, 10), 9);
    EXPECT_EQ(std::u16string(buffer), u"Désactivé");

    fill(); // cut to bufferMax - 1 and terminated, nothing written after the terminator
    EXPECT_EQ(LoadStringW(french, IDS_INACTIVE, buffer, 4), 3);
    EXPECT_EQ(std::u16string(buffer), u"Dés");
    // Slots 0 to 2 hold the text and slot 3 the terminator, so slot 4 is the first one past the
    // stated size of 4 and must still hold the filler.
    EXPECT_EQ(buffer[4], u'#');

    fill(); // room for the terminator only
    EXPECT_EQ(LoadStringW(french, IDS_INACTIVE, buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], u'#');

    // bufferMax 0: the buffer receives a read-only pointer to the text, the length comes back.
    const WCHAR* direct = nullptr;
    // The length is the only guide to where this text ends, as strings in a string block are
    // stored with a count in front and need no terminator. Hence the explicit 16 below: 7 for
    // "Loading", 1 for the space, 8 for the name.
    EXPECT_EQ(LoadStringW(english, IDS_LOADING, reinterpret_cast<LPWSTR>(&direct), 0), 16);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(std::u16string(direct, 16), u"Loading NoxaVELT");

    // NULL names the program's own module.
    EXPECT_EQ(loadString(nullptr, IDS_TITLE), u"NoxaVELT");
}

TEST_F(Modules, MissingStringsLeaveTheBufferEmpty) {
    // Strings are stored in blocks of 16, with id / 16 + 1 as the block's number and id % 16 as
    // the slot. Id 105 is slot 9 of block 7, which covers 96 to 111, and id 5000 would need block
    // 313. An empty slot and an absent block must give the same error. The last id does not fit in
    // 16 bits.
    struct Case {
        HMODULE module;
        UINT id;
        DWORD error;
    } cases[] = {
        {french, 105, ERROR_RESOURCE_NAME_NOT_FOUND},   // empty slot of a present block
        {french, 40011, ERROR_RESOURCE_NAME_NOT_FOUND}, // empty slot after the last string
        {english, 5000, ERROR_RESOURCE_NAME_NOT_FOUND}, // no such block
        {english, 0x12345, ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // The buffer starts with '#', so a zero in slot 0 afterwards proves that the failed call
        // stored a terminator. Clearing the last error does the same for the error code.
        WCHAR buffer[8] = {u'#', u'#'};
        SetLastError(0);
        EXPECT_EQ(LoadStringW(c.module, c.id, buffer, 8), 0) << c.id;
        EXPECT_EQ(buffer[0], 0) << c.id;
        EXPECT_EQ(GetLastError(), c.error) << c.id;
    }
}

// ---- The dialog template --------------------------------------------------------------------

struct Item {
    const char* className;
    // Compared with an unsigned 16-bit word from the template, so a control without an id of its
    // own is written 0xFFFF here. A value of -1 would not compare equal.
    int id;
    const char16_t* french; // "#n": the picture n
    const char16_t* english;
    // In the order the template stores them. They are signed, as shortWord() reads them.
    short x, y, cx, cy;
    DWORD style;
};

// The rows follow the order of the controls in the template, because the check pairs them by
// index. Adding, removing or moving a control in the dialog means the same change here, and the
// count of 18 in the header check has to follow. The two languages differ in text alone; ids,
// places and styles are shared.
const Item settingsItems[] = {
    {"STATIC", 0xFFFF, u"#108", u"#108", 7, 4, 20, 18, 0x5000000E},
    {"STATIC", 0xFFFF, u"Heure :", u"Time :", 0, 46, 36, 8, 0x50020000},
    {"STATIC", 0xFFFF, u":", u":", 95, 46, 10, 8, 0x50020000},
    {"STATIC", 0xFFFF, u"Heure :", u"Now :", 0, 96, 31, 8, 0x50020000},
    {"EDIT", IDC_CLOCK, u"", u"", 32, 95, 68, 12, 0x50000C01},
    {"STATIC", 0xFFFF, u"Etat :", u"State :", 0, 83, 20, 8, 0x50020000},
    {"EDIT", IDC_STATE, u"", u"", 23, 82, 38, 12, 0x50000801},
    {"LISTBOX", IDC_HOUR_LIST, u"", u"", 41, 43, 51, 14, 0x50010101},
    {"MSCTLS_UPDOWN32", IDC_HOUR_SPIN, u"Heure", u"Hour", 128, 43, 11, 14, 0x50000277},
    {"LISTBOX", IDC_MINUTE_LIST, u"", u"", 104, 43, 35, 14, 0x50010101},
    {"MSCTLS_UPDOWN32", IDC_MINUTE_SPIN, u"Minute", u"Minute", 75, 43, 10, 14, 0x50000277},
    {"BUTTON", IDC_EVERY_DAY, u"Tous les jours", u"Every day", 0, 60, 64, 10, 0x50010003},
    {"STATIC", 0xFFFF, u"#111", u"#111", 40, 5, 80, 18, 0x5000000E},
    {"STATIC", 0xFFFF, u"#107", u"#107", 1, 25, 15, 13, 0x5000000E},
    {"STATIC", 0xFFFF, u"Heure", u"Hour", 62, 33, 24, 8, 0x50020000},
    {"STATIC", 0xFFFF, u"Minute", u"Minute", 111, 33, 26, 8, 0x50020000},
    {"BUTTON", IDC_SKIP_WEEKEND, u"Pas le Week-End", u"Not weekends", 67, 60, 72, 10, 0x50010003},
    {"BUTTON", IDC_PLAY_SOUND, u"Jouer un son", u"Play a sound", 0, 70, 57, 10, 0x50010003},
};

void expectSettingsDialog(HMODULE module, bool isFrench) {
    Bytes bytes = resource(module, IDD_SETTINGS, RT_DIALOG);
    ASSERT_NE(bytes.data, nullptr);
    // The header is read by a cast just below, so the resource must be at least that large first.
    // These ASSERTs return from this helper only; the calling test goes on to the other language.
    ASSERT_GE(bytes.size, sizeof(DLGTEMPLATE));
    const auto* header = reinterpret_cast<const DLGTEMPLATE*>(bytes.data);
    EXPECT_EQ(header->style, 0x90000040u);
    EXPECT_EQ(header->dwExtendedStyle, 0u);
    EXPECT_EQ(header->cdit, 18);
    EXPECT_EQ(header->x, 0);
    EXPECT_EQ(header->y, 0);
    EXPECT_EQ(header->cx, 140);
    EXPECT_EQ(header->cy, 125);

    // The walk starts again from the first byte, since the strings and controls after the header
    // vary in length and can't be reached through a struct. The two dwords, the count and the four
    // words skipped here are the same 18 bytes just checked above.
    Cursor in(bytes);
    in.dword();
    in.dword();
    WORD count = in.word();
    for (int i = 0; i < 4; ++i) {
        in.word();
    }
    EXPECT_EQ(in.nameOrOrdinal(), u""); // no menu
    EXPECT_EQ(in.nameOrOrdinal(), u""); // the default dialog class
    EXPECT_EQ(in.text(), u"");          // no title
    EXPECT_EQ(in.word(), 8);            // DS_SETFONT: point size and face
    EXPECT_EQ(in.text(), u"MS Sans Serif");

    // This has to be fatal: the loop indexes the table with the template's count, and a larger
    // count would run past the table's end.
    ASSERT_EQ(count, std::size(settingsItems));
    for (size_t i = 0; i < count; ++i) {
        const Item& want = settingsItems[i];
        SCOPED_TRACE("control " + std::to_string(i));
        // Each control starts on a four-byte boundary measured from the start of the template. The
        // 18-byte header, three empty strings, the point size and the 14 words of the face name
        // end at 54, so the first control is at 56.
        in.alignDword();
        EXPECT_EQ(in.dword(), want.style);
        EXPECT_EQ(in.dword(), 0u); // no extended style
        EXPECT_EQ(in.shortWord(), want.x);
        EXPECT_EQ(in.shortWord(), want.y);
        EXPECT_EQ(in.shortWord(), want.cx);
        EXPECT_EQ(in.shortWord(), want.cy);
        EXPECT_EQ(in.word(), want.id);
        EXPECT_EQ(className(in.nameOrOrdinal()), want.className);
        EXPECT_EQ(show(in.nameOrOrdinal()), show(isFrench ? want.french : want.english));
        // The size of the control's creation data. Nothing is skipped after it, so the walk relies
        // on it being zero; any other value would put the following controls out of step as well.
        WORD extra = in.word();
        EXPECT_EQ(extra, 0);
    }
    // Together these show that the template holds nothing after its last control except alignment
    // padding.
    in.alignDword();
    EXPECT_TRUE(in.atEnd());
}

TEST_F(Modules, SettingsDialogTemplate) {
    {
        // The trace label lasts until the end of its block, so failures in the second call are not
        // marked with the first language.
        SCOPED_TRACE("french");
        expectSettingsDialog(french, true);
    }
    {
        SCOPED_TRACE("english");
        expectSettingsDialog(english, false);
    }
}

// ---- Menus and menu bars ----------------------------------------------------------------------

std::vector<WORD> words(Bytes bytes) {
    // Takes the whole resource, so data that is too long fails the comparison just as wrong values
    // do. An odd length also fails, inside word(), and the loop still ends.
    std::vector<WORD> out;
    Cursor in(bytes);
    while (!in.atEnd()) {
        out.push_back(in.word());
    }
    return out;
}

TEST_F(Modules, MenuBarData) {
    const std::vector<WORD> loadingBar = {0, 1, 0xFFFE, 1, 4, 0x10, 102, 0, 0xFFFF};
    const std::vector<WORD> settingsBar = {105,    2,      0xFFFE, 40001, 4,    0x10,  40003, 0,
                                           0xFFFF, 0xFFFE, 40004,  4,     0x18, 40006, 0,     1};
    // The bars hold numbers and no text, so both languages must carry identical data.
    for (HMODULE module : {french, english}) {
        EXPECT_EQ(words(resource(module, IDR_LOADING_BAR, RT_RCDATA)), loadingBar);
        EXPECT_EQ(words(resource(module, IDR_SETTINGS_BAR, RT_RCDATA)), settingsBar);
    }
}

// The menu flattened: "text=command" for items, "text{" ... "}" for a pop-up and its items.
std::vector<std::string> menuEntries(Bytes bytes) {
    const WORD popup = 0x0010;
    const WORD end = 0x0080;
    Cursor in(bytes);
    EXPECT_EQ(in.word(), 0); // version
    EXPECT_EQ(in.word(), 0); // header size
    std::vector<std::string> out;
    // A stack with one flag for each open pop-up, telling whether that pop-up was the last entry
    // of the menu around it. The flag is read when the pop-up starts but needed only when it
    // closes.
    std::vector<bool> lastAtLevel;
    int level = 1;
    // The level is the number of menus still open, starting with the top one. It reaches zero when
    // the last entry of the top level is done; atEnd() stops the walk if the end flag is missing.
    while (level > 0 && !in.atEnd()) {
        WORD flags = in.word();
        if (flags & popup) {
            // A pop-up has no command word: its text follows the flags directly. Reading a command
            // here would swallow the first character.
            out.push_back(show(in.text()) + "{");
            lastAtLevel.push_back(flags & end);
            ++level;
            continue;
        }
        WORD command = in.word();
        out.push_back(show(in.text()) + "=" + std::to_string(command));
        // An item flagged as the end closes its level, and every enclosing pop-up that was last.
        if (flags & end) {
            --level;
            // Traced on the settings menu: "Menu" is the last top-level entry, so true is pushed
            // and the level becomes 2. "Quitter" has the end flag, so the level drops to 1, "}" is
            // written, true is popped and the level drops to 0, which ends the walk. Had "Menu"
            // not been last, the break would leave the level at 1 and the next top-level entry
            // would be read.
            while (level > 1 || (level == 1 && !lastAtLevel.empty())) {
                out.push_back("}");
                bool wasLast = lastAtLevel.back();
                lastAtLevel.pop_back();
                if (!wasLast) {
                    break;
                }
                --level;
            }
        }
    }
    return out;
}

TEST_F(Modules, SettingsMenu) {
    // The commands must be the same in both languages and only the labels may differ.
    EXPECT_EQ(menuEntries(resource(french, IDR_SETTINGS_BAR, RT_MENU)),
              (std::vector<std::string>{"Des/Activer=40001", "Menu{", "A Propos=40008",
                                        "Format 24/12=40012", "Quitter=40009", "}"}));
    EXPECT_EQ(menuEntries(resource(english, IDR_SETTINGS_BAR, RT_MENU)),
              (std::vector<std::string>{"On/Off=40001", "Menu{", "About=40008",
                                        "Format 24/12=40012", "Quit=40009", "}"}));
}

// ---- Pictures -------------------------------------------------------------------------------

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    WORD bits = 0;
    std::vector<DWORD> palette;          // 0x00RRGGBB
    std::vector<std::vector<BYTE>> rows; // palette indexes, top row first
};

// A device-independent bitmap as compiled (no file header): header, palette, bottom-up rows.
Picture readDib(Bytes bytes, bool icon = false) {
    // Reads the data strictly in order, so the fields that are not checked still have to be read
    // to stay in step. It handles pixels of 1, 4 or 8 bits with a palette, which covers the
    // pictures and icons tested here.
    Picture out;
    Cursor in(bytes);
    EXPECT_EQ(in.dword(), 40u);
    out.width = static_cast<int32_t>(in.dword());
    // An icon's header gives twice the picture's height, because the transparency mask is stored
    // after the colour rows. For a 32-pixel icon it says 64, and the mask rows are left unread.
    out.height = static_cast<int32_t>(in.dword()) / (icon ? 2 : 1);
    EXPECT_EQ(in.word(), 1); // planes
    out.bits = in.word();
    EXPECT_EQ(in.dword(), 0u); // uncompressed
    in.dword();
    in.dword();
    in.dword();
    DWORD used = in.dword();
    in.dword();
    // Zero stands for a full palette: 2 colours at 1 bit, 16 at 4 bits, 256 at 8 bits.
    size_t colours = used ? used : (size_t{1} << out.bits);
    for (size_t i = 0; i < colours; ++i) {
        // The bytes are stored blue, green, red and one unused, so a low-byte-first read gives red
        // in the high position. The mask drops the unused byte, letting colours be compared as
        // plain 24-bit numbers.
        out.palette.push_back(in.dword() & 0xFFFFFF);
    }
    // Rows are padded to a multiple of 4 bytes. At 176 pixels of 1 bit that is (176 + 31) / 32 = 6
    // units, or 24 bytes; at 30 pixels of 8 bits, 30 bytes are padded to 32. The even result is
    // what allows reading a row as whole words below.
    size_t stride = ((out.width * out.bits + 31) / 32) * 4;
    std::vector<std::vector<BYTE>> bottomUp;
    for (int32_t y = 0; y < out.height; ++y) {
        std::vector<BYTE> raw;
        for (size_t i = 0; i < stride / 2; ++i) {
            WORD w = in.word();
            raw.push_back(static_cast<BYTE>(w & 0xFF));
            raw.push_back(static_cast<BYTE>(w >> 8));
        }
        std::vector<BYTE> row;
        for (int32_t x = 0; x < out.width; ++x) {
            // The leftmost pixel sits in the highest bits of its byte. At 4 bits, pixel 0 is
            // shifted right by 4 and pixel 1 by 0, and both are masked with 15. This works because
            // pixels of these depths do not straddle two bytes.
            size_t bit = static_cast<size_t>(x) * out.bits;
            row.push_back(static_cast<BYTE>((raw[bit / 8] >> (8 - out.bits - bit % 8)) &
                                            ((1 << out.bits) - 1)));
        }
        bottomUp.push_back(row);
    }
    // The file stores the bottom row first, so the rows are reversed here and y = 0 means the top
    // in the checks.
    out.rows.assign(bottomUp.rbegin(), bottomUp.rend());
    return out;
}

DWORD colourAt(const Picture& p, int x, int y) {
    // The checked at() calls turn a coordinate or palette index out of range into an exception,
    // which fails the test, instead of a read outside the vectors.
    return p.palette.at(p.rows.at(y).at(x));
}

bool reddish(DWORD rgb) {
    // A range instead of one exact value, because the same test serves pictures of 4 and 8 bits
    // with palettes of their own. 0xC01010 passes: 192 > 150, and 16 < 80 twice.
    return (rgb >> 16) > 150 && ((rgb >> 8) & 0xFF) < 80 && (rgb & 0xFF) < 80;
}
bool whitish(DWORD rgb) {
    return (rgb >> 16) > 220 && ((rgb >> 8) & 0xFF) > 220 && (rgb & 0xFF) > 220;
}

// A power symbol on red: red left of the centre and just under it, then the ring's white below.
void expectPowerSymbol(const Picture& p) {
    // The sample points scale with the picture: in the 30-pixel bitmap the point under the centre
    // is (15, 17), in the 16-pixel icon (8, 10).
    int x = p.width / 2;
    int y = p.height / 2 + 2;
    EXPECT_TRUE(reddish(colourAt(p, 1, p.height / 2)));
    EXPECT_TRUE(reddish(colourAt(p, x, y)));
    bool ring = false;
    // The height of the ring is not fixed, as it varies with the picture's size. One white pixel
    // somewhere below the red centre is enough.
    for (int below = y; below < p.height; ++below) {
        ring = ring || whitish(colourAt(p, x, below));
    }
    EXPECT_TRUE(ring);
    EXPECT_TRUE(whitish(colourAt(p, x, p.height / 4))); // the bar through the ring's gap
}

TEST_F(Modules, PicturesHaveTheirSizesDepthsAndContent) {
    for (HMODULE module : {french, english}) {
        Picture rule = readDib(resource(module, IDB_RULE, RT_BITMAP));
        EXPECT_EQ(rule.width, 176);
        EXPECT_EQ(rule.height, 3);
        EXPECT_EQ(rule.bits, 1);
        for (int x = 0; x < 176; ++x) {
            // ASSERT stops at the first wrong pixel; a damaged picture would otherwise report up
            // to 528 failures.
            ASSERT_EQ(colourAt(rule, x, 0), 0xFFFFFFu) << x;
            ASSERT_EQ(colourAt(rule, x, 1), 0x000000u) << x;
            ASSERT_EQ(colourAt(rule, x, 2), 0xFFFFFFu) << x;
        }

        Picture power = readDib(resource(module, IDB_POWER, RT_BITMAP));
        EXPECT_EQ(power.width, 30);
        EXPECT_EQ(power.height, 30);
        EXPECT_EQ(power.bits, 8);
        EXPECT_EQ(colourAt(power, 0, 0), 0xFFFFFFu); // outside the rounded corner
        expectPowerSymbol(power);

        Picture banner = readDib(resource(module, IDB_BANNER, RT_BITMAP));
        EXPECT_EQ(banner.width, 120);
        EXPECT_EQ(banner.height, 30);
        EXPECT_EQ(banner.bits, 8);
        int ink = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 120; ++x) {
                DWORD c = colourAt(banner, x, y);
                // The palette entry has no bits above 24, so the shift leaves red alone and the
                // comparison is between red and blue.
                EXPECT_EQ(c >> 16, c & 0xFF) << "grey only, at " << x << "," << y;
                // The comparison adds 1 for a pure black pixel and 0 otherwise. Out of 3600 pixels
                // more than 150 must be black, so a blank banner fails without the test fixing the
                // shape of the letters.
                ink += c == 0;
            }
        }
        EXPECT_GT(ink, 150); // black lettering
        EXPECT_EQ(colourAt(banner, 0, 0), 0xFFFFFFu);
        EXPECT_EQ(colourAt(banner, 119, 29), 0xFFFFFFu);
    }
}

TEST_F(Modules, ProgramIconGroup) {
    Cursor group(resource(french, IDI_APP, RT_GROUP_ICON));
    EXPECT_EQ(group.word(), 0);
    EXPECT_EQ(group.word(), 1); // icons
    ASSERT_EQ(group.word(), 2);
    struct Want {
        int size, bits;
    } wants[] = {{32, 4}, {16, 8}};
    // The entries are expected in this order, 14 bytes each. They don't hold the pictures but name
    // them by id.
    for (const Want& want : wants) {
        // Width and height are one byte each and are read here as a single word, width in the low
        // byte: 0x2020 for 32 by 32.
        WORD widthHeight = group.word();
        EXPECT_EQ(widthHeight & 0xFF, want.size);
        EXPECT_EQ(widthHeight >> 8, want.size);
        group.word();               // colour count, reserved
        EXPECT_EQ(group.word(), 1); // planes
        EXPECT_EQ(group.word(), want.bits);
        DWORD bytes = group.dword();
        WORD iconId = group.word();
        // The group's entry and the icon it names are separate resources, so the size in bytes,
        // the dimensions and the depth are compared between the two.
        Bytes image = resource(french, iconId, RT_ICON);
        EXPECT_EQ(image.size, bytes);
        Picture icon = readDib(image, true);
        EXPECT_EQ(icon.width, want.size);
        EXPECT_EQ(icon.height, want.size);
        EXPECT_EQ(icon.bits, want.bits);
        expectPowerSymbol(icon);
    }
    // The satellite carries no icon: the program file's icon is the program's own.
    SetLastError(0);
    EXPECT_EQ(FindResourceW(english, MAKEINTRESOURCEW(IDI_APP), RT_GROUP_ICON), nullptr);
    // The error is about the type, not the name, which shows that the satellite holds no icon
    // group whatever its id.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

// ---- Modules and lookups ----------------------------------------------------------------------

TEST_F(Modules, FindResourceByOrdinalAndByName) {
    // A name of "#" and digits stands for the ordinal, so "#101" finds the same kind of entry as
    // an integer id. The next line checks that a null module means the program itself.
    EXPECT_NE(FindResourceW(english, u"#101", RT_DIALOG), nullptr);
    EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), RT_DIALOG), nullptr);

    // The error tells how far a lookup got: a type the module does not hold gives the type error,
    // and a name that is missing within a known type gives the name error. The first two rows use
    // a type that exists, the last two types that don't.
    struct Case {
        HMODULE module;
        LPCWSTR name;
        LPCWSTR type;
        DWORD error;
    } misses[] = {
        {french, MAKEINTRESOURCEW(999), RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
        {french, u"SETTINGS", RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
        {english, MAKEINTRESOURCEW(IDD_SETTINGS), MAKEINTRESOURCEW(23),
         ERROR_RESOURCE_TYPE_NOT_FOUND},
        {english, MAKEINTRESOURCEW(IDD_SETTINGS), u"WAVE", ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& c : misses) {
        SetLastError(0);
        EXPECT_EQ(FindResourceW(c.module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(Modules, LibrariesAreFoundCountedAndFreed) {
    // The platform's file names ignore case and default to ".dll"; a loaded module is shared.
    HMODULE again = LoadLibraryW(u"ENGLISH.DLL");
    // With the load in SetUp this makes three references to one module, so the two FreeLibrary
    // calls below leave one.
    HMODULE bare = LoadLibraryW(u"english");
    EXPECT_EQ(again, english);
    EXPECT_EQ(bare, english);
    // Taken before the two frees and read again after them, so a module unloaded too early would
    // be noticed through this pointer.
    Bytes dialog = resource(english, IDD_SETTINGS, RT_DIALOG);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(bare));
    // Still loaded once: its data stays readable.
    EXPECT_EQ(reinterpret_cast<const DLGTEMPLATE*>(dialog.data)->cdit, 18);
    EXPECT_EQ(loadString(english, IDS_ABOUT_CAPTION), u"About");

    // Kept from while the module was loaded, so the calls below can try it with the freed handle,
    // with an address that is no module and with another module.
    HRSRC found = FindResourceW(english, MAKEINTRESOURCEW(IDD_SETTINGS), RT_DIALOG);
    EXPECT_TRUE(FreeLibrary(english));
    HMODULE freed = english;
    // The last reference is gone, so the member is cleared; otherwise TearDown would free the
    // module a second time.
    english = nullptr;
    // A freed handle, or one that never was a module, fails without harm.
    int notAModule = 0;
    // The second value is the address of a real variable, so it points at readable memory and
    // still has to be refused as a handle.
    for (HMODULE bad : {freed, reinterpret_cast<HMODULE>(&notAModule)}) {
        WCHAR buffer[4] = {u'#'};
        SetLastError(0);
        EXPECT_EQ(LoadStringW(bad, IDS_TITLE, buffer, 4), 0);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(FindResourceW(bad, MAKEINTRESOURCEW(IDD_SETTINGS), RT_DIALOG), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(LoadResource(bad, found), nullptr);
        EXPECT_EQ(SizeofResource(bad, found), 0u);
        EXPECT_FALSE(FreeLibrary(bad));
    }
    // An HRSRC is only good with its own module.
    EXPECT_EQ(LoadResource(french, found), nullptr);
    EXPECT_EQ(LoadResource(french, reinterpret_cast<HRSRC>(&notAModule)), nullptr);
}

TEST_F(Modules, AbsentLibraryIsNotFound) {
    // The fixture has already loaded english.dll at this point, yet the bare name must fail: a
    // loaded module is not handed out when its file can't be found in the current folder.
    host::setModuleFolder("/nonexistent-module-folder");
    // The names cover a bare one, one that exists nowhere, an empty one, one that climbs out of
    // the module folder and a device path where no file was put.
    for (LPCWSTR name : {u"english.dll", u"missing.dll", u"", u"../device/english.dll",
                         u"\\Windows\\english.dll"}) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(name), nullptr) << show(name);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << show(name);
    }
    // The checks above are non-fatal, so this line is reached even when some of them fail and
    // later lookups find the build's folder again.
    host::setModuleFolder(deviceFolder);
}

TEST_F(Modules, LibraryOnTheDeviceByPath) {
    device.makeFolder("\\Windows");
    std::ifstream in(std::string(deviceFolder) + "/english.dll", std::ios::binary);
    // istreambuf_iterator copies the bytes as they are. Formatted input would skip bytes that look
    // like white space and damage the module.
    device.writeFile("\\Windows\\english.dll", std::string(std::istreambuf_iterator<char>(in), {}));
    HMODULE byPath = LoadLibraryW(u"\\Windows\\english.dll");
    ASSERT_NE(byPath, nullptr);
    EXPECT_EQ(loadString(byPath, IDS_LOADING), u"Loading NoxaVELT");
    EXPECT_TRUE(FreeLibrary(byPath));

    // A file of that name that is no module is refused.
    device.writeFile("\\Windows\\broken.dll", "not a module");
    // The file exists but can't be read as a module, so the error must be the one for a bad format
    // and not the one for an absent file.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"\\Windows\\broken.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

// The module read is the file resolved: while another process swaps the file for a symlink to a
// module outside the device, each load reads the device's own file or refuses the name, and
// never reads the outside one (it is no module, so a read of it would be ERROR_BAD_EXE_FORMAT).
TEST_F(Modules, ALibrarySwappedForASymlinkIsNeverReadOutsideTheDevice) {
    device.makeFolder("\\Windows");
    std::ifstream in(std::string(deviceFolder) + "/english.dll", std::ios::binary);
    device.writeFile("\\Windows\\inside.dll", std::string(std::istreambuf_iterator<char>(in), {}));
    std::string outside = device.root() + "/outside.dll";
    std::ofstream(outside, std::ios::binary) << "not a module, and not the device's";
    std::string inside = device.hostPath("\\Windows\\inside.dll");
    std::string swapped = device.hostPath("\\Windows\\swap.dll");
    // The name starts out as a symlink, so it exists before the first load. The swapper relies on
    // this too: renaming one hard link over another to the same file does nothing and would leave
    // the ".file" name behind, making its next link() fail.
    ASSERT_EQ(::symlink(outside.c_str(), swapped.c_str()), 0);

    pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        // The replacements are made under names of their own and then renamed over the target. A
        // rename replaces the old entry in one step, so the loader finds either the file or the
        // symlink, never a gap between them.
        std::string file = swapped + ".file", symlink = swapped + ".link";
        while (true) {
            bool good = ::link(inside.c_str(), file.c_str()) == 0 &&
                        ::rename(file.c_str(), swapped.c_str()) == 0 &&
                        ::symlink(outside.c_str(), symlink.c_str()) == 0 &&
                        ::rename(symlink.c_str(), swapped.c_str()) == 0;
            // If a step fails, the child leaves at once through _exit, which skips the exit
            // handlers and buffered output inherited from the test process. The parent notices the
            // early end with its waitpid below.
            if (!good) {
                ::_exit(1);
            }
        }
    }
    int loaded = 0, refused = 0, outsideReads = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Runs at least 2000 rounds, then goes on until both outcomes have been seen. The cap of 20000
    // rounds and the five seconds end the loop on a machine where one of them does not turn up.
    for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < deadline &&
                    (i < 2000 || !loaded || !refused);
         ++i) {
        SetLastError(0);
        HMODULE module = LoadLibraryW(u"\\Windows\\swap.dll");
        if (module) {
            ++loaded;
            EXPECT_EQ(loadString(module, IDS_LOADING), u"Loading NoxaVELT");
            // Freed in each round, since a module that stays loaded would be shared with the next
            // load and the file would not be read again.
            FreeLibrary(module);
        } else if (GetLastError() == ERROR_BAD_EXE_FORMAT) {
            ++outsideReads;
        } else {
            EXPECT_EQ(GetLastError(), DWORD{ERROR_MOD_NOT_FOUND});
            ++refused;
        }
    }
    int status = 0;
    // With WNOHANG, zero means the child is still running. It has to be asked before the kill
    // below, after which an early exit could no longer be told from the signal.
    EXPECT_EQ(::waitpid(swapper, &status, WNOHANG), 0) << "the swapper ended early";
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, &status, 0);
    EXPECT_EQ(outsideReads, 0) << loaded << " loads, " << refused << " names refused";
    // Without both outcomes the swap did not happen during the loop, and finding no outside reads
    // would prove nothing.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

// ---- Malformed satellite files --------------------------------------------------------------

const char* const englishDll = NOXAVELT_BINARY_DIR "/device/english.dll";
const char* const englishRes = NOXAVELT_BINARY_DIR "/interface/resources/noxavelt_en.res";

// Declared ahead because the satellite tests need it before its definition among the resource file
// tests.
std::string fileBytes(const char* path);

// Loads `bytes` as a module file on the device; NULL and the error when it is refused.
HMODULE loadModuleFile(const Device& device, const std::string& bytes, DWORD& error) {
    // The same file name is overwritten on each call, so a module returned here should be freed
    // before the next one is written. The error is worth reading only when the result is null.
    device.makeFolder("\\Windows");
    device.writeFile("\\Windows\\damaged.dll", bytes);
    SetLastError(0);
    HMODULE module = LoadLibraryW(u"\\Windows\\damaged.dll");
    error = GetLastError();
    return module;
}

TEST_F(Modules, TruncatedSatelliteIsRefused) {
    std::string whole = fileBytes(englishDll);
    ASSERT_GT(whole.size(), 4096u);
    // Besides the ends of the file, the short cuts include 52 and 64, the sizes of the ELF32 and
    // ELF64 headers, so both widths are cut right after the header. The size check above
    // guarantees that the listed lengths are real truncations.
    std::vector<size_t> cuts{0, 1, 4, 16, 52, 63, 64, 65, 200, whole.size() / 2, whole.size() - 1};
    // An odd step makes the cuts fall on different alignments: 997, 1994, 2991 and 3988 leave 1,
    // 2, 3 and 0 when divided by four.
    for (size_t cut = 997; cut < whole.size(); cut += 997) {
        cuts.push_back(cut);
    }
    for (size_t cut : cuts) {
        DWORD error = 0;
        EXPECT_EQ(loadModuleFile(device, whole.substr(0, cut), error), nullptr) << "cut at " << cut;
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << "cut at " << cut;
    }
    // The complete file goes through the same helper as a control: it shows that the refusals
    // above come from the cuts and not from the way the file is put on the device.
    DWORD error = 0;
    HMODULE module = loadModuleFile(device, whole, error);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(loadString(module, IDS_INACTIVE), u"Disarmed");
    EXPECT_TRUE(FreeLibrary(module));
}

// Where, in a well-formed module file of this build's width (ELF64 or ELF32), an exported symbol's
// bytes lie and where its symbol-table entry records its size.
constexpr bool kWide = sizeof(void*) == 8;
using Ehdr = std::conditional_t<kWide, Elf64_Ehdr, Elf32_Ehdr>;
using Shdr = std::conditional_t<kWide, Elf64_Shdr, Elf32_Shdr>;
using Sym = std::conditional_t<kWide, Elf64_Sym, Elf32_Sym>;

struct SymbolPlace {
    // Offsets from the start of the file, so a test can patch a copy of it in place.
    size_t bytes = 0, sizeField = 0;
};

SymbolPlace exported(const std::string& file, const char* wanted) {
    // Copying the bytes out avoids casting into the string, whose data need not be aligned for
    // these structures. There is no bounds check: the function is meant for the intact file from
    // the build.
    auto at = [&](size_t offset, auto& out) { std::memcpy(&out, file.data() + offset, sizeof out); };
    Ehdr header;
    at(0, header);
    std::vector<Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i) {
        at(header.e_shoff + i * sizeof(Shdr), sections[i]);
    }
    for (const Shdr& table : sections) {
        if (table.sh_type != SHT_DYNSYM) {
            continue;
        }
        for (size_t i = 0; i < table.sh_size / sizeof(Sym); ++i) {
            size_t entry = table.sh_offset + i * sizeof(Sym);
            Sym symbol;
            at(entry, symbol);
            // The symbol holds an offset into a table of names, and sh_link gives the section
            // where that table lies. The comparison relies on the names ending with NUL.
            if (std::strcmp(file.data() + sections[table.sh_link].sh_offset + symbol.st_name, wanted) == 0) {
                const Shdr& home = sections[symbol.st_shndx];
                // Turns the symbol's address into a place in the file through its section. For a
                // section at address 0x3000 and file offset 0x2000, a symbol at 0x3010 lies at
                // 0x2010.
                return {static_cast<size_t>(home.sh_offset + (symbol.st_value - home.sh_addr)),
                        entry + offsetof(Sym, st_size)};
            }
        }
    }
    ADD_FAILURE() << wanted << " not exported";
    return {};
}

TEST_F(Modules, SatelliteWhoseDeclaredSizeIsNotItsDataIsRefused) {
    std::string whole = fileBytes(englishDll);
    // The size and the symbol's size field are an unsigned long: 8 bytes on 64 bits, 4 on 32.
    const unsigned long real = fileBytes(englishRes).size();
    SymbolPlace size = exported(whole, "pocketpc_resources_size");
    SymbolPlace data = exported(whole, "pocketpc_resources");
    unsigned long declared = 0, dataSize = 0;
    std::memcpy(&declared, whole.data() + size.bytes, sizeof declared);
    std::memcpy(&dataSize, whole.data() + data.sizeField, sizeof dataSize);
    // Reading the expected size from both places proves that the offsets are right before anything
    // is patched there. A wrong offset would damage some other part of the file and the refusals
    // would mean little.
    ASSERT_EQ(declared, real);
    ASSERT_EQ(dataSize, real);
    struct Case {
        size_t field;
        unsigned long value;
    } cases[] = {
        {size.bytes, real - 4},         {size.bytes, real + 4},   {size.bytes, 0},
        {size.bytes, ~0ul},             {data.sizeField, real + 4}, {data.sizeField, real - 4},
        {data.sizeField, whole.size()}, {data.sizeField, ~0ul},   {size.sizeField, sizeof real / 2},
    };
    // Each case starts from a fresh copy with one field changed, so the other size still tells the
    // truth and the refusal must come from comparing them.
    for (const auto& c : cases) {
        std::string patched = whole;
        std::memcpy(patched.data() + c.field, &c.value, sizeof c.value);
        DWORD error = 0;
        EXPECT_EQ(loadModuleFile(device, patched, error), nullptr) << c.field << " = " << c.value;
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << c.field << " = " << c.value;
    }
}

// ---- Malformed resource files ---------------------------------------------------------------

std::string fileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where a resource file may end: after an entry's data, with or without its alignment padding.
std::vector<std::pair<size_t, size_t>> entryEnds(const std::string& bytes) {
    // Copies the value out because an offset in the string need not suit a direct read of a DWORD.
    auto dword = [&](size_t at) {
        DWORD v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    // The first pair stands for an empty file, which the truncation test expects to open as a
    // module without resources.
    std::vector<std::pair<size_t, size_t>> out{{0, 0}};
    for (size_t at = 0; at + 8 <= bytes.size();) {
        // An entry starts with its data size and then its header size, and the next one begins on
        // a four-byte boundary. With a 32-byte header at offset 32 and 5 bytes of data, the entry
        // ends at 69 and the next starts at 72, so a file cut at 69 to 72 counts as whole.
        size_t end = at + dword(at + 4) + dword(at);
        at = (end + 3) & ~size_t{3};
        out.emplace_back(end, at);
    }
    return out;
}

// Exercises a module that may hold only the first part of the resources. The string results are
// ignored, since a block may have been cut away, but a dialog that is found must also load.
void readEverything(HMODULE module) {
    WCHAR buffer[64];
    for (UINT id : {IDS_OK, IDS_TITLE, IDS_LOADING, IDS_TOGGLE, IDS_MENU, IDS_ABOUT_TEXT,
                    IDS_ABOUT_CAPTION, IDS_ACTIVE, IDS_INACTIVE}) {
        LoadStringW(module, id, buffer, 64);
    }
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDD_SETTINGS), RT_DIALOG)) {
        EXPECT_NE(LoadResource(module, found), nullptr);
    }
}

TEST(ResourceFile, EveryTruncationIsRefusedOrReadSafely) {
    Device device;
    std::string bytes = fileBytes(frenchRes);
    ASSERT_GT(bytes.size(), 64u);
    auto ends = entryEnds(bytes);
    // Checks the walk itself: if it did not finish exactly at the end of the file, the expected
    // result for each cut would be wrong.
    ASSERT_EQ(ends.back().second, bytes.size());
    for (size_t size = 0; size <= bytes.size(); ++size) {
        HMODULE module = host::openResourceImage(bytes.data(), size);
        // A cut is acceptable when it falls on the end of an entry or within the padding after it.
        // All other lengths leave part of an entry and must be refused.
        bool wholeEntries = std::any_of(ends.begin(), ends.end(), [&](auto end) {
            return end.first <= size && size <= end.second;
        });
        ASSERT_EQ(module != nullptr, wholeEntries) << "cut at " << size;
        if (module) {
            readEverything(module);
            EXPECT_TRUE(FreeLibrary(module));
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
        }
    }
    HMODULE whole = host::openResourceImage(bytes.data(), bytes.size());
    EXPECT_EQ(loadString(whole, IDS_INACTIVE), u"Désactivé");
    FreeLibrary(whole);
}

// One resource entry: sizes, type and name ("#n": ordinal n), then the fixed fields and data.
std::string entry(const std::u16string& type, const std::u16string& name, const std::string& data) {
    // With two ordinals the header comes to 32 bytes: 8 for the sizes, 4 each for type and name,
    // 16 for the fixed fields. The damaged cases are built around that number.
    std::string out;
    auto put16 = [&](WORD v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    };
    auto put32 = [&](DWORD v) {
        put16(static_cast<WORD>(v));
        put16(static_cast<WORD>(v >> 16));
    };
    auto putId = [&](const std::u16string& id) {
        if (!id.empty() && id[0] == u'#') {
            put16(0xFFFF);
            put16(static_cast<WORD>(std::stoi(host::narrow(id.c_str() + 1))));
        } else {
            for (char16_t c : id) {
                put16(c);
            }
            put16(0);
        }
        while (out.size() % 4) {
            out += '\0';
        }
    };
    // The size excludes the padding added at the end, so a lookup reports the length of the data
    // as given.
    put32(static_cast<DWORD>(data.size()));
    put32(0); // header size, below
    putId(type);
    putId(name);
    put32(0);      // data version
    put16(0x1030); // memory flags
    put16(0x0409); // language
    put32(0);      // version
    put32(0);      // characteristics
    DWORD headerSize = static_cast<DWORD>(out.size());
    // The header's length is known only once both names and the fixed fields are written, so the
    // zero put at offset 4 is replaced now, before the data is appended.
    std::memcpy(out.data() + 4, &headerSize, 4);
    out += data;
    while (out.size() % 4) {
        out += '\0';
    }
    return out;
}

// The entry with its size fields replaced.
std::string withSizes(std::string bytes, DWORD dataSize, DWORD headerSize) {
    // Only the two numbers change and the bytes behind them stay, so the entry no longer matches
    // its own sizes. The parameter is a copy, leaving the caller's entry intact.
    std::memcpy(bytes.data(), &dataSize, 4);
    std::memcpy(bytes.data() + 4, &headerSize, 4);
    return bytes;
}

// An empty 32-byte entry that opens each resource file built in these tests. The entries under
// test come after it.
const std::string marker = entry(u"#0", u"#0", "");

TEST(ResourceFile, NamedResourcesAndCorruptHeaders) {
    Device device;
    // A well-formed file with a named type and name (compilers store them upper-case).
    std::string named = marker + entry(u"WAVE", u"STOP", "RIFF");
    HMODULE module = host::openResourceImage(named.data(), named.size());
    ASSERT_NE(module, nullptr);
    // The lookup is written in another case than the stored names, to check that names are
    // compared without regard to case.
    HRSRC found = FindResourceW(module, u"stop", u"Wave");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SizeofResource(module, found), 4u);
    EXPECT_EQ(std::memcmp(LockResource(LoadResource(module, found)), "RIFF", 4), 0);
    EXPECT_TRUE(FreeLibrary(module));

    // Each row breaks one thing. With ordinals a correct header is 32 bytes, so 28 cuts into the
    // fixed fields and 8 leaves room for the sizes alone. The 12-letter name ends at offset 38, so
    // a header of 32 ends inside it, and one of 40 holds the name but not the 16 bytes of fixed
    // fields after it.
    struct Case {
        const char* what;
        std::string bytes;
    } corrupt[] = {
        {"data beyond the end", marker + withSizes(entry(u"#10", u"#1", "abcd"), 400, 32)},
        {"header beyond the end", marker + withSizes(entry(u"#10", u"#1", ""), 0, 4000)},
        {"header too small", marker + withSizes(entry(u"#10", u"#1", ""), 0, 8)},
        {"header without room for its fields", marker + withSizes(entry(u"#10", u"#1", ""), 0, 28)},
        {"name running past the header",
         marker + withSizes(entry(u"#10", u"ABCDEFGHIJKL", ""), 0, 32)},
        {"fixed fields past the header",
         marker + withSizes(entry(u"#10", u"ABCDEFGHIJKL", ""), 0, 40)},
        {"a stray byte", marker + "x"},
    };
    for (const auto& c : corrupt) {
        SetLastError(0);
        EXPECT_EQ(host::openResourceImage(c.bytes.data(), c.bytes.size()), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << c.what;
    }
}

TEST(ResourceFile, BrokenStringBlockIsAMissingString) {
    Device device;
    // Block 1 (ids 0-15) claims a 200-character string 0 in 6 bytes of data.
    std::string bytes = marker + entry(u"#6", u"#1",
                                       std::string("\xC8\x00"
                                                   "A\0B\0",
                                                   6));
    HMODULE module = host::openResourceImage(bytes.data(), bytes.size());
    ASSERT_NE(module, nullptr);
    WCHAR buffer[8] = {u'#'};
    EXPECT_EQ(LoadStringW(module, 0, buffer, 8), 0);
    EXPECT_EQ(buffer[0], 0);
    // String 3 can be reached only by stepping over string 0, whose false length leads out of the
    // data, so this must come back empty as well.
    EXPECT_EQ(LoadStringW(module, 3, buffer, 8), 0);
    FreeLibrary(module);
}

// ---- The user-interface language --------------------------------------------------------------

class Environment {
  public:
    // Saves the variables and clears them, so that a test starts from a known state whatever the
    // machine's locale. An optional keeps an unset variable apart from one set to an empty string,
    // and the destructor restores the difference.
    Environment() {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~Environment() {
        for (size_t i = 0; i < std::size(names); ++i) {
            if (saved_[i]) {
                ::setenv(names[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(names[i]);
            }
        }
    }
    // The order matters: saved_ is filled by these positions, and the language test lists its
    // values in the same order.
    static constexpr const char* names[] = {"POCKETPC_UILANG", "LC_ALL", "LC_MESSAGES", "LANG"};

  private:
    std::vector<std::optional<std::string>> saved_;
};

// ---- Damaged dialog templates and bitmaps ----------------------------------------------------

// The program's own resource `id` of `type`, as bytes.
std::string programData(UINT id, LPCWSTR type) {
    // Returns a copy, so the tests can cut and patch it and wrap it in entries of their own.
    Bytes bytes = resource(host::programInstance(), id, type);
    return std::string(reinterpret_cast<const char*>(bytes.data), bytes.size);
}

INT_PTR CALLBACK endAtOnce(HWND dialog, UINT message, WPARAM, LPARAM) {
    // Closes the dialog as soon as it is set up, so the modal calls return without user input. The
    // 7 differs from the -1 of a failed dialog, and so proves that this procedure ran.
    if (message == WM_INITDIALOG) {
        EndDialog(dialog, 7);
        return TRUE;
    }
    return FALSE;
}

TEST(DamagedResources, DialogTemplateCutAnywhereFailsTheDialog) {
    Device device;
    std::string whole = programData(IDD_SETTINGS, RT_DIALOG);
    // The three bitmaps the template's picture controls name by number, so the uncut template
    // finds its pictures in the built module.
    std::string pictures = entry(u"#2", u"#107", programData(IDB_RULE, RT_BITMAP)) +
                           entry(u"#2", u"#108", programData(IDB_POWER, RT_BITMAP)) +
                           entry(u"#2", u"#111", programData(IDB_BANNER, RT_BITMAP));
    // The loop includes the full length as the one case that must succeed. The file around the
    // template is well formed for every cut, so the module opens and the failure has to come from
    // reading the template.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        std::string bytes = marker + entry(u"#5", u"#101", whole.substr(0, cut)) + pictures;
        HMODULE module = host::openResourceImage(bytes.data(), bytes.size());
        ASSERT_NE(module, nullptr);
        INT_PTR expected = cut == whole.size() ? 7 : -1;
        EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, endAtOnce, 0), expected)
            << "cut at " << cut;
        // The template in the module's memory is read within its resource by the indirect call too.
        const void* inMemory = LockResource(
            LoadResource(module, FindResourceW(module, MAKEINTRESOURCEW(IDD_SETTINGS), RT_DIALOG)));
        EXPECT_EQ(DialogBoxIndirectParamW(module, static_cast<LPCDLGTEMPLATEW>(inMemory), nullptr, endAtOnce, 0),
                  expected)
            << "cut at " << cut;
        HWND modeless = CreateDialogParamW(module, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, endAtOnce, 0);
        EXPECT_EQ(modeless != nullptr, cut == whole.size()) << "cut at " << cut;
        // Gets null for the failed cuts. For the full template it removes the window, which has to
        // happen before the check that no windows remain.
        DestroyWindow(modeless);
        EXPECT_TRUE(host::user::windows().empty()) << "cut at " << cut << ": nothing is left behind";
        FreeLibrary(module);
    }
}

TEST(DamagedResources, DialogTemplateFieldsThatLie) {
    Device device;
    std::string whole = programData(IDD_SETTINGS, RT_DIALOG);
    auto patched = [&](size_t at, std::string bytes) {
        std::string out = whole;
        // Overwrites as many bytes as it is given, so the template keeps its length and only the
        // field changes.
        out.replace(at, bytes.size(), bytes);
        return out;
    };
    // Offset 8 is the item count, after two dwords, and 0x13 claims 19 items where there are 18.
    // The title starts at 22: 18 bytes of header, then one empty word each for menu and class. The
    // strings with zero bytes give their length, as a plain literal would end at the first one.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"one item more than it holds", patched(8, std::string("\x13\x00", 2))},
        {"65535 items", patched(8, std::string("\xFF\xFF", 2))},
        // The last item's creation-data size names bytes beyond the template.
        {"creation data past the end", patched(whole.size() - 2, std::string("\x40\x00", 2))},
        // No NUL anywhere after the title starts: every word from there on is a letter.
        {"a text that never ends", whole.substr(0, 22) + std::string(40, 'A')},
    };
    for (const auto& c : cases) {
        std::string bytes = marker + entry(u"#5", u"#101", c.bytes);
        HMODULE module = host::openResourceImage(bytes.data(), bytes.size());
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, endAtOnce, 0), -1) << c.what;
        EXPECT_TRUE(host::user::windows().empty()) << c.what;
        FreeLibrary(module);
    }
    // A missing template fails the same way, with the resource error.
    SetLastError(0);
    EXPECT_EQ(DialogBoxParamW(host::programInstance(), MAKEINTRESOURCEW(999), nullptr, endAtOnce, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

// A bitmap: a 40-byte header (or a 12-byte core header), a colour table, then the rows.
std::string dib(int32_t width, int32_t height, WORD bits, DWORD colours = 0, DWORD compression = 0,
                size_t tableEntries = 2, size_t pixelBytes = 8) {
    // The colour count in the header and the number of entries really stored are separate
    // arguments, so a case can make them disagree. The defaults suit a picture of 2 by 2 at 1 bit:
    // two colours, and two rows of 4 bytes.
    std::string out;
    auto put = [&](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>(value >> (8 * i));
        }
    };
    put(40, 4);
    // The cast keeps the bit pattern of a negative number, so a height of -2 is stored as FE FF FF
    // FF.
    put(static_cast<uint32_t>(width), 4);
    put(static_cast<uint32_t>(height), 4);
    put(1, 2);
    put(bits, 2);
    put(compression, 4);
    put(0, 4); // image size
    put(0, 4); // pixels per metre, across
    put(0, 4); // and down
    put(colours, 4);
    put(0, 4);
    out += std::string(4 * tableEntries, '\x7F');
    out += std::string(pixelBytes, '\x55');
    return out;
}

std::string coreDib(WORD width, WORD height) {
    std::string out("\x0C\x00\x00\x00", 4);
    for (WORD v : {width, height, WORD{1}, WORD{1}}) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    }
    out += std::string("\x00\x00\x00\xFF\xFF\xFF", 6); // black, white: three bytes each
    // A row takes 4 bytes as long as the width is at most 32 pixels, which holds for the 5 used
    // here.
    out += std::string(4 * height, '\xAA');
    return out;
}

TEST(DamagedResources, DamagedBitmapsFailLoadBitmap) {
    Device device;
    // Some rows depend on arithmetic. A 2 by 3 picture needs 12 bytes of rows but gets 8. The
    // count 0x40000001 times 4 wraps to 4 in 32 bits and would look like a tiny table. The most
    // negative height has no positive counterpart in 32 bits. The case with 257 colours stores all
    // of them, so the count itself is the reason for refusal and not a short table.
    struct Case {
        const char* what;
        std::string bytes;
        bool loads;
        int width, height; // the picture static's size when it loads
    } cases[] = {
        {"the program's rule", programData(IDB_RULE, RT_BITMAP), true, 176, 3},
        {"the program's banner", programData(IDB_BANNER, RT_BITMAP), true, 120, 30},
        {"2 x 2, 1 bit", dib(2, 2, 1), true, 2, 2},
        {"2 x 2 top-down", dib(2, -2, 1), true, 2, 2},
        {"a 12-byte core header, 3-byte colours", coreDib(5, 3), true, 5, 3},
        {"a core header cut in its colours", coreDib(5, 3).substr(0, 20), false, 0, 0},
        {"cut in the header", dib(2, 2, 1).substr(0, 30), false, 0, 0},
        {"cut in the colour table", dib(2, 2, 1).substr(0, 44), false, 0, 0},
        {"rows cut short", dib(2, 3, 1), false, 0, 0},
        {"no width", dib(0, 2, 1), false, 0, 0},
        {"the most negative height", dib(2, INT32_MIN, 1), false, 0, 0},
        {"the most negative width", dib(INT32_MIN, 2, 1), false, 0, 0},
        {"a colour count that wraps the table size", dib(2, 2, 8, 0x40000001u), false, 0, 0},
        {"more colours than 8 bits name", dib(2, 2, 8, 257, 0, 257), false, 0, 0},
        {"7 bits per pixel", dib(2, 2, 7), false, 0, 0},
        {"run-length compressed", dib(2, 2, 8, 2, 1), false, 0, 0},
        {"a header size beyond the data", "\xFF\xFF\x00\x00" + dib(2, 2, 1).substr(4), false, 0, 0},
    };
    for (const auto& c : cases) {
        std::string bytes = marker + entry(u"#2", u"#107", c.bytes);
        HMODULE module = host::openResourceImage(bytes.data(), bytes.size());
        ASSERT_NE(module, nullptr);
        SetLastError(0);
        HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(107));
        EXPECT_EQ(bitmap != nullptr, c.loads) << c.what;
        if (bitmap) {
            EXPECT_TRUE(DeleteObject(bitmap)) << c.what;
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << c.what;
        }
        // A picture static takes a good bitmap's size and keeps its own without one.
        const WCHAR title[] = {0xFFFF, 107, 0};
        // The title is an ordinal, 0xFFFF and the number, and the module is passed as the instance
        // that holds the picture. None of the pictures that load is 9 wide or 9 high, so a size of
        // 9 by 9 can only be the one given here.
        HWND picture = CreateWindowExW(0, u"STATIC", title, WS_POPUP | SS_BITMAP, 0, 0, 9, 9, nullptr, nullptr,
                                       module, nullptr);
        ASSERT_NE(picture, nullptr) << c.what;
        RECT r{};
        GetClientRect(picture, &r);
        EXPECT_EQ(r.right, c.loads ? c.width : 9) << c.what;
        EXPECT_EQ(r.bottom, c.loads ? c.height : 9) << c.what;
        DestroyWindow(picture);
        FreeLibrary(module);
    }
    EXPECT_FALSE(DeleteObject(nullptr));
}

TEST(UiLanguage, FromTheDeviceSettingElseTheHostLocale) {
    // The rows show the order of precedence: the device setting if it is a number, hexadecimal or
    // decimal (1036 is 0x040C), then LC_ALL, LC_MESSAGES and LANG. A LANGID has the language in
    // its low 10 bits and the region above them, so fr_BE is 0x0C with region 2: 0x080C. An
    // unknown locale, "C" or nothing at all gives 0x0409.
    struct Case {
        const char* uiLang;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        LANGID expected;
    } cases[] = {
        {"0x040C", nullptr, nullptr, "en_US.UTF-8", 0x040C},
        {"0x080C", nullptr, nullptr, "fr_FR.UTF-8", 0x080C},
        {"1036", nullptr, nullptr, nullptr, 0x040C},
        {"french", nullptr, nullptr, "fr_BE.UTF-8", 0x080C}, // not a number: the locale decides
        {nullptr, nullptr, nullptr, "fr_FR.UTF-8", 0x040C},
        {nullptr, nullptr, nullptr, "fr_BE.UTF-8", 0x080C},
        {nullptr, nullptr, nullptr, "fr_CA", 0x0C0C},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", 0x0409},
        {nullptr, nullptr, nullptr, "en_GB.UTF-8@euro", 0x0809},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", 0x0407},
        {nullptr, "fr_FR.UTF-8", nullptr, "en_US.UTF-8", 0x040C},
        {nullptr, nullptr, "fr_BE.UTF-8", "fr_FR.UTF-8", 0x080C},
        {nullptr, nullptr, nullptr, "C", 0x0409},
        {nullptr, nullptr, nullptr, "xx_YY", 0x0409},
        {nullptr, nullptr, nullptr, nullptr, 0x0409},
    };
    for (const auto& c : cases) {
        // Made inside the loop and before the variables are set, so each case starts with none of
        // them and the real environment is back when the round ends.
        Environment environment;
        const char* values[] = {c.uiLang, c.lcAll, c.lcMessages, c.lang};
        for (size_t i = 0; i < std::size(values); ++i) {
            if (values[i]) {
                ::setenv(Environment::names[i], values[i], 1);
            }
        }
        EXPECT_EQ(GetUserDefaultUILanguage(), c.expected)
            << (c.uiLang ? c.uiLang : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
            << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
    }
}

} // namespace
