// screen.cpp - the device's 240 x 320 screen drawn on a terminal with ncurses: the terminal display driver.
#include "screen.h"

#include "bitmap.h"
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

// The device screen in character cells: a cell is 4 x 16 pixels, so 240 x 320 pixels take
// 60 x 20 cells, inside a one-cell frame.
constexpr int kCellWidth = 4;
constexpr int kCellHeight = 16;
constexpr int kColumns = 240 / kCellWidth;
constexpr int kRows = 320 / kCellHeight;
constexpr int kTopRows = 2;  // the shell's top bar, 26 pixels
constexpr int kMenuRow = 18; // the soft-key bar, from pixel 294

enum Pair : short { Paper = 1, Bar, Frame, Off, OffText, Field, Menu, Key };

bool terminalOpen = false;
bool suspended = false;
bool utf8 = false;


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
        static const char16_t from[] = u"àâäçéèêëîïôöùûüÀÂÄÇÉÈÊËÎÏÔÖÙÛÜ×";
        static const char to[] = "aaaceeeeiioouuuAAACEEEEIIOOUUUx";
        const char16_t* at = std::char_traits<char16_t>::find(from, sizeof to - 1, c);
        out += at ? to[at - from] : '?';
    }
    return out;
}

void putText(int row, int column, const std::string& text, int width) {
    if (width <= 0) {
        return;
    }
    std::u16string wide = widen(terminalText(text));
    if (static_cast<int>(wide.size()) > width) {
        wide.resize(width);
    }
    mvaddstr(1 + row, 1 + column, narrow(wide.c_str()).c_str());
}

void fillRow(int row, int column, int width) {
    for (int i = 0; i < width; ++i) {
        mvaddch(1 + row, 1 + column + i, ' ');
    }
}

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
    int width = static_cast<int>(widen(right).size());
    putText(kMenuRow + 1, kColumns - 1 - width, right, width);
}

// The terminal is at least the frame's size; below it the screen says what it needs.
bool fits() { return LINES >= kRows + 2 && COLS >= kColumns + 2; }

bool french() { return GetUserDefaultUILanguage() == 0x040C; }

// Words laid out in lines of at most `width` characters.
std::vector<std::string> wrapWords(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        auto length = [](const std::string& s) { return static_cast<int>(widen(s).size()); };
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
    std::snprintf(needs, sizeof needs, "%d × %d", kColumns + 2, kRows + 2);
    std::snprintf(has, sizeof has, "%d × %d", COLS, LINES);
    std::string text = french()
        ? std::string("L'écran de l'appareil demande ") + needs + " caractères ; ce terminal en a " +
              has + ". Agrandissez la fenêtre."
        : std::string("The device's screen needs ") + needs + " characters; this terminal has " + has +
              ". Make the window larger.";
    int row = 0;
    for (const auto& line : wrapWords(text, std::max(COLS, 1))) {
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
        init_pair(Field, COLOR_BLACK, COLOR_CYAN);
        init_pair(Menu, COLOR_WHITE, COLOR_BLUE);
        init_pair(Key, COLOR_YELLOW, COLOR_BLUE);
    }
    return Terminal::Taken;
}

void suspend() {
    if (terminalOpen && !suspended) {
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
        suspended = false;
        resized(); // the terminal may have changed size meanwhile
    }
}

void stopWithJob() {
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
        terminalOpen = false;
        suspended = false;
    }
}

void resized() {
    if (!terminalOpen || suspended) {
        return;
    }
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resize_term(size.ws_row, size.ws_col);
    }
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
    int row = kTopRows + 2;
    for (const auto& line : lines) {
        putText(row++, 2, line, kColumns - 4);
    }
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
        int width = static_cast<int>(widen(text).size());
        putText(row, (kColumns - width) / 2, text, kColumns);
    }
    refresh();
}

int readKey() {
    if (!terminalOpen || suspended) {
        return -1;
    }
    timeout(0);
    for (int key; (key = getch()) != ERR;) {
        if (key == KEY_MOUSE) {
            MEVENT event{};
            if (getmouse(&event) != OK || !(event.bstate & BUTTON1_PRESSED)) {
                continue; // a release, or another button: nothing to press
            }
        } else if (key == KEY_RESIZE) {
            continue;
        } else if (key == KEY_ENTER) {
            return '\n';
        }
        return key;
    }
    return -1;
}

} // namespace screen


