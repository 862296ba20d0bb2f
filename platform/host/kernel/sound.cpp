// sound.cpp - wave playback (timed from the file's header; heard through ALSA, loaded when first
// needed, when the host has an output) and key injection, both journalled.
#include "device.h"
#include "wave.h"

#include <alsa/asoundlib.h>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

uint64_t heardFrames = 0;

// The host's audio output (ALSA) and wave decoder (libsndfile), loaded the first time a sound is
// played aloud: a program that only times its sounds, or plays none, maps neither. The headers
// give the functions' types only; nothing links against the libraries.
struct AudioLibraries {
    decltype(&sf_open_fd) sfOpenFd = nullptr;
    decltype(&sf_readf_short) sfReadShort = nullptr;
    decltype(&sf_close) sfClose = nullptr;
    decltype(&snd_lib_error_set_handler) setErrorHandler = nullptr;
    decltype(&snd_pcm_open) pcmOpen = nullptr;
    decltype(&snd_pcm_set_params) pcmSetParams = nullptr;
    decltype(&snd_pcm_writei) pcmWrite = nullptr;
    decltype(&snd_pcm_recover) pcmRecover = nullptr;
    decltype(&snd_pcm_drain) pcmDrain = nullptr;
    decltype(&snd_pcm_close) pcmClose = nullptr;
};

template <class F> bool resolve(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

// nullptr when either library is missing; tried once per process, never unloaded.
const AudioLibraries* audioLibraries() {
    static bool tried = false;
    static bool loaded = false;
    static AudioLibraries audio;
    if (!tried) {
        tried = true;
        void* sndfile = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
        void* alsa = sndfile ? dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL) : nullptr;
        loaded = alsa && resolve(sndfile, "sf_open_fd", audio.sfOpenFd) &&
                 resolve(sndfile, "sf_readf_short", audio.sfReadShort) &&
                 resolve(sndfile, "sf_close", audio.sfClose) &&
                 resolve(alsa, "snd_lib_error_set_handler", audio.setErrorHandler) &&
                 resolve(alsa, "snd_pcm_open", audio.pcmOpen) &&
                 resolve(alsa, "snd_pcm_set_params", audio.pcmSetParams) &&
                 resolve(alsa, "snd_pcm_writei", audio.pcmWrite) &&
                 resolve(alsa, "snd_pcm_recover", audio.pcmRecover) &&
                 resolve(alsa, "snd_pcm_drain", audio.pcmDrain) &&
                 resolve(alsa, "snd_pcm_close", audio.pcmClose);
    }
    return loaded ? &audio : nullptr;
}

// ALSA reports a missing sound card on stderr, which is the device's screen in a terminal: the
// device is simply silent then.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The samples of one write to the audio output, of every channel.
short samples[8192];
sf_count_t framesAtOnce(const SF_INFO& info) {
    return static_cast<sf_count_t>(sizeof samples / sizeof samples[0]) / info.channels;
}

// Plays the file to its end on the host's default audio output; false when there is none.
bool playAloud(const AudioLibraries& audio, SNDFILE* file, const SF_INFO& info) {
    if (info.channels <= 0 || framesAtOnce(info) == 0) {
        return false;
    }
    audio.setErrorHandler(quietAlsa);
    snd_pcm_t* pcm = nullptr;
    if (audio.pcmOpen(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        return false;
    }
    bool played = false;
    if (audio.pcmSetParams(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(info.channels),
                           static_cast<unsigned>(info.samplerate), 1, 100000) == 0) {
        played = true;
        for (sf_count_t got; (got = audio.sfReadShort(file, samples, framesAtOnce(info))) > 0;) {
            const short* at = samples;
            while (got > 0) {
                snd_pcm_sframes_t wrote =
                    audio.pcmWrite(pcm, at, static_cast<snd_pcm_uframes_t>(got));
                if (wrote < 0) {
                    wrote = audio.pcmRecover(pcm, static_cast<int>(wrote), 1);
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
        audio.pcmDrain(pcm);
    }
    audio.pcmClose(pcm);
    return played;
}

// Plays the open wave file aloud when the host has the libraries and an audio output.
void playAloud(int fd) {
    const AudioLibraries* audio = audioLibraries();
    if (!audio || ::lseek(fd, 0, SEEK_SET) != 0) {
        return;
    }
    SF_INFO info{};
    SNDFILE* file = audio->sfOpenFd(fd, SFM_READ, &info, SF_FALSE);
    if (!file) {
        return;
    }
    if (info.samplerate > 0 && info.channels > 0) {
        playAloud(*audio, file, info);
    }
    audio->sfClose(file);
}

size_t readFile(void* source, uint64_t offset, unsigned char* into, size_t count) {
    ssize_t got = ::pread(*static_cast<int*>(source), into, count, static_cast<off_t>(offset));
    return got < 0 ? 0 : static_cast<size_t>(got);
}

// The regular file a device path names, opened for reading beneath fs/ (its exact spelling
// first, then its names with case ignored; no symlink followed); -1 when there is none.
int openSound(LPCWSTR sound) {
    DevicePath path;
    if (!parseDevicePath(sound, path) || path.folder) {
        return -1;
    }
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC; // a FIFO in its place does not block
    int fd = openExact(path, flags);
    if (fd < 0) {
        Place place;
        fd = place.locate(path) && place.exists ? place.open(flags) : -1;
    }
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// Length of an open wave file in device milliseconds, from its header alone; -1 when it is not
// a wave file.
int64_t waveDuration(int fd) {
    struct stat st {};
    WaveFormat format;
    bool ok = ::fstat(fd, &st) == 0 &&
              readWaveFormat(readFile, &fd, static_cast<uint64_t>(st.st_size), format);
    return ok ? waveMilliseconds(format) : -1;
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
    char name[host::maxPathUnits * 3];
    host::narrowInto(sound, name, sizeof name);
    char event[sizeof name + 32];
    int fd = host::openSound(sound);
    int64_t duration = fd >= 0 ? host::waveDuration(fd) : -1;
    if (duration < 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        std::snprintf(event, sizeof event, "PlaySoundW fail %s", name);
        host::journal(event);
        return FALSE;
    }
    std::snprintf(event, sizeof event, "PlaySoundW begin %s", name);
    host::journal(event);
    if (flags & SND_ASYNC) {
        ::close(fd);
        return TRUE;
    }
    int64_t begin = host::deviceTicks();
    // A sound is heard only when the device clock keeps the host's pace: it cannot be heard at
    // its pitch in a device minute that lasts a host second.
    if (!host::virtualClock() && host::clockSpeed() == 1) {
        host::playAloud(fd);
    }
    ::close(fd);
    host::waitUntil(begin + duration);
    std::snprintf(event, sizeof event, "PlaySoundW end %s", name);
    host::journal(event);
    return TRUE;
}

void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extraInfo) {
    char event[96];
    std::snprintf(event, sizeof event, "keybd_event vk=0x%02x scan=0x%02x flags=0x%x extra=%lu",
                  vk, scan, static_cast<unsigned>(flags), static_cast<unsigned long>(extraInfo));
    host::journal(event);
    host::injectKey(vk, scan, flags);
    if (vk == VK_F18 && !(flags & KEYEVENTF_KEYUP)) {
        host::switchDeviceOff(); // the device's power key
    }
}
