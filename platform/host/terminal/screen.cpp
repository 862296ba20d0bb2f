// screen.cpp - the terminal display driver: the ncurses session, the device's screen in cells on it, its keys, taps and resizes.
#include "screen.h"

#include "cells.h"
#include "device.h"
#include "keys.h"
#include "snapshot.h"
#include "user.h"
#include "window.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <curses.h>
#include <fcntl.h>
#include <fstream>
#include <langinfo.h>
#include <map>
#include <sstream>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

// ---- The terminal ----------------------------------------------------------------------------

namespace {

// The device screen in character cells (cells.h): 60 x 20 cells of 4 x 16 pixels, inside a
// one-cell frame.
using cells::kCellHeight;
using cells::kCellWidth;
using cells::kColumns;
using cells::kRows;
constexpr int kTopRows = 2;  // the shell's top bar, 26 pixels
constexpr int kMenuRow = 18; // the soft-key bar, from pixel 294

enum Pair : short { Paper = 1, Bar, Frame, Off, OffText, FirstFree };

// While `suspended` is true the terminal is still open but lent out, so drawing and reading test
// both flags. close() clears the two together.
bool terminalOpen = false;
bool suspended = false;
// Set by open() from the locale's character set. It decides whether accents, arrows and half
// blocks go out as they are or as plain ASCII.
bool utf8 = false;


// Text for the terminal: UTF-8 as it is on a UTF-8 terminal, else accents dropped.
std::string terminalText(const std::string& text) {
    if (utf8) {
        return text;
    }
    // Widened first so that an accented letter is one unit and can be looked up by its place in
    // the table.
    std::u16string wide = widen(text);
    std::string out;
    for (char16_t c : wide) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        static const char16_t from[] = u"àâäçéèêëîïôöùûüÀÂÄÇÉÈÊËÎÏÔÖÙÛÜ×";
        static const char to[] = "aaaceeeeiioouuuAAACEEEEIIOOUUUx";
        // The two tables run in parallel and must keep the same length and order; `sizeof to - 1`
        // leaves out the closing zero. 'é' is found at index 4 and to[4] is 'e'; a character in
        // neither ASCII nor the table becomes '?'.
        const char16_t* at = std::char_traits<char16_t>::find(from, sizeof to - 1, c);
        out += at ? to[at - from] : '?';
    }
    return out;
}

// Row and column count device cells from 0; the 1 added to both steps over the frame. The text
// takes whatever attributes the caller set last.
void putText(int row, int column, const std::string& text, int width) {
    if (width <= 0) {
        return;
    }
    // The cut is made on wide characters, after the accents are settled, so a multi-byte UTF-8
    // sequence is not split in the middle.
    std::u16string wide = widen(terminalText(text));
    if (static_cast<int>(wide.size()) > width) {
        wide.resize(width);
    }
    mvaddstr(1 + row, 1 + column, narrow(wide.c_str()).c_str());
}

// Paints blanks in the current attributes, so the caller sets the colour first. The span is not
// clipped here.
void fillRow(int row, int column, int width) {
    for (int i = 0; i < width; ++i) {
        mvaddch(1 + row, 1 + column + i, ' ');
    }
}

// The frame takes terminal rows 0 and 21 and columns 0 and 61, which puts device cell (0, 0) at
// terminal cell (1, 1).
void drawFrame() {
    attrset(COLOR_PAIR(Frame));
    // The frame sits at the terminal's top left corner.
    mvaddch(0, 0, ACS_ULCORNER);
    mvaddch(0, kColumns + 1, ACS_URCORNER);
    mvaddch(kRows + 1, 0, ACS_LLCORNER);
    mvaddch(kRows + 1, kColumns + 1, ACS_LRCORNER);
    for (int i = 1; i <= kColumns; ++i) {
        mvaddch(0, i, ACS_HLINE);
        mvaddch(kRows + 1, i, ACS_HLINE);
    }
    for (int i = 1; i <= kRows; ++i) {
        mvaddch(i, 0, ACS_VLINE);
        mvaddch(i, kColumns + 1, ACS_VLINE);
    }
}

