// snapshot.cpp - the screenshot key: the frame composed now, written as the next free pocketpc-N.png of the current folder.
#include "snapshot.h"

#include "framebuffer.h"
#include "pngfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace host::display {

namespace {

constexpr int kMostScreenshots = 100000;

} // namespace

bool saveScreen(std::string* written, std::string* error) {
    framebuffer::render();
    std::string why = "no free name";
    for (int n = 1; n <= kMostScreenshots; ++n) {
        std::string name = "pocketpc-" + std::to_string(n) + ".png";
        // The name is claimed by creating it, so two savers never take the same one.
        int claimed = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (claimed < 0) {
            if (errno == EEXIST) {
                continue;
            }
            why = name + ": " + std::strerror(errno);
            break;
        }
        ::close(claimed);
        if (!writePng(name, framebuffer::pixels(), framebuffer::kWidth, framebuffer::kHeight, why)) {
            ::unlink(name.c_str());
            break;
        }
        if (written) {
            *written = name;
        }
        return true;
    }
    if (error) {
        *error = why;
    }
    return false;
}

} // namespace host::display
