// wave_test.cpp - the wave header reader: formats, lengths, and files that lie about their sizes.
#include "../wav.h"
#include "testing.h"
#include "wave.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace {

// Writes the value low byte first, as RIFF files store numbers, whatever the host's byte order:
// 0xFFFE becomes the bytes FE FF. u32 does the same for four bytes, and the builders below stack
// these strings into whole files in memory.
std::string u16(uint16_t v) { return {char(v), char(v >> 8)}; }
std::string u32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A chunk with its size field and, after an odd body, the pad byte.
std::string chunk(const std::string& id, const std::string& body, uint32_t size) {
    // The size field holds what the caller passed, while the pad byte follows from the real body,
    // so a chunk can claim 4000 bytes and hold 12.
    return id + u32(size) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
// The honest form: the size counts the body without its pad byte. "abc" gives a size of 3 and a
// chunk of 4 + 4 + 3 + 1 = 12 bytes.
std::string chunk(const std::string& id, const std::string& body) {
    return chunk(id, body, static_cast<uint32_t>(body.size()));
}
// The RIFF size counts "WAVE" and the chunks but not the eight bytes before them. Stereo with 40
// data bytes gives 4 + 24 + 48 = 76 in a file of 84 bytes.
std::string riff(const std::string& chunks) {
    return "RIFF" + u32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}
// The plain 16-byte format body, 24 bytes with its chunk header; several cases below cut or count
// by these sizes. The byte rate is derived as rate times align, so 8000 and 4 give 32000.
std::string fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits) {
    return chunk("fmt ", u16(tag) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) +
                             u16(bits));
}
// 16-bit stereo PCM at 8 kHz: 4 bytes a frame.
const std::string stereo = fmt(1, 2, 8000, 4, 16);

// One row of the table below: a file image and what the reader must answer. The frames of a
// refused file are not compared, so those rows just hold 0.
struct Case {
    const char* what;
    std::string file;
    bool ok;
    uint64_t frames;
};

TEST(WaveHeader, FormatsAndLengths) {
    // A 40-byte body: the 16 common bytes, an extension size of 22, then valid bits, channel mask
    // and a sub-format whose first two bytes are 3. The other 14 bytes are filler, so acceptance
    // here means the reader does not insist on a registered GUID.
    std::string extensible =
        chunk("fmt ", u16(0xFFFE) + u16(1) + u32(1000) + u32(2000) + u16(2) + u16(16) + u16(22) +
                          u16(16) + u32(4) + u16(3) + std::string(14, 'g'));
    // For uncompressed data the frame count is the whole blocks in the bytes present: 42 bytes at
    // 4 a frame give 10, the last 2 being dropped. Compressed data takes its count from the fact
    // chunk, wherever it stands, since 64 bytes in blocks of 256 say nothing about samples. The
    // refused rows each spoil one thing, such as a format body cut to 10 of its 16 bytes.
    const Case cases[] = {
        {"the tests' own silent wave", silentWave(2500), true, 20000},
        {"16-bit stereo", riff(stereo + chunk("data", std::string(40, 0))), true, 10},
        {"a partial last frame", riff(stereo + chunk("data", std::string(42, 0))), true, 10},
        {"data before fmt", riff(chunk("data", std::string(8, 0)) + stereo), true, 2},
        {"odd chunk padded", riff(chunk("LIST", "abc") + stereo + chunk("data", "xyzw")), true, 1},
        {"an odd data chunk", riff(stereo + chunk("data", std::string(9, 0))), true, 2},
        {"extensible, float", riff(extensible + chunk("data", std::string(10, 0))), true, 5},
        {"compressed with fact", riff(fmt(0x11, 1, 8000, 256, 4) + chunk("fact", u32(16000)) +
                                      chunk("data", std::string(64, 0))), true, 16000},
        {"compressed, fact after data", riff(fmt(0x11, 1, 8000, 256, 4) +
                                             chunk("data", std::string(64, 0)) +
                                             chunk("fact", u32(800))), true, 800},
        {"empty data", riff(stereo + chunk("data", "")), true, 0},
        // A data size past the file's end (a recording cut short): what the file holds counts.
        {"data cut short", riff(stereo + chunk("data", std::string(12, 0), 4000)), true, 3},
        {"streaming sizes", "RIFF" + u32(0xFFFFFFFF) + "WAVE" + stereo +
                                chunk("data", std::string(8, 0), 0xFFFFFFFF), true, 2},
        {"compressed without fact", riff(fmt(0x11, 1, 8000, 256, 4) +
                                         chunk("data", std::string(64, 0))), false, 0},
        {"no data", riff(stereo), false, 0},
        {"no fmt", riff(chunk("data", std::string(8, 0))), false, 0},
        {"fmt too short", riff(chunk("fmt ", std::string(14, 1)) + chunk("data", "ab")), false, 0},
        {"fmt cut by the end", riff(stereo).substr(0, 30), false, 0},
        {"no channels", riff(fmt(1, 0, 8000, 4, 16) + chunk("data", "abcd")), false, 0},
        {"no rate", riff(fmt(1, 2, 0, 4, 16) + chunk("data", "abcd")), false, 0},
        {"no block size", riff(fmt(1, 2, 8000, 0, 16) + chunk("data", "abcd")), false, 0},
        {"extensible, short", riff(chunk("fmt ", u16(0xFFFE) + stereo.substr(10) + u16(0)) +
                                   chunk("data", "abcd")), false, 0},
        {"a chunk larger than the file hides the rest",
         riff(chunk("junk", "ab", 0xFFFFFFF0) + stereo + chunk("data", "abcd")), false, 0},
        // Chunks beyond the RIFF size are not the file's.
        {"data past the RIFF end", "RIFF" + u32(4 + 24) + "WAVE" + stereo + chunk("data", "abcd"),
         false, 0},
        {"not RIFF", "RIFX" + riff(stereo).substr(4), false, 0},
        {"not WAVE", "RIFF" + u32(4) + "AVI ", false, 0},
        {"shorter than a header", "RIFF", false, 0},
        {"nothing", "", false, 0},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that no field carries over from the previous case.
        host::WaveFormat format;
        // The length is passed explicitly because the images contain zero bytes and the data need
        // not end in one.
        bool ok = host::readWaveFormat(reinterpret_cast<const unsigned char*>(c.file.data()),
                                       c.file.size(), format);
        EXPECT_EQ(ok, c.ok) << c.what;
        // A wrong verdict is already reported above; the fields are worth comparing only when the
        // reader filled them as expected.
        if (ok && c.ok) {
            EXPECT_EQ(format.frames, c.frames) << c.what;
            // Guards callers that read the samples: the range must lie in the file even when the
            // size field lies. In the "data cut short" row the data starts at 44 of 56 bytes, so
            // at most 12 may be reported, not 4000.
            EXPECT_LE(format.dataOffset + format.dataBytes, c.file.size()) << c.what;
        }
    }
}