void drawTopBar(const std::string& title, const std::string& time) {
    attrset(COLOR_PAIR(Bar) | A_BOLD);
    for (int row = 0; row < kTopRows; ++row) {
        fillRow(row, 0, kColumns);
    }
    // The title may fill columns 1 to 50. A time such as "12:34" starts at column 60 - 1 - 5 = 54,
    // so the two do not meet.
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
    // Labels go on the lower of the bar's two rows. The left one is cut at 60 / 2 - 2 = 28
    // characters, which keeps it in its own half.
    putText(kMenuRow + 1, 1, left, kColumns / 2 - 2);
    // Counted in characters and not in bytes, or an accented label would start too far left.
    int width = static_cast<int>(widen(right).size());
    putText(kMenuRow + 1, kColumns - 1 - width, right, width);
}

// The terminal is at least the frame's size; below it the screen says what it needs.
bool fits() { return LINES >= kRows + 2 && COLS >= kColumns + 2; }

// 0x040C is the language identifier of French as used in France; any other value gives the English
// texts.
bool french() { return GetUserDefaultUILanguage() == 0x040C; }

// Words laid out in lines of at most `width` characters.
std::vector<std::string> wrapWords(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        auto length = [](const std::string& s) { return static_cast<int>(widen(s).size()); };
        // The 1 is the space that would join the word to the line. With a width of 10, "hello" and
        // "world" need 5 + 1 + 5 = 11, so "world" starts a new line. A word longer than the width
        // is not cut and gets a line to itself.
        if (!line.empty() && length(line) + 1 + length(word) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += line.empty() ? word : " " + word;
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

void drawTooSmall() {
    erase();
    attrset(A_NORMAL);
    char needs[64], has[64];
    // The size asked for includes the frame: 62 × 22. The × goes through terminalText() below,
    // which makes it an x on a terminal without UTF-8.
    std::snprintf(needs, sizeof needs, "%d × %d", kColumns + 2, kRows + 2);
    std::snprintf(has, sizeof has, "%d × %d", COLS, LINES);
    std::string text = french()
        ? std::string("L'écran de l'appareil demande ") + needs + " caractères ; ce terminal en a " +
              has + ". Agrandissez la fenêtre."
        : std::string("The device's screen needs ") + needs + " characters; this terminal has " + has +
              ". Make the window larger.";
    int row = 0;
    for (const auto& line : wrapWords(text, std::max(COLS, 1))) {
        // This text ignores the frame and starts at the terminal's corner; lines that would fall
        // below the last row are dropped.
        if (row < LINES) {
            mvaddstr(row++, 0, terminalText(line).c_str());
        }
    }
    refresh();
}

} // namespace

namespace screen {

Terminal open(std::string* why) {
    if (terminalOpen) {
        return Terminal::Taken;
    }
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        return Terminal::None;
    }
    std::setlocale(LC_ALL, "");
    utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    // newterm, unlike initscr, gives an unknown terminal back instead of ending the program. A
    // terminal that cannot move its cursor (TERM=dumb) cannot show the device either.
    const char* name = std::getenv("TERM");
    std::string term = name ? name : "";
    SCREEN* taken = term.empty() ? nullptr : newterm(term.c_str(), stdout, stdin);
    bool known = taken != nullptr;
    if (taken) {
        const char* move = tigetstr("cup");
        if (!move || move == reinterpret_cast<const char*>(-1)) {
            endwin();
            delscreen(taken);
            taken = nullptr;
        }
    }
    if (!taken) {
        if (why) {
            bool fr = french();
            std::string fix = fr ? " (essayez TERM=xterm-256color)" : " (try TERM=xterm-256color)";
            *why = term.empty() ? (fr ? "TERM n'est pas défini : l'écran ne peut pas être dessiné"
                                      : "TERM is not set: the screen cannot be drawn")
                   : !known     ? (fr ? "le terminal \"" + term + "\" (TERM) est inconnu : l'écran ne peut pas être dessiné"
                                      : "the terminal \"" + term + "\" (TERM) is unknown: the screen cannot be drawn")
                                : (fr ? "le terminal \"" + term + "\" (TERM) ne sait pas placer son curseur : l'écran ne peut pas être dessiné"
                                      : "the terminal \"" + term + "\" (TERM) cannot place its cursor: the screen cannot be drawn");
            *why += fix;
        }
        return Terminal::Unusable;
    }
    terminalOpen = true;
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    curs_set(0);
    // Every mouse event is taken, so none is held back waiting for a wanted one: a release that
    // arrives on its own is read and dropped, never left to block the next read.
    mousemask(ALL_MOUSE_EVENTS, nullptr);
    mouseinterval(0);
    if (has_colors()) {
        start_color();
        init_pair(Paper, COLOR_BLACK, COLOR_WHITE);
        init_pair(Bar, COLOR_WHITE, COLOR_BLUE);
        init_pair(Frame, COLOR_WHITE, COLOR_BLACK);
        init_pair(Off, COLOR_BLACK, COLOR_BLACK);
        init_pair(OffText, COLOR_WHITE, COLOR_BLACK);
    }
    return Terminal::Taken;
}

void suspend() {
    if (terminalOpen && !suspended) {
        // Saves the curses modes for resume() to restore. It must come before endwin(), which puts
        // the terminal's earlier modes back.
        def_prog_mode();
        endwin();
        suspended = true;
    }
}

void resume() {
    if (terminalOpen && suspended) {
        reset_prog_mode();
        // The keypad's application mode at once, not at the next read: keys typed meanwhile
        // would come in the other mode's sequences.
        keypad(stdscr, TRUE);
        // Cleared before the call below, because resized() returns without doing anything while
        // the terminal counts as suspended.
        suspended = false;
        resized(); // the terminal may have changed size meanwhile
    }
}

void stopWithJob() {
    // Remembered so that a terminal already lent to a program before the stop is not taken back
    // when the job continues.
    bool shown = terminalOpen && !suspended;
    if (shown) {
        suspend();
    }
    ::kill(::getpid(), SIGSTOP);
    if (shown) {
        resume();
    }
}

void close() {
    if (terminalOpen) {
        // Suspended, the terminal was a program's, which may have ended without giving it back:
        // it is taken again and given back as the launcher found it.
        if (suspended) {
            reset_prog_mode();
        }
        endwin();
        // With both flags cleared, a second close() does nothing and a later open() starts afresh.
        terminalOpen = false;
        suspended = false;
    }
}

void resized() {
    if (!terminalOpen || suspended) {
        return;
    }
    // The size is asked of the terminal itself, since curses is not told of the change by a signal
    // handler here. A failed call or a size of zero keeps the size curses already has.
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resize_term(size.ws_row, size.ws_col);
    }
    // Makes the next refresh clear and repaint everything: after a resize, what curses believes is
    // on the terminal may no longer be there.
    clearok(curscr, TRUE);
}

