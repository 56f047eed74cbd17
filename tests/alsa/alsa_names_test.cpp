// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The stream direction and the PCM names the module builds from device bits and the mode.
#include "alsa_fixture.h"

#include <string.h>

namespace alsa_test {
namespace {

using AlsaNames = AlsaTest;

constexpr int kOutput = 0;
constexpr int kInput = 1;

struct NameCase {
    int handle; // which default handle: its devices field chooses the prefix
    unsigned int devices;
    int mode;
    const char* expected;
};

// Suffixes in row order rather than bit order, the prefix from the handle rather than the
// argument, no mode without a device, and suffixes that no longer fit are left off one by one.
const NameCase kNames[] = {
    {kOutput, 0x2, 0, "AndroidOut_Speaker_normal"},
    {kOutput, 0x2, 1, "AndroidOut_Speaker_ringtone"},
    {kOutput, 0x6, 2, "AndroidOut_Speaker_Headset_incall"},
    {kOutput, 0x2, 3, "AndroidOut_Speaker"},
    {kOutput, 0x2, -1, "AndroidOut_Speaker"},
    {kInput, 0x40000, 0, "AndroidIn_Microphone_normal"},
    {kInput, 0x80000 | 0x40000, 1, "AndroidIn_Bluetooth_Microphone_ringtone"},
    {kInput, 0x100000 | 0x200000, 0, "AndroidIn_Headset_AUX_normal"},
    {kInput, 0x03000000, 2, "AndroidIn_FM_RX_FM_RX_A2DP_incall"},
    {kInput, 0x2, 0, "AndroidIn_Speaker_normal"},
    {kOutput, 0, 0, "AndroidOut"},
    {kOutput, 0x8000, 2, "AndroidOut"},
    {kOutput, 0x80000000 | 0x00810000, 1, "AndroidOut"},
    // Exactly 127 characters: the mode suffix still fits.
    {kOutput, 0x363, 1,
     "AndroidOut_Earpiece_Speaker_Bluetooth-SCO-Headset_Bluetooth-SCO-Carkit_Bluetooth-A2DP-Headphone_"
     "Bluetooth-A2DP-Speaker_ringtone"},
    {kOutput, 0xFFF, 0,
     "AndroidOut_Earpiece_Speaker_Headset_Headphone_Bluetooth-SCO_Bluetooth-SCO-Headset_Bluetooth-SCO-Carkit_"
     "Bluetooth-A2DP_AUX_FM"},
};

TEST_F(AlsaNames, DeviceNames)
{
    android::alsa_handle_t handles[] = {default_handle(kOutput), default_handle(kInput)};
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.expected);
        const char* name = fn_.deviceName(&handles[c.handle], c.devices, c.mode);
        EXPECT_STREQ(name, c.expected);
        EXPECT_LE(strlen(name), 127u);
    }
}

TEST_F(AlsaNames, NameBufferIsSharedByEveryCall)
{
    android::alsa_handle_t out = default_handle(kOutput);
    char* first = fn_.deviceName(&out, 0x2, 0);
    char* second = fn_.deviceName(&out, 0x4, 2);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "AndroidOut_Headset_incall");
}

TEST_F(AlsaNames, DirectionFollowsTheOutputBits)
{
    android::alsa_handle_t out = default_handle(kOutput);
    android::alsa_handle_t in = default_handle(kInput);
    android::alsa_handle_t none = out;
    none.devices = 0;

    EXPECT_EQ(fn_.direction(&out), SND_PCM_STREAM_PLAYBACK);
    EXPECT_EQ(fn_.direction(&in), SND_PCM_STREAM_CAPTURE);
    EXPECT_EQ(fn_.direction(&none), SND_PCM_STREAM_CAPTURE);
    EXPECT_STREQ(fn_.streamName(&out), "PLAYBACK");
    EXPECT_STREQ(fn_.streamName(&in), "CAPTURE");
}

} // namespace
} // namespace alsa_test
