// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fuzz target: the ALSA PCM names built from the audio layer's device bits and mode.
//
// Input: three little-endian 32-bit words, missing bytes read as 0: the handle's device bits,
// the device bits asked for, the audio mode.
#include "alsa_priv.h"
#include "fuzz_fail.h"

#include <string.h>

namespace {

constexpr size_t kNameCapacity = 128; /* bytes, with the terminating NUL */

uint32_t word_at(const uint8_t* data, size_t size, size_t index)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && 4 * index + i < size; i++)
        value |= uint32_t(data[4 * index + i]) << (8 * i);
    return value;
}

[[noreturn]] void fail(const char* what, const char* name)
{
    fuzz_fail("%s: \"%.*s\"", what, int(kNameCapacity), name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 12)
        return -1;
    android::alsa_handle_t handle{};
    handle.devices = word_at(data, size, 0);
    uint32_t devices = word_at(data, size, 1);
    int mode = static_cast<int>(word_at(data, size, 2));

    int direction = android::direction(&handle);
    if (direction != SND_PCM_STREAM_PLAYBACK && direction != SND_PCM_STREAM_CAPTURE)
        fail("no such direction", "");
    const char* stream = android::streamName(&handle);
    if (!stream || strcmp(stream, snd_pcm_stream_name(static_cast<snd_pcm_stream_t>(direction))) != 0)
        fail("the stream name is not the direction's", stream ? stream : "(null)");

    const char* name = android::deviceName(&handle, devices, mode);
    if (strnlen(name, kNameCapacity) == kNameCapacity)
        fail("the name overruns its buffer", name);
    const char* prefix = direction == SND_PCM_STREAM_PLAYBACK ? "AndroidOut" : "AndroidIn";
    if (strncmp(name, prefix, strlen(prefix)) != 0 || (name[strlen(prefix)] != '\0' && name[strlen(prefix)] != '_'))
        fail("the name does not begin with the direction's prefix", name);
    if (devices == 0 && strcmp(name, prefix) != 0)
        fail("no device bits, yet suffixes", name);
    return 0;
}