// A launcher screen can be drawn now: the terminal is ours and large enough (else it says so).
bool canDraw() {
    if (!terminalOpen || suspended) {
        return false;
    }
    if (!host::fits()) {
        drawTooSmall();
        return false;
    }
    return true;
}

// The size test alone means nothing before curses has set LINES and COLS, hence the check that the
// terminal is open. The `host::` is needed, or the function would call itself.
bool fits() { return terminalOpen && host::fits(); }

void drawHome(const std::string& title, const std::string& time, const std::vector<std::string>& lines) {
    if (!canDraw()) {
        return;
    }
    erase();
    drawFrame();
    drawTopBar(title, time);
    drawPaper();
    attrset(COLOR_PAIR(Paper));
    // The first line lands on row 4, leaving two blank rows under the top bar. Lines are cut at 60
    // - 4 = 56 characters, which leaves two blank columns on either side.
    int row = kTopRows + 2;
    for (const auto& line : lines) {
        putText(row++, 2, line, kColumns - 4);
    }
    // Empty labels still paint the bar, over whatever a long list of lines put on its two rows.
    drawSoftKeys("", "");
    refresh();
}

void drawOff() {
    if (!canDraw()) {
        return;
    }
    erase();
    drawFrame();
    attrset(COLOR_PAIR(Off));
    for (int row = 0; row < kRows; ++row) {
        fillRow(row, 0, kColumns);
    }
    attrset(COLOR_PAIR(OffText) | A_DIM);
    bool fr = french();
    for (const auto& [row, text] : {std::make_pair(kRows / 2 - 1, std::string(fr ? "(éteint)" : "(switched off)")),
                                    std::make_pair(kRows / 2 + 1, std::string(fr ? "une touche allume l'appareil"
                                                                                 : "a key is the power button"))}) {
        // The width in characters centres the text: "(switched off)" has 14, so it starts at
        // column (60 - 14) / 2 = 23.
        int width = static_cast<int>(widen(text).size());
        putText(row, (kColumns - width) / 2, text, kColumns);
    }
    refresh();
}

