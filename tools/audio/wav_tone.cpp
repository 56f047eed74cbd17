// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Measures the tone in a 16-bit PCM WAV file.
#include "wav_tone.h"

#include "wav_reader.h"

#include <errno.h>

namespace audio_demo {

int measure_wav_frequency(const std::string& path, double* hz)
{
    WavSamples pcm;
    if (int err = read_wav(path, &pcm))
        return err;

    // Rising crossings, placed between samples by linear interpolation.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < pcm.first_channel.size(); i++) {
        int a = pcm.first_channel[i - 1], b = pcm.first_channel[i];
        if (a < 0 && b >= 0) {
            double at = static_cast<double>(i - 1) + static_cast<double>(-a) / (b - a);
            if (first < 0)
                first = at;
            last = at;
            crossings++;
        }
    }
    if (crossings < 2)
        return -ENODATA;
    *hz = (crossings - 1) * pcm.rate / (last - first);
    return 0;
}

} // namespace audio_demo
