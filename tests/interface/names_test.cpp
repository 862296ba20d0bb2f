// names_test.cpp - the interface finds and writes its store's folder whatever the case its names have there.
#include "program.h"

#include <filesystem>

namespace ui {
namespace {

TEST(StoreNames, AFolderNamedInAnotherCaseIsTheOneWrittenTo) {
    Program program;
    program.device.makeFolder("\\Storage\\program files\\noxavelt");
    program.step([] { EXPECT_TRUE(user::pressLeftSoftKey()); }); // arms: the record is written
    program.quit();
    EXPECT_EQ(program.run(), 0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(program.device.hostPath("\\Storage"))) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"program files"});
    EXPECT_EQ(program.device.readFile("\\Storage\\program files\\noxavelt\\NoxaVelt.cfg"), "10000/0:0");
}

} // namespace
} // namespace ui
