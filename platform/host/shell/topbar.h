// topbar.h - the shell's top bar, which it paints itself over the screen.
#pragma once

#include "gdi.h"

namespace host::shell {

// The top bar, 26 pixels along the top of the screen: the front window's title and the time,
// recorded in screen coordinates.
void paintTopBar(std::vector<PaintOp>& ops);

} // namespace host::shell
