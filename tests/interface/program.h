// program.h - NoxaVeltUI run in-process on a test device, with a person's steps on its screen.
#pragma once

#include "config.h"
#include "loading.h"
#include "main.h"
#include "resource.h"
#include "settings.h"
#include "testing.h"
#include "user.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace ui {

namespace user = host::user;

inline const char* const storageFolder = "\\Storage\\Program Files\\NoxaVelt";
inline const char* const ipsmFolder = "\\IPSM\\Program Files\\NoxaVelt";
inline const char* const cardFolder = "\\Storage Card\\Program Files\\NoxaVelt";
inline const char* const storageFile = "\\Storage\\Program Files\\NoxaVelt\\NoxaVelt.cfg";
inline const char* const ipsmFile = "\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg";
inline const char* const cardFile = "\\Storage Card\\Program Files\\NoxaVelt\\NoxaVelt.cfg";

inline const char16_t* const activeFr = u"Activé";
inline const char16_t* const inactiveFr = u"Désactivé";

// One run of the program: a fresh device (the file on \Storage unless told otherwise), the
// interface's state back to zero, the device's language, and the steps a person takes. Step i
// runs 400 ms after step i-1 (the first 400 ms after the start), so each step sees what the
// input of the one before did once the program's loop dispatched it.
class Program {
  public:
    explicit Program(const char* localTime = "2026-12-21T22:28:00", const char* language = "0x040C")
        : device(localTime, "NoxaVeltUI") {
        setenv("POCKETPC_UILANG", language, 1);
        unsetenv("POCKETPC_MODULES");
        host::setModuleFolder(NOXAVELT_BINARY_DIR "/device");
        ConfigIndex = 0;
        active = 0;
        twelveHour = 0;
        dialogWindow = NULL;
        resourceModule = NULL;
        memset(activeText, 0, sizeof activeText);
        memset(inactiveText, 0, sizeof inactiveText);
        memset(loadingText, 0, sizeof loadingText);
    }
    ~Program() { unsetenv("POCKETPC_UILANG"); }

    // A step; `then` is called from the program's waits.
    void step(std::function<void()> then) { steps_.push_back(std::move(then)); }
    // "Quitter" from the right soft key's pop-up, as a person ends the program.
    void quit(const char16_t* entry = u"Quitter") {
        step([] { EXPECT_TRUE(user::pressRightSoftKey()); });
        step([entry] { EXPECT_TRUE(user::pickMenu(entry)); });
    }

    // Runs WinMain with the steps and returns its exit code; 99 when the program was still
    // running an hour later (it was then told to end). Every step must have run.
    int run(HINSTANCE instance = host::programInstance()) {
        int64_t start = device.nowMs();
        auto done = std::make_shared<size_t>(0);
        for (size_t i = 0; i < steps_.size(); ++i) {
            device.at(start + 400 * static_cast<int64_t>(i + 1), [this, i, done] {
                SCOPED_TRACE("step " + std::to_string(i + 1));
                steps_[i]();
                ++*done;
            });
        }
        device.quitAt(start + 3600 * 1000, 99);
        int code = WinMain(instance, nullptr, nullptr, SW_SHOW);
        EXPECT_EQ(*done, steps_.size()) << "the program ended before the person was done";
        return code;
    }

    host::testing::Device device;

  private:
    std::vector<std::function<void()>> steps_;
};

// ---- The screen's states ---------------------------------------------------------------------

// A state a person brings the screen to: the record at the start (null: none), the device's
// language, the steps before the screen is looked at, those that leave the state before quitting.
struct ScreenState {
    const char* name;
    const char* record;
    const char* language;
    std::vector<std::function<void()>> steps;
    std::vector<std::function<void()>> after;
    const char16_t* quit = u"Quitter";
};

inline void PrintTo(const ScreenState& state, std::ostream* out) { *out << state.name; }
inline std::string stateName(const ::testing::TestParamInfo<ScreenState>& info) { return info.param.name; }

// Disarmed (the first run), armed 22:30 daily with sound, the Menu pop-up open, the About box,
// and the English satellite, the device two minutes before 22:30.
inline std::vector<ScreenState> screenStates() {
    return {ScreenState{"disarmed", nullptr, "0x040C", {}, {}},
            ScreenState{"armed", "11010/22:30", "0x040C", {}, {}},
            ScreenState{"menu", "11010/22:30", "0x040C", {[] { EXPECT_TRUE(user::pressRightSoftKey()); }},
                        {[] { EXPECT_TRUE(user::pressRightSoftKey()); }}},
            ScreenState{"about", nullptr, "0x040C",
                        {[] { EXPECT_TRUE(user::pressRightSoftKey()); }, [] { EXPECT_TRUE(user::pickMenu(u"A Propos")); }},
                        {[] { EXPECT_TRUE(user::dismissMessageBox()); }}},
            ScreenState{"english", "11010/22:30", "0x0409", {}, {}, u"Quit"}};
}

