// cells_test.cpp - NoxaVeltUI's screen mapped to the terminal's character cells, each state read as a person reads the terminal.
#include "cells.h"
#include "program.h"

#include <map>


namespace ui {
namespace {

using host::cells::Grid;
using host::cells::kColumns;
using host::cells::kRows;

Grid& gridNow() {
    static host::framebuffer::Scene scene;
    static Grid grid;
    host::framebuffer::collect(scene);
    host::cells::map(scene, grid);
    return grid;
}

std::string screenText(const Grid& grid) {
    std::string out;
    for (int row = 0; row < kRows; ++row) {
        out += host::cells::rowText(grid, row) + "\n";
    }
    return out;
}

// A text expected on a row, from a column (counted in characters).
struct Seen {
    int row, column;
    std::string text;
};

void expectShown(const Grid& grid, const std::vector<Seen>& seen) {
    for (const Seen& s : seen) {
        std::u16string row = host::widen(host::cells::rowText(grid, s.row));
        std::u16string at = static_cast<size_t>(s.column) < row.size() ? row.substr(static_cast<size_t>(s.column)) : u"";
        EXPECT_EQ(at.rfind(host::widen(s.text), 0), 0u)
            << "row " << s.row << " column " << s.column << " shows no \"" << s.text << "\":\n" << screenText(grid);
    }
}

// What each state shows: a text expected on a row, from a column.
const std::map<std::string, std::vector<Seen>> shown = {
    {"disarmed",
     {{0, 1, "NoxaVELT"}, {0, 54, "22:28"}, {5, 23, "Heure"}, {5, 41, "Minute"}, {6, 0, "Heure :"}, {6, 16, "0 "},
      {6, 31, "◂ ▸ :"}, {6, 39, "0 "}, {6, 49, "◂"}, {6, 51, "▸"}, {8, 0, "[ ] Tous les jours"},
      {8, 25, "[ ] Pas le Week-End"}, {9, 0, "[ ] Jouer un son"}, {10, 0, "Etat :"}, {10, 11, "Désactivé"},
      {11, 0, "Heure :"}, {19, 0, "[        Des/Activer        ] [            Menu           ]"}}},
    {"armed",
     {{6, 16, "22"}, {6, 39, "30"}, {8, 0, "[x] Tous les jours"}, {8, 25, "[ ] Pas le Week-End"},
      {9, 0, "[x] Jouer un son"}, {10, 13, "Activé"}}},
    {"menu",
     {{14, 33, "┌─"}, {15, 33, "│     A Propos "}, {16, 39, "Format 24/12"}, {17, 39, "Quitter"}, {18, 33, "└─"},
      {18, 58, "─┘"}, {8, 0, "[x] Tous les jours"}}},
    {"about",
     {{0, 1, "A Propos"}, {7, 0, "────"}, {8, 0, "NoxaVELT version 1.1"},
      {9, 0, "Éteint le Pocket PC à l'heure choisie, une fois ou tous les"}, {10, 0, "jours."},
      {11, 24, "│     OK     │"}, {12, 0, "────"}}},
    {"english",
     {{6, 0, "Time :"}, {8, 0, "[x] Every day"}, {8, 25, "[ ] Not weekends"}, {9, 0, "[x] Play a sound"},
      {10, 0, "State :"}, {11, 0, "Now :"}, {19, 12, "On/Off"}, {19, 43, "Menu"}}},
};

class Cells : public ::testing::TestWithParam<ScreenState> {};

// Each text at the cell of its pixel position (a cell is 4 x 16 pixels), the check boxes' state
// between their brackets, the spin arrows in their buttons, framed windows boxed.
TEST_P(Cells, EveryTextIsShownAtTheCellOfItsPosition) {
    const ScreenState& state = GetParam();
    runToState(state, [name = std::string(state.name)] { expectShown(gridNow(), shown.at(name)); });
}

INSTANTIATE_TEST_SUITE_P(States, Cells, ::testing::ValuesIn(screenStates()), stateName);

// The focus is seen on the focused control's text alone: the hour list's value, then after a
// tap the check box's text.
TEST(Cells, TheFocusMarksTheFocusedControlsText) {
    auto focused = [](const Grid& grid) {
        std::string out;
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                if (grid.cells[row][column].focus) {
                    out += std::to_string(row) + ":" + std::to_string(column) + " ";
                }
            }
        }
        return out;
    };
    Program program("2026-12-22T22:28:00", "0x040C");
    program.device.makeFolder(storageFolder);
    program.device.writeFile(storageFile, "11010/22:30");
    program.step([&] { EXPECT_EQ(focused(gridNow()), "6:16 6:17 ") << screenText(gridNow()); });
    program.step([] { EXPECT_TRUE(user::tap(IDC_PLAY_SOUND)); });
    program.step([&] {
        std::string expected;
        for (int column = 4; column < 16; ++column) {
            expected += "9:" + std::to_string(column) + " ";
        }
        EXPECT_EQ(focused(gridNow()), expected) << screenText(gridNow());
        expectShown(gridNow(), {{11, 19, "22 : 28 : 1 "}}); // the clock, after its first second
    });
    program.quit();
    EXPECT_EQ(program.run(), 0);
}

// Whatever rectangles a program paints, the mapping stays within the grid: far outside the
// screen, inverted, across its edges.
TEST(CellsOfAScene, RectanglesAnywhereStayWithinTheGrid) {
    using host::PaintOp;
    const RECT rects[] = {{-100000, -100000, 100000, 100000}, {300, 400, 100, 50},
                          {-7, -9, 3, 5},  {236, 316, 260, 340}, {0, 0, 0, 0}, {-90000, 10, 90000, 11}};
    std::vector<PaintOp> ops;
    for (const RECT& r : rects) {
        for (auto type : {PaintOp::Fill, PaintOp::Frame, PaintOp::Edge, PaintOp::Line, PaintOp::FocusRect}) {
            ops.push_back(PaintOp::shape(type, r, host::rgb(0, 0, 128)));
        }
        PaintOp text = PaintOp::shape(PaintOp::Text, r, 0);
        text.text = u"un texte assez long pour couper les mots";
        for (UINT format : {0u, DT_WORDBREAK | DT_CENTER, DT_SINGLELINE | DT_RIGHT | DT_VCENTER, DT_NOCLIP}) {
            text.format = format;
            ops.push_back(text);
        }
        PaintOp symbol = PaintOp::shape(PaintOp::Symbol, r, 0);
        ops.push_back(symbol);
    }
    host::framebuffer::Scene scene;
    for (const RECT& clip : rects) {
        scene.parts.push_back({&ops, {-5, 7}, clip});
    }
    static Grid grid;
    host::cells::map(scene, grid);
    EXPECT_EQ(host::cells::rowText(grid, kRows), "");
}

} // namespace
} // namespace ui
