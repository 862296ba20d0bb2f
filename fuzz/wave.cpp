// wave.cpp - fuzz target: any bytes as a wave file through the header reader PlaySoundW times.
#include "wave.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::WaveFormat format;
    if (!host::readWaveFormat(data, size, format)) {
        return 0;
    }
    // What was found lies inside the file, and its length is one a wait can take.
    if (format.dataOffset > size || format.dataBytes > size - format.dataOffset ||
        format.channels == 0 || format.sampleRate == 0 || format.blockAlign == 0 ||
        host::waveMilliseconds(format) < 0) {
        __builtin_trap();
    }
    return 0;
}
