// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Making, playing and finding the file of a tone.
#include "tone_player.h"

#include <errno.h>
#include <math.h>
#include <string.h>

namespace audio_demo {

namespace {

// Peaks near 16383, so the rounded samples stay well inside int16_t.
constexpr double kToneAmplitude = 0.5; /* of full scale */

} // namespace

std::vector<int16_t> make_tone(double hz, int ms, unsigned int rate)
{
    // Multiplying before dividing keeps durations below a second: 500 ms at 44100 Hz gives 22050
    // samples. ms must not be negative, as the cast would turn it into a huge size.
    std::vector<int16_t> samples(static_cast<size_t>(rate) * static_cast<size_t>(ms) / 1000);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = static_cast<int16_t>(lrint(kToneAmplitude * 32767.0 * sin(2.0 * M_PI * hz * i / rate)));
    return samples;
}

int play_samples(const android::alsa_handle_t& out, const std::vector<int16_t>& samples)
{
    if (out.format != SND_PCM_FORMAT_S16_LE || out.channels == 0)
        return -EINVAL;
    std::vector<int16_t> frames(samples.size() * out.channels);
    // Frames are interleaved: with two channels, sample 3 lands in frames[6] and frames[7].
    for (size_t i = 0; i < samples.size(); i++)
        for (unsigned int c = 0; c < out.channels; c++)
            frames[i * out.channels + c] = samples[i];
    // done counts frames, not int16_t values, because snd_pcm_writei may accept fewer frames than
    // offered.
    for (size_t done = 0; done < samples.size();) {
        snd_pcm_sframes_t n = snd_pcm_writei(out.pcm, &frames[done * out.channels], samples.size() - done);
        // After an underrun or a suspend, recovery returns 0, so done stays put and the same
        // frames are offered again. Other errors come back negative and end the playing.
        if (n < 0)
            n = snd_pcm_recover(out.pcm, static_cast<int>(n), 0);
        if (n < 0)
            return static_cast<int>(n);
        done += static_cast<size_t>(n);
    }
    return 0;
}

std::string pcm_file(snd_pcm_t* pcm)
{
    snd_output_t* text;
    if (snd_output_buffer_open(&text) < 0)
        return {};
    std::string file;
    if (snd_pcm_dump(pcm, text) == 0) {
        char* dump;
        // The text belongs to the output object, so it is copied before snd_output_close.
        size_t size = snd_output_buffer_string(text, &dump);
        // A file PCM introduces itself as "File PCM (file=PATH)".
        const std::string description(dump, size);
        const std::string mark = "File PCM (file=";
        size_t at = description.find(mark);
        // Searching for the bracket together with the newline lets a path contain a closing
        // bracket itself.
        size_t end = at == std::string::npos ? at : description.find(")\n", at);
        if (end != std::string::npos)
            file = description.substr(at + mark.size(), end - at - mark.size());
    }
    snd_output_close(text);
    return file;
}

} // namespace audio_demo
