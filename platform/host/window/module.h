// module.h - the program's linked-in resources and the modules the window system loads (host window system only).
#pragma once

#include "device.h"

#include <cstddef>
#include <string>

namespace host {

// The compiled resource file linked into the program registers itself here before main() runs
// (the interface's resources object); the bytes must stay valid for the process's life.
void registerProgramResources(const void* bytes, size_t size);

// LoadLibraryW looks for a module named without a folder beside the program (the folder of
// /proc/self/exe), then in this folder when set, else in $POCKETPC_MODULES. In-process tests set
// it to the build's device folder, where "english.dll" is built. Kept across resetDevice().
void setModuleFolder(const std::string& folder);

// A module whose resources are the compiled resource file `bytes` (copied), for tests; freed by
// FreeLibrary. NULL with ERROR_BAD_EXE_FORMAT when the bytes are not a well-formed file.
HMODULE openResourceImage(const void* bytes, size_t size);

// The bytes from `data` to the end of the module resource that holds it (0 at its end); false
// when `data` lies in no loaded module's resources.
bool resourceExtent(const void* data, size_t& size);

} // namespace host
