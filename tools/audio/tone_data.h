// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The data files the tone's plots are drawn from.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace audio_demo {

// Writes, for one channel of a tone at `rate` Hz:
//   PREFIX-waveform.dat  the first milliseconds: ms, fraction of full scale
//   PREFIX-spectrum.dat  Hz, dB below the strongest frequency (Hann window)
//   PREFIX-measured.dat  the measured frequency, Hz
// 0, or a negative errno value when a file cannot be written.
int write_tone_data(const std::string& prefix, const std::vector<int16_t>& samples, unsigned int rate,
                    double measured_hz);

} // namespace audio_demo
