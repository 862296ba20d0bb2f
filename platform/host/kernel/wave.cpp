// wave.cpp - the bounded reader of a RIFF/WAVE file's header (format, data size, play time).
#include "wave.h"

#include "bytes.h"

#include <cstring>

namespace host {

namespace {

constexpr uint16_t formatPcm = 1;
constexpr uint16_t formatFloat = 3;
constexpr uint16_t formatALaw = 6;
constexpr uint16_t formatMuLaw = 7;
constexpr uint16_t formatExtensible = 0xFFFE;
// A file of many tiny chunks ends the walk here rather than after millions of reads.
constexpr int maxChunks = 1024;

uint32_t le32(const unsigned char* at) {
    uint32_t value = 0;
    ByteReader(at, 4).u32(value);
    return value;
}

// Formats whose frames all take blockAlign bytes, so the data size gives the length.
bool uncompressed(uint16_t tag) {
    return tag == formatPcm || tag == formatFloat || tag == formatALaw || tag == formatMuLaw;
}

struct Memory {
    const unsigned char* bytes;
    size_t size;
};

size_t readMemory(void* source, uint64_t offset, unsigned char* into, size_t count) {
    const Memory& memory = *static_cast<const Memory*>(source);
    if (offset >= memory.size) {
        return 0;
    }
    size_t left = memory.size - static_cast<size_t>(offset);
    size_t n = count < left ? count : left;
    std::memcpy(into, memory.bytes + offset, n);
    return n;
}

} // namespace

bool readWaveFormat(WaveRead read, void* source, uint64_t fileSize, WaveFormat& out) {
    out = WaveFormat{};
    unsigned char header[12];
    if (fileSize < sizeof header || read(source, 0, header, sizeof header) != sizeof header ||
        std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        return false;
    }
    // The RIFF size may claim more than the file holds (a recording cut short): the file ends it.
    uint64_t end = 8 + static_cast<uint64_t>(le32(header + 4));
    if (end > fileSize) {
        end = fileSize;
    }
    bool haveFormat = false, haveData = false, haveFact = false;
    uint32_t factFrames = 0;
    uint64_t at = sizeof header;
    auto complete = [&] {
        return haveFormat && haveData && (haveFact || uncompressed(out.formatTag));
    };
    for (int chunk = 0; chunk < maxChunks && at + 8 <= end && !complete(); ++chunk) {
        unsigned char head[8];
        if (read(source, at, head, sizeof head) != sizeof head) {
            return false;
        }
        uint64_t size = le32(head + 4);
        uint64_t body = at + 8;
        uint64_t inFile = end - body; // at + 8 <= end
        if (std::memcmp(head, "fmt ", 4) == 0 && !haveFormat) {
            unsigned char fmt[40] = {};
            if (size < 16 || inFile < 16) {
                return false;
            }
            size_t want = static_cast<size_t>(size < sizeof fmt ? size : sizeof fmt);
            if (want > inFile) {
                want = static_cast<size_t>(inFile);
            }
            if (read(source, body, fmt, want) != want) {
                return false;
            }
            ByteReader fields(fmt, want);
            uint32_t byteRate = 0;
            uint16_t extraBytes = 0;
            fields.u16(out.formatTag);
            fields.u16(out.channels);
            fields.u32(out.sampleRate);
            fields.u32(byteRate);
            fields.u16(out.blockAlign);
            fields.u16(out.bitsPerSample);
            // WAVE_FORMAT_EXTENSIBLE: cbSize >= 22, and the sub-format GUID begins with the tag
            // (after the valid bits and the channel mask).
            if (out.formatTag == formatExtensible) {
                if (want < 40 || !fields.u16(extraBytes) || extraBytes < 22 || !fields.skip(6) ||
                    !fields.u16(out.formatTag)) {
                    return false;
                }
            }
            haveFormat = true;
        } else if (std::memcmp(head, "fact", 4) == 0 && !haveFact) {
            unsigned char fact[4];
            if (size >= 4 && inFile >= 4 && read(source, body, fact, 4) == 4) {
                factFrames = le32(fact);
                haveFact = true;
            }
        } else if (std::memcmp(head, "data", 4) == 0 && !haveData) {
            out.dataOffset = body;
            out.dataBytes = size < inFile ? size : inFile;
            haveData = true;
        }
        at = body + size + (size & 1); // no overflow: body and size are below 2^33
    }
    if (!haveFormat || !haveData || out.channels == 0 || out.sampleRate == 0 ||
        out.blockAlign == 0) {
        return false;
    }
    if (uncompressed(out.formatTag)) {
        out.frames = out.dataBytes / out.blockAlign;
    } else if (haveFact) {
        out.frames = factFrames;
    } else {
        return false; // a compressed format without its length
    }
    return true;
}

bool readWaveFormat(const unsigned char* bytes, size_t size, WaveFormat& out) {
    Memory memory{bytes, size};
    return readWaveFormat(readMemory, &memory, size, out);
}

int64_t waveMilliseconds(const WaveFormat& format) {
    if (format.sampleRate == 0) {
        return 0;
    }
    // frames < 2^33 (data bytes of a 32-bit chunk), so frames * 1000 fits in 64 bits.
    return static_cast<int64_t>(format.frames * 1000 / format.sampleRate);
}

} // namespace host
