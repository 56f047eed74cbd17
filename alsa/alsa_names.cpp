// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Stream direction and the ALSA PCM names built from audio device bits and the audio mode.
#include "alsa_priv.h"

#include <string.h>

namespace android {

namespace {

// Indexed by direction.
const char* const kDevicePrefixes[] = {"AndroidOut", "AndroidIn"};

struct DeviceSuffix {
    uint32_t device;
    const char* suffix;
};

// Searched in this order, which is also the order of the suffixes in a name: the Bluetooth and
// headset inputs come before the microphone although their bits are higher.
const DeviceSuffix kDeviceSuffixes[] = {
    {0x00000001, "_Earpiece"},
    {0x00000002, "_Speaker"},
    {0x00000004, "_Headset"},
    {0x00000008, "_Headphone"},
    {0x00000010, "_Bluetooth-SCO"},
    {0x00000020, "_Bluetooth-SCO-Headset"},
    {0x00000040, "_Bluetooth-SCO-Carkit"},
    {0x00000080, "_Bluetooth-A2DP"},
    {0x00000100, "_Bluetooth-A2DP-Headphone"},
    {0x00000200, "_Bluetooth-A2DP-Speaker"},
    {0x00000400, "_AUX"},
    {0x00000800, "_FM"},
    {0x00080000, "_Bluetooth"},
    {0x00100000, "_Headset"},
    {0x00040000, "_Microphone"},
    {0x00200000, "_AUX"},
    {0x00400000, "_Voice"},
    {0x01000000, "_FM_RX"},
    {0x02000000, "_FM_RX_A2DP"},
};

// Indexed by audio mode: normal, ringtone, in call.
const char* const kModeSuffixes[] = {"_normal", "_ringtone", "_incall"};

constexpr size_t kNameCapacity = 128; /* bytes, with the terminating NUL */

// One name for the whole process: open shortens it in place while it searches.
char device_name[kNameCapacity];

// Appends suffix when the name still fits; a suffix that does not is left off whole.
void append_if_fits(const char* suffix)
{
    if (strlen(device_name) + strlen(suffix) <= kNameCapacity - 1)
        strcat(device_name, suffix);
}

} // namespace

int direction(alsa_handle_t* handle)
{
    return (handle->devices & kOutputDevices) ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
}

const char* streamName(alsa_handle_t* handle)
{
    return snd_pcm_stream_name(static_cast<snd_pcm_stream_t>(direction(handle)));
}

char* deviceName(alsa_handle_t* handle, unsigned int devices, int mode)
{
    strcpy(device_name, kDevicePrefixes[direction(handle)]);

    bool matched = false;
    for (const DeviceSuffix& row : kDeviceSuffixes) {
        if (!devices)
            break;
        if (devices & row.device) {
            append_if_fits(row.suffix);
            matched = true;
            devices &= ~row.device;
        }
    }

    if (matched && mode >= 0 && mode < static_cast<int>(sizeof(kModeSuffixes) / sizeof(kModeSuffixes[0])))
        append_if_fits(kModeSuffixes[mode]);
    return device_name;
}

} // namespace android
