// language.h - the launcher's messages in the device's language: French for 0x040C, else English.
#pragma once

#include "device.h"

namespace host::launcher {

inline bool french() { return GetUserDefaultUILanguage() == 0x040C; }

// The text in the device's language.
inline const char* say(const char* english, const char* frenchText) { return french() ? frenchText : english; }

} // namespace host::launcher
