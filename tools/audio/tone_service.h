// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The audio layer as a binder service: plays a tone on a route through the ALSA module.
#pragma once

#include <binder/Binder.h>
#include <hardware/alsa.h>

namespace audio_demo {

// Transaction PLAY_TONE (1), arguments the frequency in Hz (int32, 20 to 20000), the duration
// in ms (int32, 1 to 10000) and the route (string: "earpiece", "speaker", "headset" or
// "headphone"). The tone is played in the normal mode and the stream closed again. Reply: a
// status (0, -EINVAL for arguments out of range, or the module's or alsa-lib's error), then
// the frequency measured in the file the route's PCM wrote, in mHz (0 for a PCM that writes no
// file), the PCM's name and the file's path. Beside that file it leaves the data of the plots
// of what the file holds (see write_tone_data), named after it.
class ToneService : public android::BBinder {
public:
    enum : uint32_t { PLAY_TONE = android::IBinder::FIRST_CALL_TRANSACTION };
    static constexpr const char* kDescriptor = "tavrin.demo.IAudio";

    // The output handle belongs to the module device's handle list, which outlives the service.
    explicit ToneService(android::alsa_handle_t* out);

protected:
    android::status_t onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                 uint32_t flags) override;

private:
    android::alsa_handle_t* out_;
};

} // namespace audio_demo
