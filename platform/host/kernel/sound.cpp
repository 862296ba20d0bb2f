// sound.cpp - wave playback (heard through ALSA when the host has an output) and key injection, both journalled.
#include "device.h"

#include <alsa/asoundlib.h>
#include <cstdio>
#include <sndfile.h>
#include <vector>

namespace host {

namespace {

uint64_t heardFrames = 0;

// ALSA reports a missing sound card on stderr, which is the device's screen in a terminal: the
// device is simply silent then.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Plays the open file to its end on the host's default audio output; false when there is none.
bool playAloud(SNDFILE* file, const SF_INFO& info) {
    snd_lib_error_set_handler(quietAlsa);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        return false;
    }
    bool played = false;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(info.channels),
                           static_cast<unsigned>(info.samplerate), 1, 100000) == 0) {
        std::vector<short> buffer(4096 * static_cast<size_t>(info.channels));
        played = true;
        for (sf_count_t got; (got = sf_readf_short(file, buffer.data(), 4096)) > 0;) {
            const short* at = buffer.data();
            while (got > 0) {
                snd_pcm_sframes_t wrote = snd_pcm_writei(pcm, at, static_cast<snd_pcm_uframes_t>(got));
                if (wrote < 0) {
                    wrote = snd_pcm_recover(pcm, static_cast<int>(wrote), 1);
                    if (wrote < 0) {
                        played = false;
                        break;
                    }
                    continue;
                }
                heardFrames += static_cast<uint64_t>(wrote);
                got -= wrote;
                at += wrote * info.channels;
            }
            if (!played) {
                break;
            }
        }
        snd_pcm_drain(pcm);
    }
    snd_pcm_close(pcm);
    return played;
}

// Length of a wave file in device milliseconds, or -1 when it is missing or not a sound file.
// With `aloud`, the sound is heard too, when the device clock runs at the host's pace (a sound
// cannot be heard at its pitch in a device minute that lasts a host second) and the host has an
// audio output.
int64_t waveDuration(const std::string& path, bool aloud) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        return -1;
    }
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV || info.samplerate <= 0 ||
        info.channels <= 0) {
        sf_close(file);
        return -1;
    }
    int64_t duration = info.frames * 1000 / info.samplerate;
    if (aloud && !virtualClock() && clockSpeed() == 1) {
        playAloud(file, info);
    }
    sf_close(file);
    return duration;
}

OnReset forgetHeard([] { heardFrames = 0; });

} // namespace

uint64_t framesHeard() { return heardFrames; }

} // namespace host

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
    int64_t duration = host::hostPath(sound, path) ? host::waveDuration(path, false) : -1;
    if (duration < 0) {
        host::journal("PlaySoundW fail " + name);
        return FALSE;
    }
    host::journal("PlaySoundW begin " + name);
    if (flags & SND_ASYNC) {
        return TRUE;
    }
    int64_t begin = host::deviceNow();
    host::waveDuration(path, true);
    host::waitUntil(begin + duration);
    host::journal("PlaySoundW end " + name);
    return TRUE;
}

void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extraInfo) {
    char event[96];
    std::snprintf(event, sizeof event, "keybd_event vk=0x%02x scan=0x%02x flags=0x%x extra=%lu",
                  vk, scan, static_cast<unsigned>(flags), static_cast<unsigned long>(extraInfo));
    host::journal(event);
    if (vk == VK_F18 && !(flags & KEYEVENTF_KEYUP)) {
        host::switchDeviceOff(); // the device's power key
    }
}