// Returns the next key without waiting, or -1 when there is none or the terminal is not ours. A
// left press comes back as a plain KEY_MOUSE, without its position.
int readKey() {
    if (!terminalOpen || suspended) {
        return -1;
    }
    timeout(0);
    for (int key; (key = getch()) != ERR;) {
        if (key == KEY_MOUSE) {
            MEVENT event{};
            // getmouse() also takes the event off curses' queue, so it has to be called even for
            // events that are then ignored.
            if (getmouse(&event) != OK || !(event.bstate & BUTTON1_PRESSED)) {
                continue; // a release, or another button: nothing to press
            }
        } else if (key == KEY_RESIZE) {
            // A size change is reported among the keys but is not a key press, and must not count
            // as one.
            continue;
        } else if (key == KEY_ENTER) {
            return '\n';
        }
        return key;
    }
    return -1;
}

} // namespace screen


// ---- A program's windows on the terminal: the frame's scene mapped to cells (cells.h) ----

namespace {

struct Rgb {
    // White by default, the colour of the paper: it stands in where a picture has no pixel.
    int r = 255, g = 255, b = 255;
};

Rgb rgbOf(Pixel p) { return {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p & 0xFF)}; }

// The terminal colour nearest to a colour: the 6x6x6 cube and grey ramp of 256-colour terminals,
// else the eight basic colours.
short terminalColour(const Rgb& c) {
    if (COLORS >= 256) {
        // The cube's steps are 0, 95, 135, 175, 215 and 255, and the limits lie about halfway
        // between them: 47 gives 0, 100 gives 1, 135 gives 2 and 255 gives 5.
        auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
        // Channels this close together count as grey, where the ramp has finer steps than the
        // cube. A grey of 128 gives 232 + 12 = 244. The near-black and near-white ends are left to
        // the cube, which has both exactly.
        if (std::abs(c.r - c.g) < 12 && std::abs(c.g - c.b) < 12 && c.r > 4 && c.r < 246) {
            return static_cast<short>(232 + std::clamp((c.r - 8) / 10, 0, 23));
        }
        // Pure red has levels 5, 0, 0 and becomes 16 + 36 * 5 = 196.
        return static_cast<short>(16 + 36 * level(c.r) + 6 * level(c.g) + level(c.b));
    }
    short best = COLOR_WHITE;
    int bestDistance = 1 << 30;
    for (short colour = 0; colour < 8; ++colour) {
        // The bits of a basic colour's number are its channels: 1 red, 2 green, 4 blue. Colour 3
        // is therefore red and green, 205, 205, 0.
        Rgb basic{colour & 1 ? 205 : 0, colour & 2 ? 205 : 0, colour & 4 ? 205 : 0};
        if (colour == COLOR_WHITE) {
            // White is taken at full brightness so that the paper around a picture matches it
            // exactly.
            basic = {255, 255, 255};
        }
        int d = (basic.r - c.r) * (basic.r - c.r) + (basic.g - c.g) * (basic.g - c.g) +
                (basic.b - c.b) * (basic.b - c.b);
        // Squared distance is enough to compare by. On a tie the lower colour number stays.
        if (d < bestDistance) {
            bestDistance = d;
            best = colour;
        }
    }
    return best;
}

// Pairs already given out for pictures, by foreground and background. A pair stays defined once
// made, so the same colours reuse its number and the terminal's limited supply lasts longer.
std::map<std::pair<short, short>, short> colourPairs;

attr_t pairFor(short foreground, short background) {
    auto key = std::make_pair(foreground, background);
    auto found = colourPairs.find(key);
    if (found != colourPairs.end()) {
        return COLOR_PAIR(found->second);
    }
    short next = static_cast<short>(FirstFree + colourPairs.size());
    if (next >= COLOR_PAIRS || next >= 0x7FFF) {
        return COLOR_PAIR(Paper);
    }
    init_pair(next, foreground, background);
    colourPairs[key] = next;
    return COLOR_PAIR(next);
}

