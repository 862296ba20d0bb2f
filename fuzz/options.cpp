// options.cpp - fuzz target: the launcher's command line (pocketpc's option parser).
//
// Input: the arguments after the program's name, each ended by a NUL. The language is chosen from
// them first, as the launcher does; then the parser answers Bad with a reason for bad input, and
// another answer (go on, help, version) without one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// The launcher's own source, its main renamed, so that its option parser can be called here.
#define main pocketpcMain
#include "pocketpc.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"pocketpc"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    Options options;
    std::string error;
    chooseLanguage(static_cast<int>(words.size()), argv.data()); // the refusals' language, as the launcher does
    Parsed answer = parseOptions(static_cast<int>(words.size()), argv.data(), options, error);
    if ((answer == Parsed::Bad) == error.empty()) {
        std::abort();
    }
    return 0;
}
