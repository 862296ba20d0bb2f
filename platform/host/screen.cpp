// screen.cpp - the device's power state and its 240 x 320 screen drawn on a terminal with ncurses.
#include "screen.h"

#include "device.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <curses.h>
#include <fcntl.h>
#include <fstream>
#include <langinfo.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

// ---- Device power ----------------------------------------------------------------------------

namespace {

// The defaults describe a device with no power file yet: on, and never woken.
struct PowerState {
    bool on = true;
    unsigned wakes = 0;
};

std::string powerFile() { return deviceRoot() + "/run/power"; }

// The state changes only when both the word and the count can be read, and only the exact word
// "off" means off; a missing or damaged file therefore reads as on.
PowerState readPower() {
    PowerState state;
    std::ifstream in(powerFile());
    std::string word;
    if (in >> word >> state.wakes) {
        state.on = word != "off";
    }
    return state;
}

// Written whole into a new file that then replaces the old one, so a reader never sees half.
void writePower(const PowerState& state) {
    std::string dir = deviceRoot() + "/run";
    ::mkdir(deviceRoot().c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    // The pid in the name gives each writing process its own temporary file, since no lock is held
    // here.
    std::string temp = dir + "/power." + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        out << (state.on ? "on " : "off ") << state.wakes << '\n';
    }
    // The block above has closed the stream, so the file is complete before it takes the final
    // name.
    std::rename(temp.c_str(), powerFile().c_str());
}

} // namespace

bool devicePoweredOn() { return readPower().on; }
unsigned deviceWakeCount() { return readPower().wakes; }

void switchDeviceOff() {
    PowerState state = readPower();
    if (state.on) {
        state.on = false;
        writePower(state);
    }
}

// Only the step from off to on counts: "off 2" becomes "on 3", while a call on a running device
// writes and logs nothing.
void wakeDevice() {
    PowerState state = readPower();
    if (!state.on) {
        state.on = true;
        ++state.wakes;
        writePower(state);
        journal("power on");
    }
}

// ---- The terminal ----------------------------------------------------------------------------

namespace {

// The device screen in character cells: a cell is 4 x 16 pixels, so 240 x 320 pixels take
// 60 x 20 cells, inside a one-cell frame.
constexpr int kCellWidth = 4;
constexpr int kCellHeight = 16;
constexpr int kColumns = 240 / kCellWidth;
constexpr int kRows = 320 / kCellHeight;
constexpr int kTopRows = 2;  // the shell's top bar, 26 pixels
// 294 / 16 rounds down to 18, so the bar takes rows 18 and 19 and the paper rows 2 to 17.
constexpr int kMenuRow = 18; // the soft-key bar, from pixel 294

// Numbering starts at 1 because curses keeps colour pair 0 for the terminal's default colours.
enum Pair : short { Paper = 1, Bar, Frame, Off, OffText, Field, Focus, Key };

bool terminalOpen = false;
// Has a meaning only while terminalOpen is true. Drawing and key reading need the terminal open
// and not suspended.
bool suspended = false;
bool utf8 = false;

int frameTop() { return 0; }
int frameLeft() { return 0; }

// Text for the terminal: UTF-8 as it is on a UTF-8 terminal, else accents dropped.
std::string terminalText(const std::string& text) {
    if (utf8) {
        return text;
    }
    std::u16string wide = widen(text);
    std::string out;
    for (char16_t c : wide) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        static const char16_t from[] = u"àâäçéèêëîïôöùûüÀÂÄÇÉÈÊËÎÏÔÖÙÛÜ";
        static const char to[] = "aaaceeeeiioouuuAAACEEEEIIOOUUU";
        // The two tables match by position: 'ç' stands at index 3 and gives 'c'. A character
        // outside the table becomes '?', so each UTF-16 unit still takes one cell.
        const char16_t* at = std::char_traits<char16_t>::find(from, sizeof to - 1, c);
        out += at ? to[at - from] : '?';
    }
    return out;
}

// Row and column count from the first cell inside the frame. The text is cut as UTF-16 rather than
// as bytes, so "é", two bytes in UTF-8, counts as one cell and is not cut in half.
void putText(int row, int column, const std::string& text, int width) {
    if (width <= 0) {
        return;
    }
    std::u16string wide = widen(terminalText(text));
    if (static_cast<int>(wide.size()) > width) {
        wide.resize(width);
    }
    mvaddstr(frameTop() + 1 + row, frameLeft() + 1 + column, narrow(wide.c_str()).c_str());
}

// The spaces take the current attributes, so the caller must set the colour pair first.
void fillRow(int row, int column, int width) {
    for (int i = 0; i < width; ++i) {
        mvaddch(frameTop() + 1 + row, frameLeft() + 1 + column + i, ' ');
    }
}

// The frame lies around the screen's cells, so the terminal needs 62 columns and 22 rows to show
// it whole.
void drawFrame() {
    attrset(COLOR_PAIR(Frame));
    int top = frameTop(), left = frameLeft();
    mvaddch(top, left, ACS_ULCORNER);
    mvaddch(top, left + kColumns + 1, ACS_URCORNER);
    mvaddch(top + kRows + 1, left, ACS_LLCORNER);
    mvaddch(top + kRows + 1, left + kColumns + 1, ACS_LRCORNER);
    for (int i = 1; i <= kColumns; ++i) {
        mvaddch(top, left + i, ACS_HLINE);
        mvaddch(top + kRows + 1, left + i, ACS_HLINE);
    }
    for (int i = 1; i <= kRows; ++i) {
        mvaddch(top + i, left, ACS_VLINE);
        mvaddch(top + i, left + kColumns + 1, ACS_VLINE);
    }
}

