// snapshot.h - the screenshot key of the terminal and the window: the screen as it is now, written as a PNG in the current folder.
#pragma once

#include <string>

namespace host::display {

// Composes the frame and writes it as pocketpc-N.png in the current folder, N the first number
// from 1 whose file is not there yet; false with `error` set when it cannot be written.
bool saveScreen(std::string* written = nullptr, std::string* error = nullptr);

} // namespace host::display
