#pragma once

#include <cstdint>

// The level-matrix cells and the preset volumes of an output device's mixer, for every
// kind of output device: `Device` has setMainVolume(gain), setInputVolume(gain, feed),
// setOutputVolume(gain, output) and setCrosspointVolume(gain, feed, output).
namespace OrvMatrixVolumes {

// Row 0 and column 0 stand for all: (0,0) main, (0,c) output c−1, (r,0) feed r−1.
template <typename Device>
void setVolume(Device& device, float gain, std::uint32_t row, std::uint32_t column)
{
    if (row == 0 && column == 0) {
        device.setMainVolume(gain);
    } else if (row == 0) {
        device.setOutputVolume(gain, column - 1);
    } else if (column == 0) {
        device.setInputVolume(gain, row - 1);
    } else {
        device.setCrosspointVolume(gain, row - 1, column - 1);
    }
}

template <typename Device>
void setSilentCrosspoints(Device& device, std::uint32_t feeds, std::uint32_t outputs)
{
    for (std::uint32_t i = 0; i < feeds; ++i) {
        for (std::uint32_t o = 0; o < outputs; ++o) {
            device.setCrosspointVolume(0, i, o);
        }
    }
}

// Every gain at `level`, and no crosspoint passing sound.
template <typename Device>
void setAllGains(Device& device, float level, std::uint32_t feeds, std::uint32_t outputs)
{
    device.setMainVolume(level);
    for (std::uint32_t i = 0; i < feeds; ++i) {
        device.setInputVolume(level, i);
    }
    for (std::uint32_t o = 0; o < outputs; ++o) {
        device.setOutputVolume(level, o);
    }
    setSilentCrosspoints(device, feeds, outputs);
}

// Unity gains and feed k to output k.
template <typename Device>
void setDefaultVolumes(Device& device, std::uint32_t feeds, std::uint32_t outputs)
{
    setAllGains(device, 1, feeds, outputs);
    for (std::uint32_t k = 0; k < feeds && k < outputs; ++k) {
        device.setCrosspointVolume(1, k, k);
    }
}

}  // namespace OrvMatrixVolumes
