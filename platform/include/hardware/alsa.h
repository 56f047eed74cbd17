// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Records the audio layer shares with the ALSA module: the device record and the stream handle.
#pragma once

#include <hardware/hardware.h>
#include <utils/List.h>

#include <alsa/asoundlib.h>

#include <stddef.h>
#include <stdint.h>

#define ALSA_HARDWARE_MODULE_ID "alsa"

namespace android {

struct alsa_module_device_t;

// One PCM stream of the audio layer. The audio layer keeps these in its own list and reads and
// writes through pcm; the module opens, configures and closes it.
struct alsa_handle_t {
    alsa_module_device_t* module; // the device whose init created this handle
    uint32_t devices;             // audio device bits served; they decide the direction
    uint32_t openDevices;         // device bits of the last open, 0 while closed
    int openMode;                 // audio mode of the last open, 0 while closed
    snd_pcm_t* pcm;               // null while closed
    snd_pcm_format_t format;
    unsigned int channels;
    unsigned int sampleRate;      /* Hz */
    unsigned int latency;         /* us, the buffer time */
    snd_pcm_uframes_t bufferSize; /* frames */
    void* privateData;
};

static_assert(sizeof(alsa_handle_t) == 44, "alsa_handle_t is 44 bytes");
static_assert(offsetof(alsa_handle_t, module) == 0, "module at 0");
static_assert(offsetof(alsa_handle_t, devices) == 4, "devices at 4");
static_assert(offsetof(alsa_handle_t, openDevices) == 8, "openDevices at 8");
static_assert(offsetof(alsa_handle_t, openMode) == 12, "openMode at 12");
static_assert(offsetof(alsa_handle_t, pcm) == 16, "pcm at 16");
static_assert(offsetof(alsa_handle_t, format) == 20, "format at 20");
static_assert(offsetof(alsa_handle_t, channels) == 24, "channels at 24");
static_assert(offsetof(alsa_handle_t, sampleRate) == 28, "sampleRate at 28");
static_assert(offsetof(alsa_handle_t, latency) == 32, "latency at 32");
static_assert(offsetof(alsa_handle_t, bufferSize) == 36, "bufferSize at 36");
static_assert(offsetof(alsa_handle_t, privateData) == 40, "privateData at 40");

typedef List<alsa_handle_t> ALSAHandleList;

static_assert(sizeof(ALSAHandleList) == 8, "the handle list is its vtable and its sentinel pointer");
static_assert(ALSAHandleList::kNodeSize == 52, "a list node is 52 bytes");
static_assert(ALSAHandleList::kNodePrevOffset == 44 && ALSAHandleList::kNodeNextOffset == 48,
              "a list node holds the handle, then the previous and the next pointer");

// The device the module's open hands out. Every operation returns 0 or a negative error code.
struct alsa_module_device_t {
    hw_device_t common;
    // Replaces the contents of list with the default output and input handles.
    int (*init)(alsa_module_device_t* device, ALSAHandleList& list);
    // Opens and configures the PCM for devices in mode, closing any PCM open before.
    int (*open)(alsa_handle_t* handle, uint32_t devices, int mode);
    // Drains and closes the PCM; a closed handle is left alone.
    int (*close)(alsa_handle_t* handle);
    // Reopens the PCM unless it is already open for the same devices and mode.
    int (*route)(alsa_handle_t* handle, uint32_t devices, int mode);
};

static_assert(sizeof(alsa_module_device_t) == 80, "alsa_module_device_t is 80 bytes");
static_assert(offsetof(alsa_module_device_t, common) == 0, "common at 0");
static_assert(offsetof(alsa_module_device_t, init) == 64, "init at 64");
static_assert(offsetof(alsa_module_device_t, open) == 68, "open at 68");
static_assert(offsetof(alsa_module_device_t, close) == 72, "close at 72");
static_assert(offsetof(alsa_module_device_t, route) == 76, "route at 76");

// Functions the module exports by name.
#define ALSA_MODULE_API __attribute__((visibility("default")))

// SND_PCM_STREAM_PLAYBACK when the handle serves an output device, else SND_PCM_STREAM_CAPTURE.
ALSA_MODULE_API int direction(alsa_handle_t* handle);
// alsa-lib's name of the handle's direction.
ALSA_MODULE_API const char* streamName(alsa_handle_t* handle);
// The PCM name for devices in mode, in one buffer shared by every call.
ALSA_MODULE_API char* deviceName(alsa_handle_t* handle, unsigned int devices, int mode);
ALSA_MODULE_API int setHardwareParams(alsa_handle_t* handle);
ALSA_MODULE_API int setSoftwareParams(alsa_handle_t* handle);

} // namespace android