// ---- A program's windows on the terminal -----------------------------------------------------

namespace {

// Cells of a rectangle in screen pixels: the columns from its left to its right edge, the rows
// whose middle lies inside it, and the row of its vertical middle, where a line of text goes.
struct Cells {
    int left = 0, right = 0; // columns, right exclusive
    int top = 0, bottom = 0; // rows, bottom exclusive
    int textRow = 0;
    int width() const { return right - left; }
};

Cells cellsOf(const RECT& r) {
    Cells c;
    c.left = std::clamp(static_cast<int>(r.left) / kCellWidth, 0, kColumns);
    c.right = std::clamp(static_cast<int>(r.right) / kCellWidth, c.left, kColumns);
    if (c.right == c.left && r.right > r.left && c.right < kColumns) {
        ++c.right;
    }
    int middle = static_cast<int>(r.top + r.bottom) / 2;
    c.textRow = std::clamp(middle / kCellHeight, 0, kRows - 1);
    int half = kCellHeight / 2;
    c.top = std::clamp((static_cast<int>(r.top) - half + kCellHeight - 1) / kCellHeight, 0, kRows);
    c.bottom = std::clamp((static_cast<int>(r.bottom) - 1 - half) / kCellHeight + 1, 0, kRows);
    if (c.bottom <= c.top) {
        c.top = c.textRow;
        c.bottom = c.textRow + 1;
    }
    return c;
}

RECT offset(RECT r, const RECT& by) {
    r.left += by.left;
    r.right += by.left;
    r.top += by.top;
    r.bottom += by.top;
    return r;
}

int textWidth(const std::u16string& text) { return static_cast<int>(text.size()); }

// A line of text in a span of columns, placed as the window's alignment asks; cut to fit.
void putAligned(int row, int left, int width, const std::u16string& text, int align) {
    if (width <= 0 || row < 0 || row >= kRows) {
        return;
    }
    int used = std::min(textWidth(text), width);
    int column = left;
    if (align == 1) {
        column = left + (width - used) / 2;
    } else if (align == 2) {
        column = left + width - used;
    }
    putText(row, column, narrow(text.substr(0, used).c_str()), used);
}

void fillCells(const Cells& c) {
    for (int row = c.top; row < c.bottom; ++row) {
        fillRow(row, c.left, c.width());
    }
}

// Words of a text laid out in lines of at most `width` characters (line ends kept).
std::vector<std::u16string> wrap(const std::u16string& text, int width) {
    std::vector<std::u16string> lines;
    std::u16string line;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of(u" \n", at);
        std::u16string word = text.substr(at, end == text.npos ? text.npos : end - at);
        if (!line.empty() && textWidth(line) + 1 + textWidth(word) > width) {
            lines.push_back(line);
            line.clear();
        }
        while (textWidth(word) > width) {
            lines.push_back(word.substr(0, width));
            word = word.substr(width);
        }
        line += line.empty() ? word : u" " + word;
        if (end == text.npos) {
            break;
        }
        if (text[end] == u'\n') {
            lines.push_back(line);
            line.clear();
        }
        at = end + 1;
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// ---- Pictures: each cell shows two pixels' worth of colour, upper and lower half ----

struct Rgb {
    int r = 255, g = 255, b = 255;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
};

// The window system's bitmap reader decodes the picture; the screen keeps its colours.
bool decodeBitmap(HMODULE module, int number, Picture& out) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(number), RT_BITMAP);
    if (!found) {
        return false;
    }
    const void* data = LockResource(LoadResource(module, found));
    std::vector<uint32_t> rgb;
    if (!data || !host::decodeBitmap(data, SizeofResource(module, found), out.width, out.height, rgb)) {
        out = Picture{};
        return false;
    }
    out.pixels.resize(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) {
        out.pixels[i] = {static_cast<int>(rgb[i] >> 16 & 0xFF), static_cast<int>(rgb[i] >> 8 & 0xFF),
                         static_cast<int>(rgb[i] & 0xFF)};
    }
    return true;
}

