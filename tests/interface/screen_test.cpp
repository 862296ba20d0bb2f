// screen_test.cpp - NoxaVeltUI's screen in pixels, each state compared with its reviewed reference image.
#include "../png.h"
#include "framebuffer.h"
#include "pngfile.h"
#include "program.h"

#include <filesystem>

namespace ui {
namespace {

namespace fs = std::filesystem;

const fs::path references = NOXAVELT_SOURCE_DIR "/tests/interface/reference";
const fs::path made = NOXAVELT_BINARY_DIR "/screens";

// The frame as it is now, composed from the windows' paint passes.
std::vector<uint32_t> frameNow() {
    host::framebuffer::render();
    const uint32_t* p = host::framebuffer::pixels();
    return {p, p + host::framebuffer::kWidth * host::framebuffer::kHeight};
}

// Compares a frame with tests/interface/reference/<name>.png. NOXAVELT_UPDATE_REFERENCES=1
// writes the frame as the new reference instead; the change is then reviewed as an image diff.
void expectReference(const std::string& name, const std::vector<uint32_t>& frame) {
    using host::framebuffer::kHeight;
    using host::framebuffer::kWidth;
    std::string error;
    fs::path reference = references / (name + ".png");
    if (const char* update = std::getenv("NOXAVELT_UPDATE_REFERENCES"); update && std::string(update) == "1") {
        ASSERT_TRUE(host::display::writePng(reference.string(), frame.data(), kWidth, kHeight, error)) << error;
        return;
    }
    fs::create_directories(made);
    fs::path actual = made / (name + ".png");
    ASSERT_TRUE(host::display::writePng(actual.string(), frame.data(), kWidth, kHeight, error)) << error;
    testing_png::Image expected;
    ASSERT_TRUE(testing_png::read(reference.string(), expected, error)) << error;
    ASSERT_EQ(expected.width, kWidth);
    ASSERT_EQ(expected.height, kHeight);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
        if (frame[i] != expected.pixels[i] && differ++ == 0) {
            first = i;
        }
    }
    EXPECT_EQ(differ, 0u) << name << ": " << differ << " pixels differ from " << reference.string()
                          << ", the first at (" << first % kWidth << ", " << first / kWidth << "); this frame is "
                          << actual.string() << ".\nIf the change is meant, run the test again with "
                          << "NOXAVELT_UPDATE_REFERENCES=1 and review the new image in the commit.";
}

struct State {
    const char* name;
    const char* record;   // the configuration file's record at the start; null: none
    const char* language;
    std::vector<std::function<void()>> steps; // before the frame is taken
    std::vector<std::function<void()>> after; // to leave the state before quitting
    const char16_t* quit = u"Quitter";
};

void PrintTo(const State& state, std::ostream* out) { *out << state.name; }

class Screen : public ::testing::TestWithParam<State> {};

TEST_P(Screen, MatchesItsReference) {
    const State& state = GetParam();
    Program program("2026-12-22T22:28:00", state.language);
    program.device.makeFolder(storageFolder);
    if (state.record) {
        program.device.writeFile(storageFile, state.record);
    }
    program.step([] {});
    for (const auto& step : state.steps) {
        program.step(step);
    }
    program.step([name = std::string(state.name)] { expectReference(name, frameNow()); });
    for (const auto& step : state.after) {
        program.step(step);
    }
    program.quit(state.quit);
    EXPECT_EQ(program.run(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    States, Screen,
    ::testing::Values(
        State{"disarmed", nullptr, "0x040C", {}, {}},
        State{"armed", "11010/22:30", "0x040C", {}, {}},
        State{"menu", "11010/22:30", "0x040C", {[] { EXPECT_TRUE(user::pressRightSoftKey()); }},
              {[] { EXPECT_TRUE(user::pressRightSoftKey()); }}},
        State{"about", nullptr, "0x040C",
              {[] { EXPECT_TRUE(user::pressRightSoftKey()); }, [] { EXPECT_TRUE(user::pickMenu(u"A Propos")); }},
              {[] { EXPECT_TRUE(user::dismissMessageBox()); }}},
        State{"english", "11010/22:30", "0x0409", {}, {}, u"Quit"}),
    [](const ::testing::TestParamInfo<State>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ui
