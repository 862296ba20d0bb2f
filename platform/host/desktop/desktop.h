// desktop.h - the window display driver's one entry besides its attachment: showing a frame, for what measures it.
#pragma once

#include <cstdint>

namespace host::desktop {

// Shows a 240 x 320 frame in the window, then reads the window's events: the present hook the
// driver installs when it is attached.
void present(const uint32_t* pixels, void* context);

} // namespace host::desktop
