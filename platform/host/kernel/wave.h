// wave.h - the bounded reader of a RIFF/WAVE file's header: its format and how long it plays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

struct WaveFormat {
    uint16_t formatTag = 0; // 1 PCM, 3 IEEE float, 6 A-law, 7 mu-law, ...; WAVE_FORMAT_EXTENSIBLE resolved
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint64_t dataOffset = 0; // where the samples start in the file
    uint64_t dataBytes = 0;  // the data chunk's size, cut to what the file holds
    uint64_t frames = 0;     // sample frames: from the data size, or the fact chunk when compressed
};

// Reads `count` bytes at `offset` into `into`; returns how many it read (fewer at the end).
using WaveRead = size_t (*)(void* source, uint64_t offset, unsigned char* into, size_t count);

// Walks the chunks of a file of `fileSize` bytes: a "RIFF" header of type "WAVE", a "fmt " chunk
// and a "data" chunk (a "fact" chunk gives the length of a compressed one). Every size and offset
// is checked against the file; chunks are padded to an even size. False when it is not a wave
// file this device plays (no format, no data, zero channels or rate, an unknown length).
bool readWaveFormat(WaveRead read, void* source, uint64_t fileSize, WaveFormat& out);

// The same over bytes in memory.
bool readWaveFormat(const unsigned char* bytes, size_t size, WaveFormat& out);

// Play time in milliseconds of `frames` at `sampleRate` (rounded down).
int64_t waveMilliseconds(const WaveFormat& format);

} // namespace host
