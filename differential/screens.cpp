// screens.cpp - on the simulated device: NoxaVeltUI in each state of the pixel comparison, its windows' rectangles printed as rects.cpp prints wine's.
//
// `noxavelt_screens OUTDIR [STATE...]` runs the program in-process on a test device whose clock
// stands at 22:28:00 (the clock's text is then the same on every run) and, two seconds after the
// start, writes the windows' rectangles as OUTDIR/STATE.rects. The states are those of tools/differential: disarmed, armed
// (11010/22:30), menu (the right soft key's pop-up open), about (its "A Propos" box) and english
// (the armed record with the English satellite), and the screen composed then as OUTDIR/STATE.png.
#include "program.h"

#include "framebuffer.h"
#include "pngfile.h"
#include "window.h"

#include <cstdio>

namespace {

using host::narrow;
namespace user = host::user;

std::string quoted(const std::u16string& text) {
    std::string out;
    for (char c : narrow(text.c_str())) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            continue;
        } else {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
    }
    return out;
}

void print(FILE* out, const char* scope, const std::u16string& kind, int id,
           const std::u16string& text, RECT r) {
    std::fprintf(out, "%s %s %d \"%s\" %ld %ld %ld %ld\n", scope, narrow(kind.c_str()).c_str(), id,
                 quoted(text).c_str(), static_cast<long>(r.left), static_cast<long>(r.top),
                 static_cast<long>(r.right), static_cast<long>(r.bottom));
}

RECT offset(RECT r, LONG dx, LONG dy) {
    return {r.left - dx, r.top - dy, r.right - dx, r.bottom - dy};
}

// A window's client area on the screen: its rectangle less a caption along its top.
RECT clientOnScreen(HWND window) {
    RECT screen = user::view(window).screen;
    RECT client{};
    GetClientRect(window, &client);
    return {screen.left, screen.bottom - client.bottom, screen.left + client.right, screen.bottom};
}

void printControls(FILE* out, const char* scope, HWND window) {
    RECT client = clientOnScreen(window);
    print(out, "screen", host::widen(scope), 0, u"", client);
    print(out, scope, user::view(window).className, 0, user::view(window).text,
          offset(client, client.left, client.top));
    for (HWND child : user::children(window)) {
        user::WindowView v = user::view(child);
        if (!v.shown) {
            continue;
        }
        std::u16string text = v.bitmap ? u"#" + host::widen(std::to_string(v.bitmap).c_str()) : v.text;
        print(out, scope, v.className, v.id, text, offset(v.screen, client.left, client.top));
    }
}

// The open pop-up and its entries, relative to the top-right corner of the soft key that opened
// it: the bar's keys share the screen's width, and each entry is a row of the pop-up.
void printMenu(FILE* out, HWND popup) {
    auto p = host::findWindow(popup);
    auto bar = p ? host::findWindow(p->bar) : nullptr;
    if (!p || !bar || bar->popupButton < 0) {
        return;
    }
    LONG keyRight = (bar->popupButton + 1) * host::kScreenWidth / 2;
    LONG keyTop = host::kScreenHeight - host::kMenuBarHeight;
    RECT frame = user::view(popup).screen;
    print(out, "menu", u"#32768", 0, u"", offset(frame, keyRight, keyTop));
    for (size_t i = 0; i < p->entries.size(); ++i) {
        RECT row = host::menuEntryRect({0, 0, frame.right - frame.left, 0}, static_cast<int>(i));
        row = {frame.left + row.left, frame.top + row.top, frame.left + row.right, frame.top + row.bottom};
        print(out, "menu", u"item", static_cast<int>(p->entries[i].id), p->entries[i].text,
              offset(row, keyRight, keyTop));
    }
}

void printScreen(FILE* out) {
    HWND dialog = nullptr, box = nullptr, popup = nullptr;
    for (HWND window : user::windows()) {
        user::WindowView v = user::view(window);
        if (!v.shown) {
            continue;
        }
        if (v.className == host::kMenuPopupClass) {
            popup = window;
        } else if (v.className == host::kDialogClass && v.owner && user::view(v.owner).className == u"NoxaVelt") {
            dialog = window;
        } else if (v.className == host::kDialogClass) {
            box = window;
        }
    }
    if (!dialog) {
        std::fprintf(out, "dialog missing\n");
        return;
    }
    printControls(out, "dialog", dialog);
    if (popup) {
        printMenu(out, popup);
    }
    if (box) {
        printControls(out, "box", box);
    }
}

struct State {
    const char* name;
    const char* record;
    const char* language;
    int opens; // 0: the dialog alone, 1: the Menu pop-up, 2: its "A Propos" box
};

const State states[] = {
    {"disarmed", "00000/0:0", "0x040C", 0}, {"armed", "11010/22:30", "0x040C", 0},
    {"menu", "11010/22:30", "0x040C", 1},   {"about", "11010/22:30", "0x040C", 2},
    {"english", "11010/22:30", "0x0409", 0},
};

bool shoot(const State& state, const std::string& folder) {
    ui::Program program("2026-12-21T22:28:00", state.language);
    program.device.makeFolder(ui::storageFolder);
    program.device.writeFile(ui::storageFile, state.record);
    if (state.opens >= 1) {
        program.step([] { user::pressRightSoftKey(); });
    }
    if (state.opens >= 2) {
        program.step([] { user::pickMenu(0); });
    }
    bool written = false;
    std::string path = folder + "/" + state.name + ".rects";
    int64_t at = program.device.nowMs() + 2000;
    std::string error;
    program.device.at(at, [&] {
        if (FILE* out = std::fopen(path.c_str(), "w")) {
            printScreen(out);
            written = std::fclose(out) == 0;
        }
        host::framebuffer::render();
        written = written && host::display::writePng(folder + "/" + state.name + ".png", host::framebuffer::pixels(),
                                                     host::framebuffer::kWidth, host::framebuffer::kHeight, error);
    });
    program.device.quitAt(at + 1);
    program.run();
    if (!error.empty()) {
        std::fprintf(stderr, "noxavelt_screens: %s\n", error.c_str());
    }
    return written;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: noxavelt_screens OUTDIR [STATE...]\n");
        return 2;
    }
    int failed = 0;
    for (const State& state : states) {
        bool wanted = argc == 2;
        for (int i = 2; i < argc; ++i) {
            wanted = wanted || std::string(argv[i]) == state.name;
        }
        if (wanted && !shoot(state, argv[1])) {
            std::fprintf(stderr, "noxavelt_screens: %s: nothing written\n", state.name);
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
