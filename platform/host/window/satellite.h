// satellite.h - a satellite module file read as data: its ELF structure checked against the file's size, the resource file it exports found (host window system only).
#pragma once

#include "platform.h"

#include <vector>

namespace host {

// A satellite such as "english.dll" is a shared library that exports its compiled resource file
// as `pocketpc_resources` and `pocketpc_resources_size`. It carries resources only, so it is read
// as data, never mapped or run: its ELF headers, section table and the two symbols are checked
// against the file's real size, and a file that does not hold together is refused before
// anything of it is used.
enum class Satellite { Good, NoResources, Malformed };

// Reads the resource file the library file `bytes` exports into `resources`, left empty for a
// library that exports none.
Satellite readSatellite(const std::vector<BYTE>& bytes, std::vector<BYTE>& resources);

} // namespace host
