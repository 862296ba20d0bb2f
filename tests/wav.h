// wav.h - writes small PCM wave files for the tests' devices.
#pragma once

#include <cstdint>
#include <string>

// A silent 8 kHz, 8-bit mono PCM wave file lasting `ms` milliseconds.
inline std::string silentWave(int ms) {
    uint32_t samples = 8000u * static_cast<uint32_t>(ms) / 1000u;
    auto u32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string wave = "RIFF" + u32(36 + samples) + "WAVE";
    wave += "fmt " + u32(16) + u16(1) + u16(1) + u32(8000) + u32(8000) + u16(1) + u16(8);
    wave += "data" + u32(samples) + std::string(samples, '\x80');
    return wave;
}