// The terminal colour nearest to a colour: the 6x6x6 cube and grey ramp of 256-colour terminals,
// else the eight basic colours.
short terminalColour(const Rgb& c) {
    if (COLORS >= 256) {
        auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
        if (std::abs(c.r - c.g) < 12 && std::abs(c.g - c.b) < 12 && c.r > 4 && c.r < 246) {
            return static_cast<short>(232 + std::clamp((c.r - 8) / 10, 0, 23));
        }
        return static_cast<short>(16 + 36 * level(c.r) + 6 * level(c.g) + level(c.b));
    }
    short best = COLOR_WHITE;
    int bestDistance = 1 << 30;
    for (short colour = 0; colour < 8; ++colour) {
        Rgb basic{colour & 1 ? 205 : 0, colour & 2 ? 205 : 0, colour & 4 ? 205 : 0};
        if (colour == COLOR_WHITE) {
            basic = {255, 255, 255};
        }
        int d = (basic.r - c.r) * (basic.r - c.r) + (basic.g - c.g) * (basic.g - c.g) +
                (basic.b - c.b) * (basic.b - c.b);
        if (d < bestDistance) {
            bestDistance = d;
            best = colour;
        }
    }
    return best;
}

std::map<std::pair<short, short>, short> colourPairs;

attr_t pairFor(short foreground, short background) {
    auto key = std::make_pair(foreground, background);
    auto found = colourPairs.find(key);
    if (found != colourPairs.end()) {
        return COLOR_PAIR(found->second);
    }
    short next = static_cast<short>(Key + 1 + colourPairs.size());
    if (next >= COLOR_PAIRS || next >= 0x7FFF) {
        return COLOR_PAIR(Paper);
    }
    init_pair(next, foreground, background);
    colourPairs[key] = next;
    return COLOR_PAIR(next);
}

std::map<std::pair<HMODULE, int>, Picture> pictures;

void drawPicture(const Window& w, const RECT& at) {
    auto key = std::make_pair(static_cast<HMODULE>(w.instance), w.bitmapId);
    auto found = pictures.find(key);
    if (found == pictures.end()) {
        Picture picture;
        decodeBitmap(w.instance, w.bitmapId, picture);
        found = pictures.emplace(key, std::move(picture)).first;
    }
    const Picture& picture = found->second;
    if (picture.pixels.empty()) {
        return;
    }
    Cells c = cellsOf(at);
    // The mean colour of the picture's pixels inside a box of the screen; paper outside it.
    auto mean = [&](int x0, int y0, int x1, int y1) {
        long r = 0, g = 0, b = 0, n = 0;
        for (int y = std::max<int>(y0, at.top); y < std::min<int>(y1, at.bottom); ++y) {
            for (int x = std::max<int>(x0, at.left); x < std::min<int>(x1, at.right); ++x) {
                int px = x - at.left, py = y - at.top;
                if (px < picture.width && py < picture.height) {
                    const Rgb& p = picture.pixels[static_cast<size_t>(py) * picture.width + px];
                    r += p.r, g += p.g, b += p.b, ++n;
                }
            }
        }
        return n ? Rgb{static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)} : Rgb{};
    };
    for (int row = c.top; row < c.bottom; ++row) {
        for (int column = c.left; column < c.right; ++column) {
            int x = column * kCellWidth, y = row * kCellHeight;
            Rgb upper = mean(x, y, x + kCellWidth, y + kCellHeight / 2);
            Rgb lower = mean(x, y + kCellHeight / 2, x + kCellWidth, y + kCellHeight);
            if (!has_colors()) {
                int ink = (upper.r + upper.g + upper.b + lower.r + lower.g + lower.b) / 6;
                attrset(COLOR_PAIR(Paper));
                putText(row, column, ink < 96 ? "#" : ink < 200 ? "+" : " ", 1);
            } else if (utf8) {
                attrset(pairFor(terminalColour(upper), terminalColour(lower)));
                putText(row, column, "\u2580", 1);
            } else {
                Rgb both{(upper.r + lower.r) / 2, (upper.g + lower.g) / 2, (upper.b + lower.b) / 2};
                attrset(pairFor(COLOR_BLACK, terminalColour(both)));
                putText(row, column, " ", 1);
            }
        }
    }
}

// ---- Windows ----

