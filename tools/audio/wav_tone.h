// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Measures the frequency of the tone in a 16-bit PCM WAV file.
#pragma once

#include <string>

namespace audio_demo {

// The tone's frequency in Hz from the rising zero crossings of the first channel, or a
// negative errno value: read_wav's, or -ENODATA when there is no tone.
int measure_wav_frequency(const std::string& path, double* hz);

} // namespace audio_demo
