// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Reads the samples of a 16-bit PCM WAV file, of a bounded size.
#pragma once

#include <errno.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace audio_demo {

// Larger files (and endless devices) are refused rather than read into memory.
constexpr size_t kMaxWavBytes = 16 << 20; /* bytes */

// The result for a file that is not 16-bit PCM WAV.
constexpr int kNotWav = -EINVAL;

struct WavSamples {
    unsigned int rate = 0; /* Hz */
    unsigned int channels = 0;
    std::vector<int16_t> first_channel;
};

// 0, or a negative errno value: that of opening or reading the file, -EISDIR for a
// directory, -EFBIG beyond kMaxWavBytes, kNotWav.
int read_wav(const std::string& path, WavSamples* samples);

// What a result of read_wav (or another negative errno value) means, for a message.
std::string wav_error_text(int err);

} // namespace audio_demo