struct ProgramScreen {
    bool wanted = false; // stdin and stdout are terminals
    bool drawing = false;
    bool poweredOn = true;
    int watch = -1;  // inotify on <root>/run, where the power state changes
    int signals = -1; // signalfd of SIGWINCH and SIGTSTP
    std::chrono::steady_clock::time_point lastDraw{};
};

ProgramScreen program;

int alignOf(const Window& w) {
    switch (w.kind) {
    case Kind::Static:
        return (w.style & SS_TYPEMASK) == SS_CENTER ? 1 : (w.style & SS_TYPEMASK) == SS_RIGHT ? 2 : 0;
    case Kind::Edit:
        return (w.style & 3) == ES_CENTER ? 1 : (w.style & 3) == ES_RIGHT ? 2 : 0;
    default:
        return 0;
    }
}

void drawControl(const Window& c, HWND focused) {
    RECT at = screenRect(c);
    Cells cells = cellsOf(at);
    attr_t focus = c.handle == focused ? A_REVERSE : A_NORMAL;
    switch (c.kind) {
    case Kind::Static:
        if (c.bitmapId) {
            drawPicture(c, at);
        } else {
            attrset(COLOR_PAIR(Paper));
            auto lines = (c.style & SS_TYPEMASK) <= SS_RIGHT && cells.bottom - cells.top > 1
                             ? wrap(c.text, cells.width())
                             : std::vector<std::u16string>{c.text};
            int row = lines.size() > 1 ? cells.top : cells.textRow;
            for (const auto& line : lines) {
                if (row < cells.bottom || lines.size() == 1) {
                    putAligned(row++, cells.left, cells.width(), line, alignOf(c));
                }
            }
        }
        break;
    case Kind::Edit:
        attrset(COLOR_PAIR(Field) | focus);
        fillRow(cells.textRow, cells.left, cells.width());
        putAligned(cells.textRow, cells.left, cells.width(), c.text, alignOf(c));
        break;
    case Kind::ListBox: {
        for (int row = cells.top; row < cells.bottom; ++row) {
            int index = c.topIndex + (row - cells.top);
            bool selected = index == c.selection;
            attrset(COLOR_PAIR(Field) | (selected && c.handle == focused ? A_REVERSE : A_NORMAL));
            fillRow(row, cells.left, cells.width());
            if (index >= 0 && index < static_cast<int>(c.items.size())) {
                putAligned(row, cells.left + 1, cells.width() - 1, c.items[index], 0);
            }
        }
        break;
    }
    case Kind::UpDown: {
        attrset(COLOR_PAIR(Key) | A_BOLD);
        fillRow(cells.textRow, cells.left, cells.width());
        bool horizontal = c.style & UDS_HORZ;
        std::string arrows = utf8 ? (horizontal ? "\u25c2\u25b8" : "\u25b4\u25be") : (horizontal ? "<>" : "^v");
        if (horizontal) {
            // Each arrow on a cell whose middle falls in its own half, so a tap on it presses it.
            int middle = static_cast<int>(at.left + at.right) / 2;
            int forward = std::clamp((middle - kCellWidth / 2 + kCellWidth - 1) / kCellWidth, 1, kColumns - 1);
            putAligned(cells.textRow, forward - 1, 2, widen(arrows), 0);
        } else {
            putAligned(cells.textRow, cells.left, cells.width(), widen(arrows), 1);
        }
        break;
    }
    case Kind::Button: {
        attrset(COLOR_PAIR(Paper));
        if (hasCheckState(c.style)) {
            std::u16string box = c.check == BST_CHECKED ? u"[x]" : c.check == BST_INDETERMINATE ? u"[-]" : u"[ ]";
            attrset(COLOR_PAIR(Paper) | focus);
            putAligned(cells.textRow, cells.left, std::min(3, cells.width()), box, 0);
            attrset(COLOR_PAIR(Paper));
            putAligned(cells.textRow, cells.left + 4, cells.width() - 4, c.text, 0);
        } else {
            attrset(COLOR_PAIR(Bar) | A_BOLD | focus);
            fillRow(cells.textRow, cells.left, cells.width());
            putAligned(cells.textRow, cells.left, cells.width(), c.text, 1);
        }
        break;
    }
    default:
        break;
    }
}

