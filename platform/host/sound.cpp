// sound.cpp - wave playback and key injection on the simulated device, both written to its journal.
#include "device.h"

#include <cstdio>
#include <sndfile.h>

namespace {

// Length of a wave file in device milliseconds, or -1 when it is missing or not a sound file.
int64_t waveDuration(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        return -1;
    }
    sf_close(file);
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV || info.samplerate <= 0) {
        return -1;
    }
    return info.frames * 1000 / info.samplerate;
}

} // namespace

BOOL PlaySoundW(LPCWSTR sound, HMODULE module, DWORD flags) {
    (void)module;
    if (!sound) {
        return TRUE; // stops a sound that plays: none ever plays past its call here
    }
    if (!(flags & SND_FILENAME)) {
        return FALSE; // aliases and resource sounds are not simulated
    }
    std::string name = host::narrow(sound);
    std::string path;
    int64_t duration = host::hostPath(sound, path) ? waveDuration(path) : -1;
    if (duration < 0) {
        host::journal("PlaySoundW fail " + name);
        return FALSE;
    }
    host::journal("PlaySoundW begin " + name);
    if (flags & SND_ASYNC) {
        return TRUE;
    }
    host::waitUntil(host::deviceNow() + duration);
    host::journal("PlaySoundW end " + name);
    return TRUE;
}

void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extraInfo) {
    char event[96];
    std::snprintf(event, sizeof event, "keybd_event vk=0x%02x scan=0x%02x flags=0x%x extra=%lu",
                  vk, scan, static_cast<unsigned>(flags), static_cast<unsigned long>(extraInfo));
    host::journal(event);
}
