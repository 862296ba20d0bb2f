// display.cpp - links the terminal display driver into a program: the window system attaches it with the first window.
#include "screen.h"
#include "window.h"

namespace {

const bool installed = (host::setDisplayDriver(host::attachScreen), true);

} // namespace
