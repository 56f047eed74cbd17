// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The demo's audio layer: loads the ALSA module as the platform's audio layer does, plays a tone
// on the speaker, re-routes the stream to the headset for a call, closes it, and reports the
// tone found in the WAV file the speaker's PCM wrote.
#include "wav_reader.h"
#include "wav_tone.h"

#include <hardware/alsa.h>

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

constexpr uint32_t kDeviceSpeaker = 0x2;
constexpr uint32_t kDeviceHeadset = 0x4;
constexpr int kModeNormal = 0;
constexpr int kModeInCall = 2;
constexpr double kToneHz = 440.0;
constexpr double kToneAmplitude = 0.5; /* of full scale */

// One second of the tone, interleaved over every channel of the stream.
int play_tone(const android::alsa_handle_t& out)
{
    std::vector<int16_t> frames(static_cast<size_t>(out.sampleRate) * out.channels);
    for (size_t i = 0; i < out.sampleRate; i++) {
        double s = kToneAmplitude * 32767.0 * sin(2.0 * M_PI * kToneHz * i / out.sampleRate);
        for (unsigned int c = 0; c < out.channels; c++)
            frames[i * out.channels + c] = static_cast<int16_t>(lrint(s));
    }
    for (size_t done = 0; done < out.sampleRate;) {
        snd_pcm_sframes_t n = snd_pcm_writei(out.pcm, &frames[done * out.channels], out.sampleRate - done);
        if (n < 0)
            n = snd_pcm_recover(out.pcm, static_cast<int>(n), 0);
        if (n < 0)
            return static_cast<int>(n);
        done += static_cast<size_t>(n);
    }
    return 0;
}

int run(const char* wav_path)
{
    const hw_module_t* module;
    int err = hw_get_module(ALSA_HARDWARE_MODULE_ID, &module);
    if (err) {
        fprintf(stderr, "audio-layer: no ALSA module: %s\n", strerror(-err));
        return err;
    }
    hw_device_t* device;
    err = module->methods->open(module, "alsa", &device);
    if (err) {
        fprintf(stderr, "audio-layer: cannot open the ALSA device: %s\n", strerror(-err));
        return err;
    }
    auto* alsa = reinterpret_cast<android::alsa_module_device_t*>(device);

    android::ALSAHandleList handles;
    alsa->init(alsa, handles);
    android::alsa_handle_t& out = *handles.begin(); // the output stream comes first

    err = alsa->route(&out, kDeviceSpeaker, kModeNormal);
    if (err == 0)
        err = play_tone(out);
    if (err == 0) {
        printf("played %.0f Hz for 1 s at %u Hz on the speaker\n", kToneHz, out.sampleRate);
        err = alsa->route(&out, kDeviceHeadset, kModeInCall);
    }
    if (err == 0)
        printf("routed to the headset in call\n");
    else
        fprintf(stderr, "audio-layer: %s\n", snd_strerror(err));
    int close_err = alsa->close(&out);
    device->close(device);
    if (err)
        return err;
    if (close_err)
        return close_err;

    double hz = 0;
    err = audio_demo::measure_wav_frequency(wav_path, &hz);
    if (err) {
        fprintf(stderr, "audio-layer: %s: %s\n", wav_path, audio_demo::wav_error_text(err).c_str());
        return err;
    }
    printf("%s: %.1f Hz\n", wav_path, hz);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: audio-layer WAV\n"
                        "Plays a tone on the speaker through the ALSA module, re-routes to the headset in a\n"
                        "call, closes, and measures the tone in WAV, the file the speaker's PCM writes.\n");
        return 2;
    }
    return run(argv[1]) ? 1 : 0;
}
