// window.cpp - the window display driver: the device's screen in a desktop window through SDL2, the pointer as the stylus, the keys as on the terminal.
//
// Linked into a program that shows windows, it installs itself as the window driver before main();
// the window system attaches it with the framebuffer when POCKETPC_DISPLAY is "window". SDL2 is
// loaded then (dlopen), so a program that never opens the window maps nothing of SDL or X11. The
// window shows each frame the framebuffer presents, scaled by whole pixels; a press of the left
// button taps the device at that point, and keys are the device's keys (keys.h), F12 saving the
// screen as a PNG in the current folder. The window's events are read when the X connection has
// some and after each frame; closing the window ends the program as "Quitter" does. A device that
// is off shows a dark screen; any key or tap is then its power button.
#include "device.h"
#include "desktop.h"

#include "drivers.h"
#include "framebuffer.h"
#include "keys.h"
#include "snapshot.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace host::desktop {

namespace {

// The SDL functions the window uses, looked up in the library once it is loaded.
#define NOXAVELT_SDL_FUNCTIONS(F)                                                                    \
    F(SDL_Init) F(SDL_GetError) F(SDL_CreateWindow) F(SDL_CreateRenderer) F(SDL_CreateTexture)       \
    F(SDL_RenderSetLogicalSize) F(SDL_UpdateTexture) F(SDL_RenderClear) F(SDL_RenderCopy)            \
    F(SDL_RenderPresent) F(SDL_PollEvent) F(SDL_GetWindowWMInfo) F(SDL_GetVersion)                   \
    F(SDL_SetHint) F(SDL_SetWindowTitle)

struct Sdl {
#define NOXAVELT_SDL_POINTER(name) decltype(&::name) name = nullptr;
    NOXAVELT_SDL_FUNCTIONS(NOXAVELT_SDL_POINTER)
#undef NOXAVELT_SDL_POINTER
};

Sdl sdl;
const char kTitle[] = "Pocket PC";
const char kTitleOff[] = "Pocket PC (switched off)";
bool shownOn = true;
SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;

bool load() {
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "pocketpc: no window: %s\n", dlerror());
        return false;
    }
    bool found = true;
#define NOXAVELT_SDL_LOOKUP(name)                                                                    \
    sdl.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                          \
    found = found && sdl.name != nullptr;
    NOXAVELT_SDL_FUNCTIONS(NOXAVELT_SDL_LOOKUP)
#undef NOXAVELT_SDL_LOOKUP
    if (!found) {
        std::fprintf(stderr, "pocketpc: no window: the SDL2 library lacks a function\n");
    }
    return found;
}

keys::Key deviceKey(const SDL_Keysym& key) {
    bool shift = (key.mod & KMOD_SHIFT) != 0;
    switch (key.sym) {
    case SDLK_F1:
        return keys::Key::LeftSoftKey;
    case SDLK_F2:
        return keys::Key::RightSoftKey;
    case SDLK_TAB:
        return shift ? keys::Key::BackTab : keys::Key::Tab;
    case SDLK_LEFT:
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
        return keys::Key::Left;
    case SDLK_RIGHT:
    case SDLK_PLUS:
    case SDLK_KP_PLUS:
        return keys::Key::Right;
    case SDLK_EQUALS:
        return shift ? keys::Key::Right : keys::Key::Other; // "+" on most layouts
    case SDLK_UP:
        return keys::Key::Up;
    case SDLK_DOWN:
        return keys::Key::Down;
    case SDLK_SPACE:
        return keys::Key::Space;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return keys::Key::Enter;
    case SDLK_ESCAPE:
        return keys::Key::Escape;
    default:
        return keys::Key::Other;
    }
}

// Every event the window has: keys and the first button's presses go to the device.
void readEvents() {
    SDL_Event event;
    while (sdl.SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_KEYDOWN:
            if (event.key.keysym.sym == SDLK_F12) {
                display::saveScreen();
            } else if (event.key.keysym.sym != SDLK_LSHIFT && event.key.keysym.sym != SDLK_RSHIFT) {
                keys::press(deviceKey(event.key.keysym));
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            // With the renderer's logical size the point is already in device pixels.
            if (event.button.button == SDL_BUTTON_LEFT) {
                keys::tap(event.button.x, event.button.y);
            }
            break;
        case SDL_QUIT:
            PostQuitMessage(0);
            break;
        default:
            break;
        }
    }
}

// The descriptor that becomes readable when the window has events: the X connection's, or a
// timer sixty times a second where the window system is not X11.
int eventSource(bool& timer) {
    timer = false;
    SDL_SysWMinfo info;
    std::memset(&info, 0, sizeof info);
    sdl.SDL_GetVersion(&info.version);
    if (sdl.SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        if (void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD)) {
            using Connection = int (*)(Display*);
            if (auto number = reinterpret_cast<Connection>(dlsym(x11, "XConnectionNumber"))) {
                return number(info.info.x11.display);
            }
        }
    }
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec every{{0, 16666667}, {0, 16666667}};
    if (fd >= 0) {
        timerfd_settime(fd, 0, &every, nullptr);
        timer = true;
    }
    return fd;
}

void onEvents(int fd, bool timer) {
    if (timer) {
        uint64_t ticks = 0;
        ssize_t got = ::read(fd, &ticks, sizeof ticks);
        (void)got;
    }
    readEvents();
}

} // namespace

void present(const uint32_t* pixels, void*) {
    // A device that is off shows a dark screen, and says so in the window's title; its programs
    // go on, so the frames keep coming (the clock's each second) and the next one shows the wake.
    static const uint32_t dark[framebuffer::kWidth * framebuffer::kHeight] = {};
    bool on = devicePoweredOn();
    if (on != shownOn) {
        shownOn = on;
        sdl.SDL_SetWindowTitle(window, on ? kTitle : kTitleOff);
    }
    sdl.SDL_UpdateTexture(texture, nullptr, on ? pixels : dark, framebuffer::kWidth * 4);
    sdl.SDL_RenderClear(renderer);
    sdl.SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    sdl.SDL_RenderPresent(renderer);
    readEvents(); // what the X connection read while the frame went out
}

namespace {

void attach(int scale) {
    if (!load()) {
        return;
    }
    sdl.SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (sdl.SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "pocketpc: no window: %s\n", sdl.SDL_GetError());
        return;
    }
    window = sdl.SDL_CreateWindow(kTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  framebuffer::kWidth * scale, framebuffer::kHeight * scale, 0);
    renderer = window ? sdl.SDL_CreateRenderer(window, -1, 0) : nullptr;
    texture = renderer ? sdl.SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                               framebuffer::kWidth, framebuffer::kHeight)
                       : nullptr;
    if (!texture) {
        std::fprintf(stderr, "pocketpc: no window: %s\n", sdl.SDL_GetError());
        return;
    }
    sdl.SDL_RenderSetLogicalSize(renderer, framebuffer::kWidth, framebuffer::kHeight);
    bool timer = false;
    int fd = eventSource(timer);
    if (fd >= 0) {
        addInputSource(fd, [fd, timer] { onEvents(fd, timer); });
    }
    framebuffer::setPresentHook(present, nullptr);
}

const bool installed = (display::setWindowDriver(attach), true);

} // namespace

} // namespace host::desktop
