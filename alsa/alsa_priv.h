// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Internal declarations shared by the ALSA module's files.
#pragma once

#include <hardware/alsa.h>

#include <stdint.h>

namespace android {

constexpr char kLogTag[] = "ALSAModule";

// Audio device bits that are outputs; a handle serving any of them plays back.
constexpr uint32_t kOutputDevices = 0x00008FFF;

// The highest set bit of size, with which a buffer holds a power of two of frames; 0 stays 0.
constexpr snd_pcm_uframes_t power_of_two_floor(snd_pcm_uframes_t size)
{
    for (snd_pcm_uframes_t probe = 1; size & ~probe; probe <<= 1)
        size &= ~probe;
    return size;
}

} // namespace android