TEST(WaveHeader, ExtensibleTakesItsSubFormatAndTheLengthIsInMilliseconds) {
    // 66150 frames of 4 bytes at 44100 Hz make exactly one and a half seconds, so the length check
    // below needs no rounding.
    std::string file = riff(chunk("fmt ", u16(0xFFFE) + u16(2) + u32(44100) + u32(176400) +
                                              u16(4) + u16(16) + u16(22) + u16(16) + u32(3) +
                                              u16(1) + std::string(14, 'g')) +
                            chunk("data", std::string(4 * 66150, 0)));
    host::WaveFormat format;
    // An assertion, since the fields checked next mean nothing if the header was refused.
    ASSERT_TRUE(host::readWaveFormat(reinterpret_cast<const unsigned char*>(file.data()),
                                     file.size(), format));
    // The tag comes from the first two bytes of the sub-format, not the 0xFFFE that stands in the
    // tag field.
    EXPECT_EQ(format.formatTag, 1);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sampleRate, 44100u);
    // The RIFF header, the format chunk (8 + 40 bytes) and the header of the data chunk: the
    // samples start at byte 68.
    EXPECT_EQ(format.dataOffset, 12u + 48u + 8u);
    // 66150 * 1000 / 44100 = 1500.
    EXPECT_EQ(host::waveMilliseconds(format), 1500);
}

// A sound timed on the virtual clock is never heard, so its playing loads no audio library.
TEST(WaveHeader, ASoundTimedSilentlyLoadsNoAudioLibrary) {
    host::testing::Device device("2026-12-22T22:30:00", "NoxaVeltMgr");
    device.makeFolder("\\IPSM");
    device.writeFile("\\IPSM\\stop.wav", silentWave(700));
    // Without SND_ASYNC the call returns when the sound is over, so the clock has moved by the
    // wave's 700 ms.
    EXPECT_TRUE(PlaySoundW(TEXT("\\IPSM\\stop.wav"), nullptr, SND_FILENAME));
    EXPECT_EQ(device.nowMs(), host::testing::Device::timeOf("2026-12-22T22:30:00.700"));
    for (const char* library : {"libasound.so.2", "libsndfile.so.1"}) {
        // RTLD_NOLOAD returns a handle only for a library already in the process and loads nothing
        // itself, so null shows it is absent. The answer covers the whole process, not just this
        // test.
        EXPECT_EQ(dlopen(library, RTLD_NOW | RTLD_NOLOAD), nullptr) << library;
    }
}

// The sound is opened beneath fs/ as the device's files are: any case of its names, and nothing
// but a regular file (a FIFO in its place must not block the call).
TEST(WaveHeader, TheSoundIsTheDevicesOwnRegularFile) {
    host::testing::Device device("2026-12-22T22:30:00", "NoxaVeltMgr");
    device.makeFolder("\\IPSM");
    device.writeFile("\\IPSM\\stop.wav", silentWave(200));
    // Made directly on the host's file system, at the path that backs the device's name. If it
    // failed, the FIFO case would pass merely because the file was missing.
    ASSERT_EQ(::mkfifo(device.hostPath("\\IPSM\\fifo.wav").c_str(), 0644), 0);
    device.makeFolder("\\IPSM\\folder.wav");
    // The second row differs from the first just in case, and the last names the regular file as
    // if it were a folder, which must fail.
    const struct {
        const char16_t* sound;
        bool plays;
    } cases[] = {
        {u"\\IPSM\\stop.wav", true},    {u"\\ipsm\\STOP.WAV", true},
        {u"\\IPSM\\fifo.wav", false},   {u"\\IPSM\\folder.wav", false},
        {u"\\IPSM\\stop.wav\\", false},
    };
    for (const auto& c : cases) {
        // Taken anew for each case, because the sounds played so far have already moved the clock.
        int64_t before = device.nowMs();
        EXPECT_EQ(PlaySoundW(c.sound, nullptr, SND_FILENAME), c.plays ? TRUE : FALSE)
            << host::narrow(c.sound);
        // A played sound costs its own 200 ms and a refused one no virtual time at all.
        EXPECT_EQ(device.nowMs() - before, c.plays ? 200 : 0) << host::narrow(c.sound);
    }
}

} // namespace
