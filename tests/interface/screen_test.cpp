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

class Screen : public ::testing::TestWithParam<ScreenState> {};

TEST_P(Screen, MatchesItsReference) {
    const ScreenState& state = GetParam();
    runToState(state, [name = std::string(state.name)] { expectReference(name, frameNow()); });
}

INSTANTIATE_TEST_SUITE_P(States, Screen, ::testing::ValuesIn(screenStates()), stateName);

} // namespace
} // namespace ui
