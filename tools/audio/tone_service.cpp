// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The tone service's one transaction: route, play, close, measure, leave the plot data.
#include "tone_service.h"

#include "binder_service.h"
#include "tone_data.h"
#include "tone_player.h"
#include "wav_reader.h"
#include "wav_tone.h"

#include <binder/Parcel.h>

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace audio_demo {

namespace {

constexpr int kModeNormal = 0;
constexpr int32_t kMinHz = 20, kMaxHz = 20000;
constexpr int32_t kMaxMs = 10000;

struct Route {
    const char* name;
    uint32_t devices;
};

// Each name is matched exactly, case included, against the string a caller sends; the number is
// handed to the module's route call.
constexpr Route kRoutes[] = {
    {"earpiece", 0x1},
    {"speaker", 0x2},
    {"headset", 0x4},
    {"headphone", 0x8},
};

// The result points into the static table, so it stays valid; nullptr means the name is unknown.
const Route* find_route(const android::String16& name)
{
    for (const Route& r : kRoutes)
        if (name == android::String16(r.name))
            return &r;
    return nullptr;
}

// What play learns for the reply. measured_hz stays 0 and wav empty when the PCM writes no file.
struct Played {
    std::string pcm_name;
    std::string wav;
    double measured_hz = 0;
};

// Plays and measures; 0 or a negative error code, with a message on standard error.
int play(android::alsa_handle_t* out, const Route& route, int32_t hz, int32_t ms, Played* played)
{
    // Routing comes first; the sample rate and the PCM are read from the handle only afterwards.
    int err = out->module->route(out, route.devices, kModeNormal);
    if (err) {
        fprintf(stderr, "audio-layer: cannot route to the %s: %s\n", route.name, snd_strerror(err));
        return err;
    }
    // A tone must lie below half the sample rate: at 8000 Hz, 3999 passes and 4000 is refused. The
    // error is only recorded here, so that the stream is still closed below. With hz at most 20000
    // the doubling can't overflow.
    if (2 * hz >= static_cast<int32_t>(out->sampleRate))
        err = -EINVAL;
    else
        err = play_samples(*out, make_tone(hz, ms, out->sampleRate));
    // Name and file are asked for while the PCM is still open, since the close below ends its use.
    played->pcm_name = snd_pcm_name(out->pcm);
    played->wav = pcm_file(out->pcm);
    // Closed whether or not playing worked, and before the file is measured. If both fail, the
    // playing error is the one reported.
    int close_err = out->module->close(out);
    if (err || close_err) {
        fprintf(stderr, "audio-layer: cannot play on %s: %s\n", played->pcm_name.c_str(),
                snd_strerror(err ? err : close_err));
        return err ? err : close_err;
    }
    printf("played %d Hz for %d ms at %u Hz on the %s (%s)\n", hz, ms, out->sampleRate, route.name,
           played->pcm_name.c_str());
    // A PCM without a file is a success with nothing to measure.
    if (played->wav.empty())
        return 0;
    // The plots show what the file holds, not what was sent.
    WavSamples written;
    // The second call runs only if the first succeeded, so err holds the first failure.
    if ((err = measure_wav_frequency(played->wav, &played->measured_hz)) || (err = read_wav(played->wav, &written))) {
        fprintf(stderr, "audio-layer: %s: %s\n", played->wav.c_str(), wav_error_text(err).c_str());
        return err;
    }
    // "/tmp/a.wav" gives the prefix "/tmp/a", hence "/tmp/a-spectrum.dat". Without ".wav" in the
    // path, rfind returns npos and the whole path is the prefix.
    const std::string prefix = played->wav.substr(0, played->wav.rfind(".wav"));
    if ((err = write_tone_data(prefix, written.first_channel, written.rate, played->measured_hz))) {
        fprintf(stderr, "audio-layer: cannot write %s-*.dat: %s\n", prefix.c_str(), strerror(-err));
        return err;
    }
    printf("%s: %.1f Hz\n", played->wav.c_str(), played->measured_hz);
    fflush(stdout);
    return 0;
}

} // namespace

ToneService::ToneService(android::alsa_handle_t* out) : android::BBinder(android::String16(kDescriptor)), out_(out) {}

android::status_t ToneService::onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                          uint32_t flags)
{
    if (code != PLAY_TONE)
        return BBinder::onTransact(code, data, reply, flags);
    if (!demo::check_interface(data, getInterfaceDescriptor(), reply))
        return android::OK;
    int32_t hz = 0, ms = 0;
    android::String16 route_name;
    const Route* route = nullptr;
    // Arguments are read in the order they were sent. A failed read leaves route null, so the one
    // test below covers short parcels and unknown routes alike.
    if (data.readInt32(&hz) == android::OK && data.readInt32(&ms) == android::OK &&
        data.readString16(&route_name) == android::OK)
        route = find_route(route_name);
    if (!route || hz < kMinHz || hz > kMaxHz || ms < 1 || ms > kMaxMs) {
        // Failures of the request travel inside the reply, while the transaction itself returns
        // OK.
        reply->writeInt32(-EINVAL);
        return android::OK;
    }
    Played played;
    int err = play(out_, *route, hz, ms, &played);
    reply->writeInt32(err);
    // After an error the reply holds the status alone, so a caller must check it before reading
    // further.
    if (err)
        return android::OK;
    // Sent in mHz to keep three decimals in an integer: 440.125 Hz becomes 440125.
    reply->writeInt32(static_cast<int32_t>(lround(played.measured_hz * 1000.0)));
    reply->writeString16(android::String16(played.pcm_name.c_str()));
    reply->writeString16(android::String16(played.wav.c_str()));
    return android::OK;
}

} // namespace audio_demo
