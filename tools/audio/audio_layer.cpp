// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The demo's audio layer: loads the ALSA module as the platform's audio layer does, plays a tone
// on the speaker, re-routes the stream to the headset for a call, closes it, and reports the
// tone found in the WAV file the speaker's PCM wrote. With --serve it instead registers the
// tone service under NAME and plays the tones it is asked for until stopped.
#include "binder_service.h"
#include "tone_player.h"
#include "tone_service.h"
#include "wav_reader.h"
#include "wav_tone.h"

#include <hardware/alsa.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr uint32_t kDeviceSpeaker = 0x2;
constexpr uint32_t kDeviceHeadset = 0x4;
constexpr int kModeNormal = 0;
constexpr int kModeInCall = 2;
constexpr double kToneHz = 440.0;
constexpr int kToneMs = 1000;

// Loads the module and has it fill the handle list; 0 or a negative errno value.
int open_alsa(hw_device_t** device, android::ALSAHandleList& handles)
{
    const hw_module_t* module;
    int err = hw_get_module(ALSA_HARDWARE_MODULE_ID, &module);
    if (err) {
        fprintf(stderr, "audio-layer: no ALSA module: %s\n", strerror(-err));
        return err;
    }
    err = module->methods->open(module, "alsa", device);
    if (err) {
        fprintf(stderr, "audio-layer: cannot open the ALSA device: %s\n", strerror(-err));
        return err;
    }
    auto* alsa = reinterpret_cast<android::alsa_module_device_t*>(*device);
    alsa->init(alsa, handles);
    return 0;
}

int run(const char* wav_path)
{
    hw_device_t* device;
    android::ALSAHandleList handles;
    int err = open_alsa(&device, handles);
    if (err)
        return err;
    auto* alsa = reinterpret_cast<android::alsa_module_device_t*>(device);
    android::alsa_handle_t& out = *handles.begin(); // the output stream comes first

    err = alsa->route(&out, kDeviceSpeaker, kModeNormal);
    if (err == 0)
        err = audio_demo::play_samples(out, audio_demo::make_tone(kToneHz, kToneMs, out.sampleRate));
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

// Serves tones until stopped; 0, or a negative errno value.
int serve(const char* name)
{
    demo::block_stop_signals();
    hw_device_t* device;
    android::ALSAHandleList handles;
    int err = open_alsa(&device, handles);
    if (err)
        return err;
    if ((err = demo::serve("audio-layer", name, std::make_shared<audio_demo::ToneService>(&*handles.begin()))))
        return err;
    printf("serving \"%s\" (%s)\n", name, audio_demo::ToneService::kDescriptor);
    fflush(stdout);
    demo::wait_for_stop();
    // The serving thread may be inside the module, playing: leave the device as it is.
    fflush(stdout);
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--serve") == 0)
        return serve(argv[2]) ? 1 : 0;
    if (argc != 2) {
        fprintf(stderr,
                "usage: audio-layer WAV\n"
                "       audio-layer --serve NAME\n"
                "Plays a tone on the speaker through the ALSA module, re-routes to the headset in a\n"
                "call, closes, and measures the tone in WAV, the file the speaker's PCM writes. With\n"
                "--serve, registers the tone service as NAME and plays the tones asked for until stopped.\n");
        return 2;
    }
    return run(argv[1]) ? 1 : 0;
}
