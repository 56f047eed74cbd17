// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Tones made and played on a stream of the ALSA module, as the platform's audio layer plays
// sound on it.
#pragma once

#include <hardware/alsa.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace audio_demo {

// One channel of a sine tone at half of full scale.
std::vector<int16_t> make_tone(double hz, int ms, unsigned int rate);

// Writes the samples on every channel of the open output stream, which must take signed
// 16-bit samples; 0 or a negative alsa-lib code.
int play_samples(const android::alsa_handle_t& out, const std::vector<int16_t>& samples);

// The file the stream's PCM writes, as alsa-lib describes the PCM; empty for a PCM that
// writes no file.
std::string pcm_file(snd_pcm_t* pcm);

} // namespace audio_demo