// The pair that writes `ink` on `paper`; where both come to the same terminal colour, the ink
// is black or white, whichever stands out.
attr_t pairOf(Pixel ink, Pixel paper) {
    short back = terminalColour(rgbOf(paper));
    short fore = terminalColour(rgbOf(ink));
    if (fore == back) {
        Rgb p = rgbOf(paper);
        fore = p.r * 3 + p.g * 6 + p.b < 1280 ? (COLORS >= 256 ? 231 : COLOR_WHITE) : COLOR_BLACK;
    }
    return pairFor(fore, back);
}

struct ProgramScreen {
    bool wanted = false; // stdin and stdout are terminals
    bool drawing = false;
    bool poweredOn = true;
    int watch = -1;  // inotify on <root>/run, where the power state changes
    int signals = -1; // signalfd of SIGWINCH and SIGTSTP
    std::chrono::steady_clock::time_point lastDraw{};
};

ProgramScreen program;

std::string utf8Of(char32_t ch) {
    char16_t wide[2] = {static_cast<char16_t>(ch), 0};
    return narrow(wide).c_str();
}

// A cell on the terminal: its character in its colours, or its two halves' colours as a
// half-block ("▀", the upper half's colour over the lower's). Where the terminal has no colours,
// a picture's detail (a cell of no one colour) is shown as "#" and "+" by its darkness; without
// UTF-8, box lines are the terminal's line characters and a half-block the colour of most of it.
void drawCell(int row, int column, const cells::Cell& c) {
    bool colours = has_colors();
    attr_t focus = c.focus ? A_REVERSE : A_NORMAL;
    if (c.ch) {
        attrset((colours ? pairOf(c.ink, c.back) : A_NORMAL) | focus);
        if (c.box && !utf8) {
            chtype line = c.ch == U'─' ? ACS_HLINE : c.ch == U'│' ? ACS_VLINE : c.ch == U'┌' ? ACS_ULCORNER
                        : c.ch == U'┐' ? ACS_URCORNER : c.ch == U'└' ? ACS_LLCORNER : c.ch == U'┘' ? ACS_LRCORNER : '|';
            mvaddch(1 + row, 1 + column, c.ch == U'[' || c.ch == U']' ? static_cast<chtype>(c.ch) : line);
            return;
        }
        std::string shown = utf8Of(c.ch);
        if (!utf8) {
            shown = c.ch == U'◂' ? "<" : c.ch == U'▸' ? ">" : c.ch == U'▴' ? "^" : c.ch == U'▾' ? "v" : terminalText(shown);
        }
        putText(row, column, shown, 1);
        return;
    }
    if (colours && utf8 && c.upper != c.lower) {
        attrset(pairFor(terminalColour(rgbOf(c.upper)), terminalColour(rgbOf(c.lower))) | focus);
        putText(row, column, "\u2580", 1);
    } else if (!colours && c.back != c.upper && c.back != c.lower) {
        Rgb back = rgbOf(c.back);
        int ink = (back.r + back.g + back.b) / 3;
        attrset(focus);
        putText(row, column, ink < 96 ? "#" : ink < 200 ? "+" : " ", 1);
    } else {
        attrset((colours ? pairOf(c.back, c.back) : A_NORMAL) | focus);
        putText(row, column, " ", 1);
    }
}

framebuffer::Scene scene;
cells::Grid grid;

void drawProgram() {
    program.lastDraw = std::chrono::steady_clock::now();
    if (!program.poweredOn) {
        screen::drawOff();
        return;
    }
    if (!fits()) {
        drawTooSmall();
        return;
    }
    erase();
    drawFrame();
    framebuffer::collect(scene);
    cells::map(scene, grid);
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            drawCell(row, column, grid.cells[row][column]);
        }
    }
    refresh();
}

// ---- Keys and taps: the terminal's keys and mouse as the device's (keys.h) ----

keys::Key deviceKey(int key) {
    switch (key) {
    case KEY_F(1):
        return keys::Key::LeftSoftKey;
    case KEY_F(2):
        return keys::Key::RightSoftKey;
    case '\t':
        return keys::Key::Tab;
    case KEY_BTAB:
        return keys::Key::BackTab;
    case KEY_LEFT:
    case '-':
        return keys::Key::Left;
    case KEY_RIGHT:
    case '+':
        return keys::Key::Right;
    case KEY_UP:
        return keys::Key::Up;
    case KEY_DOWN:
        return keys::Key::Down;
    case ' ':
        return keys::Key::Space;
    case '\n':
    case '\r':
    case KEY_ENTER:
        return keys::Key::Enter;
    case 27:
        return keys::Key::Escape;
    default:
        return keys::Key::Other;
    }
}