void drawPainted(const Window& w) {
    RECT origin = screenRect(w);
    attrset(COLOR_PAIR(Paper));
    for (const auto& item : w.painted) {
        if (!item.bitmap) {
            Cells cells = cellsOf(offset(item.rect, origin));
            int align = item.format & DT_CENTER ? 1 : item.format & DT_RIGHT ? 2 : 0;
            int row = item.format & DT_VCENTER ? cells.textRow : cells.top;
            putAligned(row, cells.left, cells.width(), item.text, align);
        }
    }
}

void drawTopLevel(const Window& w, HWND focused) {
    RECT at = screenRect(w);
    Cells cells = cellsOf(at);
    switch (w.kind) {
    case Kind::MenuBar: {
        attrset(COLOR_PAIR(Bar) | A_BOLD);
        fillCells(cells);
        int half = cells.width() / 2;
        for (size_t i = 0; i < w.buttons.size() && i < 2; ++i) {
            bool open = w.popupButton == static_cast<int>(i);
            attrset(COLOR_PAIR(Bar) | A_BOLD | (open ? A_REVERSE : A_NORMAL));
            putAligned(cells.textRow, cells.left + static_cast<int>(i) * half, half, w.buttons[i].text, 1);
        }
        break;
    }
    case Kind::MenuPopup: {
        for (size_t i = 0; i < w.entries.size(); ++i) {
            Cells row = cellsOf(offset(menuEntryRect({0, 0, at.right - at.left, 0}, static_cast<int>(i)), at));
            bool lit = openPopup() && openPopup()->handle == w.handle && keys::menuRow() == static_cast<int>(i);
            attrset(COLOR_PAIR(Menu) | (lit ? A_REVERSE : A_NORMAL));
            fillRow(row.textRow, row.left, row.width());
            putAligned(row.textRow, row.left + 1, row.width() - 1, w.entries[i].text, 0);
        }
        break;
    }
    default: {
        attrset(COLOR_PAIR(Paper));
        fillCells(cells);
        if (w.messageBox) {
            // A framed box with its caption on top.
            attrset(COLOR_PAIR(Bar) | A_BOLD);
            fillRow(cells.top, cells.left, cells.width());
            putAligned(cells.top, cells.left + 1, cells.width() - 2, w.text, 0);
            attrset(COLOR_PAIR(Paper));
            int bottom = cells.bottom - 1;
            for (int row = cells.top + 1; row <= bottom; ++row) {
                mvaddch(1 + row, 1 + cells.left, row == bottom ? ACS_LLCORNER : ACS_VLINE);
                mvaddch(1 + row, cells.right, row == bottom ? ACS_LRCORNER : ACS_VLINE);
            }
            for (int column = cells.left + 1; column < cells.right - 1; ++column) {
                mvaddch(1 + bottom, 1 + column, ACS_HLINE);
            }
        }
        drawPainted(w);
        for (auto it = w.children.rbegin(); it != w.children.rend(); ++it) {
            auto child = findWindow(*it);
            if (child && shownOnScreen(*child)) {
                drawControl(*child, focused);
            }
        }
        break;
    }
    }
}

std::string topBarTime() {
    SYSTEMTIME now = toSystemTime(deviceNow());
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u", now.wHour, now.wMinute);
    return text;
}

std::string frontTitle() {
    HWND front = user::front();
    for (auto w = findWindow(front); w; w = findWindow(w->owner)) {
        if (!w->text.empty()) {
            return narrow(w->text.c_str());
        }
    }
    return "";
}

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
    drawTopBar(frontTitle(), topBarTime());
    drawPaper();
    HWND focused = focusWindow();
    auto order = topLevelOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        auto w = findWindow(*it);
        if (w && !w->destroying && shownOnScreen(*w)) {
            drawTopLevel(*w, focused);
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
    while (::read(program.watch, events, sizeof events) > 0) {
    }
    program.poweredOn = devicePoweredOn();
}

// The terminal was resized (SIGWINCH): the next draw repaints it whole at the new size. Ctrl-Z
// (SIGTSTP): the program stops with its job and takes the terminal again when continued.
void onTerminalSignal() {
    struct signalfd_siginfo info;
    while (::read(program.signals, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGTSTP) {
            screen::stopWithJob();
        } else {
            screen::resized();
        }
    }
}

bool showsWindow() {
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
    program.wanted = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
    if (program.wanted) {
        setIdleHook(onIdle);
    }
}

} // namespace host