// Runs the program to a state, calls `look` there, then leaves it and quits.
inline void runToState(const ScreenState& state, std::function<void()> look) {
    Program program("2026-12-22T22:28:00", state.language);
    program.device.makeFolder(storageFolder);
    if (state.record) {
        program.device.writeFile(storageFile, state.record);
    }
    program.step([] {});
    for (const auto& step : state.steps) {
        program.step(step);
    }
    program.step(std::move(look));
    for (const auto& step : state.after) {
        program.step(step);
    }
    program.quit(state.quit);
    EXPECT_EQ(program.run(), 0);
}

inline std::u16string loadString(HMODULE module, UINT id) {
    WCHAR buffer[256];
    memset(buffer, 0, sizeof buffer);
    LoadStringW(module, id, buffer, 256);
    return buffer;
}

inline std::string show(const std::u16string& text) {
    return host::narrow(text.c_str());
}

// ---- Resource modules with parts missing -----------------------------------------------------

// The program's compiled French resource file, split into its entries, which a test can drop or
// change before opening the result as a module.
class ResourceImage {
  public:
    struct Entry {
        std::string header; // sizes, type, name and the fixed fields, as in the file
        std::string data;
        int type() const { return ordinal(8); }
        int name() const { return ordinal(typeEnd()); }

      private:
        size_t typeEnd() const {
            if (word(8) == 0xFFFF) {
                return 12;
            }
            size_t at = 8;
            while (word(at) != 0) {
                at += 2;
            }
            return (at + 2 + 3) & ~size_t(3);
        }
        int ordinal(size_t at) const { return word(at) == 0xFFFF ? word(at + 2) : -1; }
        int word(size_t at) const {
            return static_cast<unsigned char>(header[at]) |
                   static_cast<unsigned char>(header[at + 1]) << 8;
        }
    };

    ResourceImage() {
        std::ifstream in(NOXAVELT_BINARY_DIR "/interface/resources/noxavelt_fr.res",
                         std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t at = 0;
        while (at + 8 <= bytes.size()) {
            uint32_t dataSize = 0, headerSize = 0;
            memcpy(&dataSize, bytes.data() + at, 4);
            memcpy(&headerSize, bytes.data() + at + 4, 4);
            Entry entry{bytes.substr(at, headerSize), bytes.substr(at + headerSize, dataSize)};
            entries_.push_back(entry);
            at = (at + headerSize + dataSize + 3) & ~size_t(3);
        }
        EXPECT_GT(entries_.size(), 10u) << "the French resource file was not found";
    }

    void drop(int type, int name) {
        std::erase_if(entries_,
                      [&](const Entry& e) { return e.type() == type && e.name() == name; });
    }
    // Empties string `id` of its string table block, as if the script had not defined it.
    void dropString(UINT id) {
        for (auto& e : entries_) {
            if (e.type() != 6 || e.name() != static_cast<int>(id / 16 + 1)) {
                continue;
            }
            std::string out;
            size_t at = 0;
            for (UINT slot = 0; slot < 16 && at + 2 <= e.data.size(); ++slot) {
                size_t length = static_cast<unsigned char>(e.data[at]) |
                                static_cast<unsigned char>(e.data[at + 1]) << 8;
                if (slot == id % 16) {
                    out += std::string(2, '\0');
                } else {
                    out += e.data.substr(at, 2 + 2 * length);
                }
                at += 2 + 2 * length;
            }
            e.data = out;
        }
    }

    // A module holding what is left; closed when the image goes.
    HMODULE open() {
        std::string bytes;
        for (auto& e : entries_) {
            uint32_t dataSize = static_cast<uint32_t>(e.data.size());
            memcpy(e.header.data(), &dataSize, 4);
            bytes += e.header + e.data;
            bytes.resize((bytes.size() + 3) & ~size_t(3), '\0');
        }
        module_ = host::openResourceImage(bytes.data(), bytes.size());
        EXPECT_NE(module_, nullptr);
        return module_;
    }
    ~ResourceImage() {
        if (module_) {
            FreeLibrary(module_);
        }
    }

  private:
    std::vector<Entry> entries_;
    HMODULE module_ = nullptr;
};

} // namespace ui