void onTerminalInput() {
    timeout(0);
    for (int key; (key = getch()) != ERR;) {
        if (!fits()) {
            continue; // nothing of the device is on the terminal to press or tap
        }
        if (key == KEY_MOUSE) {
            // The mouse event is read now: ncurses keeps only the latest one. A tap is the
            // press (or a click, press and release read together), at the middle of its cell; a
            // release, and other buttons, are read and dropped.
            MEVENT event{};
            if (getmouse(&event) == OK && (event.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED))) {
                int column = event.x - 1, row = event.y - 1;
                if (column >= 0 && column < kColumns && row >= 0 && row < kRows) {
                    keys::tap(column * kCellWidth + kCellWidth / 2, row * kCellHeight + kCellHeight / 2);
                }
            }
            continue;
        }
        if (key == KEY_F(12)) {
            display::saveScreen(); // the screenshot key, as in the window
        } else if (key != KEY_RESIZE) {
            keys::press(deviceKey(key));
        }
    }
}

// The power state is in a file of <root>/run: any change there is looked at.
void onPowerChange() {
    char events[4096];
    // The events are read just to empty the queue; what they say does not matter, as the power
    // state is read afresh afterwards.
    while (::read(program.watch, events, sizeof events) > 0) {
    }
    program.poweredOn = devicePoweredOn();
}

// The terminal was resized (SIGWINCH): the next draw repaints it whole at the new size. Ctrl-Z
// (SIGTSTP): the program stops with its job and takes the terminal again when continued.
void onTerminalSignal() {
    struct signalfd_siginfo info;
    // Several signals may be waiting, so records are taken until a read brings no whole one.
    while (::read(program.signals, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGTSTP) {
            screen::stopWithJob();
        } else {
            screen::resized();
        }
    }
}

bool showsWindow() {
    // The same test that drawProgram() applies to the windows it paints, so the terminal is not
    // taken before there is something to show.
    for (HWND top : topLevelOrder()) {
        auto w = findWindow(top);
        if (w && !w->destroying && shownOnScreen(*w)) {
            return true;
        }
    }
    return false;
}

void leaveTerminal() {
    if (program.drawing) {
        program.drawing = false;
        screen::close();
    }
}

// Draws at most about sixty times a host second, however fast the device clock runs.
int onIdle() {
    using namespace std::chrono;
    if (!program.drawing) {
        if (!showsWindow() || screen::open() != screen::Terminal::Taken) {
            return -1;
        }
        program.drawing = true;
        std::atexit(leaveTerminal);
        set_escdelay(25);
        std::string run(runFolderPath().c_str());
        runFolder(true);
        program.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (program.watch >= 0) {
            inotify_add_watch(program.watch, run.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY);
            addInputSource(program.watch, onPowerChange);
        }
        sigset_t terminalSignals;
        sigemptyset(&terminalSignals);
        sigaddset(&terminalSignals, SIGWINCH);
        sigaddset(&terminalSignals, SIGTSTP);
        ::sigprocmask(SIG_BLOCK, &terminalSignals, nullptr);
        program.signals = signalfd(-1, &terminalSignals, SFD_NONBLOCK | SFD_CLOEXEC);
        if (program.signals >= 0) {
            addInputSource(program.signals, onTerminalSignal);
        }
        program.poweredOn = devicePoweredOn();
        addInputSource(STDIN_FILENO, onTerminalInput);
    }
    auto since = duration_cast<milliseconds>(steady_clock::now() - program.lastDraw).count();
    if (since < 16) {
        return static_cast<int>(16 - since);
    }
    drawProgram();
    return -1;
}

} // namespace

void attachScreen() {
    // With either end redirected no hook is set, and the program runs without drawing. Otherwise
    // the hook alone is set here; the terminal is taken later, by onIdle().
    program.wanted = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
    if (program.wanted) {
        setIdleHook(onIdle);
    }
}

} // namespace host