void drawTopBar(const std::string& title, const std::string& time) {
    attrset(COLOR_PAIR(Bar) | A_BOLD);
    for (int row = 0; row < kTopRows; ++row) {
        fillRow(row, 0, kColumns);
    }
    // The title may take columns 1 to 50. A time such as "12:34" starts at 60 - 1 - 5 = 54, so the
    // two do not meet and one cell stays free at the right.
    putText(0, 1, title, kColumns - 10);
    putText(0, kColumns - 1 - static_cast<int>(time.size()), time, static_cast<int>(time.size()));
}

void drawPaper() {
    attrset(COLOR_PAIR(Paper));
    for (int row = kTopRows; row < kMenuRow; ++row) {
        fillRow(row, 0, kColumns);
    }
}

void drawSoftKeys(const std::string& left, const std::string& right) {
    attrset(COLOR_PAIR(Bar) | A_BOLD);
    fillRow(kMenuRow, 0, kColumns);
    fillRow(kMenuRow + 1, 0, kColumns);
    putText(kMenuRow + 1, 1, left, kColumns / 2 - 2);
    // Measured after widening, so that an accented letter counts as one cell; "Menu" starts at 60
    // - 1 - 4 = 55.
    int width = static_cast<int>(widen(right).size());
    putText(kMenuRow + 1, kColumns - 1 - width, right, width);
}

} // namespace

namespace screen {

bool open() {
    if (terminalOpen) {
        return true;
    }
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        return false;
    }
    // The locale must be set before nl_langinfo and initscr, since both depend on it for the
    // character encoding.
    std::setlocale(LC_ALL, "");
    utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (!initscr()) {
        return false;
    }
    terminalOpen = true;
    // Keys arrive one by one without waiting for Enter and are not echoed. nonl() lets Enter come
    // through as a carriage return, and keypad() turns escape sequences such as the arrows into
    // single key codes.
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    curs_set(0);
    mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
    // A zero interval turns off the wait that would join a press and a release into a click, so a
    // press is reported at once.
    mouseinterval(0);
    if (has_colors()) {
        start_color();
        init_pair(Paper, COLOR_BLACK, COLOR_WHITE);
        init_pair(Bar, COLOR_WHITE, COLOR_BLUE);
        init_pair(Frame, COLOR_WHITE, COLOR_BLACK);
        init_pair(Off, COLOR_BLACK, COLOR_BLACK);
        init_pair(OffText, COLOR_WHITE, COLOR_BLACK);
        init_pair(Field, COLOR_BLACK, COLOR_CYAN);
        init_pair(Focus, COLOR_WHITE, COLOR_BLACK);
        init_pair(Key, COLOR_YELLOW, COLOR_BLUE);
    }
    return true;
}

void suspend() {
    if (terminalOpen && !suspended) {
        // Saves the curses terminal modes for reset_prog_mode() in resume(); it must come before
        // endwin(), which restores the shell's modes.
        def_prog_mode();
        endwin();
        suspended = true;
    }
}

void resume() {
    if (terminalOpen && suspended) {
        reset_prog_mode();
        suspended = false;
        // Another program may have written on the terminal meanwhile. Curses sends only what
        // differs from its own record of the screen, so this forces a full repaint.
        clearok(curscr, TRUE);
        refresh();
    }
}

void close() {
    if (terminalOpen) {
        // suspend() has already called endwin(), so a suspended terminal needs only its flags
        // reset.
        if (!suspended) {
            endwin();
        }
        terminalOpen = false;
        suspended = false;
    }
}

void drawHome(const std::string& time, const std::vector<std::string>& lines) {
    if (!terminalOpen || suspended) {
        return;
    }
    // Everything is drawn into the curses buffer and shown by the one refresh() at the end, so no
    // half-drawn screen appears.
    erase();
    drawFrame();
    drawTopBar("Démarrer", time);
    drawPaper();
    attrset(COLOR_PAIR(Paper));
    int row = kTopRows + 2;
    for (const auto& line : lines) {
        putText(row++, 2, line, kColumns - 4);
    }
    drawSoftKeys("", "");
    refresh();
}

void drawOff() {
    if (!terminalOpen || suspended) {
        return;
    }
    erase();
    drawFrame();
    attrset(COLOR_PAIR(Off));
    for (int row = 0; row < kRows; ++row) {
        fillRow(row, 0, kColumns);
    }
    attrset(COLOR_PAIR(OffText) | A_DIM);
    std::string text = "(switched off)";
    // Centred by length: 14 characters start at column (60 - 14) / 2 = 23, on row 9.
    putText(kRows / 2 - 1, (kColumns - static_cast<int>(text.size())) / 2, text, kColumns);
    text = "a key is the power button";
    putText(kRows / 2 + 1, (kColumns - static_cast<int>(text.size())) / 2, text, kColumns);
    refresh();
}

int readKey(int timeoutMs) {
    if (!terminalOpen || suspended) {
        return -1;
    }
    // Applies to the getch() below: zero returns at once, and a negative value waits until a key
    // comes.
    timeout(timeoutMs);
    int key = getch();
    return key == ERR ? -1 : key;
}

} // namespace screen

void attachScreen() {}

} // namespace host
