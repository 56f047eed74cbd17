// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The ALSA module record and its device: the default stream handles, and opening, closing and
// re-routing the PCM behind a handle.
#include "alsa_priv.h"

#include <log/log.h>

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

namespace android {

namespace {

int module_open(const hw_module_t* module, const char* name, hw_device_t** device);

hw_module_methods_t module_methods = {module_open};

} // namespace

} // namespace android

extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {
    HARDWARE_MODULE_TAG,      // tag
    1,                        // version_major
    0,                        // version_minor
    ALSA_HARDWARE_MODULE_ID,  // id
    "ALSA module",            // name
    "Cassolt",                // author
    &android::module_methods, // methods
    nullptr,                  // dso
    {},                       // reserved
};
}

namespace android {

namespace {

// Written by init, which stores its device and the adjusted buffer size before copying them.
alsa_handle_t default_output = {
    nullptr,               // module
    kOutputDevices,        // devices
    0,                     // openDevices
    0,                     // openMode
    nullptr,               // pcm
    SND_PCM_FORMAT_S16_LE, // format
    2,                     // channels
    44100,                 // sampleRate
    11609,                 // latency (us): 512 frames at 44100 Hz
    512,                   // bufferSize
    nullptr,               // privateData
};

alsa_handle_t default_input = {
    nullptr,               // module
    0x83FF0000,            // devices
    0,                     // openDevices
    0,                     // openMode
    nullptr,               // pcm
    SND_PCM_FORMAT_S16_LE, // format
    1,                     // channels
    8000,                  // sampleRate
    512000,                // latency (us): 4096 frames at 8000 Hz
    4096,                  // bufferSize
    nullptr,               // privateData
};

// The templates and the one device-name buffer belong to the whole process: init, open, route
// and close of any handle take turns. A C library mutex: the board has no C++ library whose
// mutex could be used, and nothing here may throw.
pthread_mutex_t stream_lock = PTHREAD_MUTEX_INITIALIZER;

// Holds stream_lock for a scope.
class StreamLock {
public:
    StreamLock() { pthread_mutex_lock(&stream_lock); }
    ~StreamLock() { pthread_mutex_unlock(&stream_lock); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;
};

int device_close(hw_device_t* device)
{
    free(device);
    return 0;
}

int handles_init(alsa_module_device_t* device, ALSAHandleList& list);
int stream_open(alsa_handle_t* handle, uint32_t devices, int mode);
int stream_close(alsa_handle_t* handle);
int stream_route(alsa_handle_t* handle, uint32_t devices, int mode);

int module_open(const hw_module_t* module, const char* /*name*/, hw_device_t** device)
{
    auto* dev = static_cast<alsa_module_device_t*>(calloc(1, sizeof(alsa_module_device_t)));
    if (!dev)
        return -ENOMEM;

    dev->common.tag = HARDWARE_DEVICE_TAG;
    dev->common.version = 0;
    dev->common.module = const_cast<hw_module_t*>(module);
    dev->common.close = device_close;
    dev->init = handles_init;
    dev->open = stream_open;
    dev->close = stream_close;
    dev->route = stream_route;

    *device = &dev->common;
    return 0;
}

void append_default(alsa_module_device_t* device, alsa_handle_t& handle, ALSAHandleList& list)
{
    handle.module = device;
    handle.bufferSize = power_of_two_floor(handle.bufferSize);
    list.push_back(handle);
}

// The handles already in the list are dropped as they are: the audio layer calls init before
// it opens any of them.
int handles_init(alsa_module_device_t* device, ALSAHandleList& list)
{
    StreamLock hold;
    list.clear();
    append_default(device, default_output, list);
    append_default(device, default_input, list);
    return 0;
}

int close_locked(alsa_handle_t* handle)
{
    snd_pcm_t* pcm = handle->pcm;
    handle->pcm = nullptr;
    handle->openDevices = 0;
    handle->openMode = 0;
    if (!pcm)
        return 0;

    // Let the queued frames play out; a PCM that never started has nothing to drain.
    snd_pcm_drain(pcm);
    return snd_pcm_close(pcm);
}

int open_locked(alsa_handle_t* handle, uint32_t devices, int mode)
{
    close_locked(handle);

    __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "open called for devices %08x in mode %d...", devices, mode);

    const char* stream = streamName(handle);
    char* name = deviceName(handle, devices, mode);
    auto dir = static_cast<snd_pcm_stream_t>(direction(handle));

    // From the most specific name down to the bare prefix, one "_suffix" less each time.
    snd_pcm_t* pcm = nullptr;
    int err;
    while ((err = snd_pcm_open(&pcm, name, dir, 0)) < 0) {
        char* cut = strrchr(name, '_');
        if (!cut)
            break;
        *cut = '\0';
    }
    if (err < 0) {
        name = const_cast<char*>("default");
        err = snd_pcm_open(&pcm, name, dir, 0);
        if (err < 0) {
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Failed to Initialize any ALSA %s device: %s", stream,
                                snd_strerror(err));
            return -ENODEV;
        }
    }
    handle->pcm = pcm;

    err = setHardwareParams(handle);
    if (err == 0)
        err = setSoftwareParams(handle);

    __android_log_print(ANDROID_LOG_INFO, kLogTag, "Initialized ALSA %s device %s", stream, name);

    // A PCM whose configuration failed stays open for these devices and this mode.
    handle->openDevices = devices;
    handle->openMode = mode;
    return err;
}

int stream_open(alsa_handle_t* handle, uint32_t devices, int mode)
{
    StreamLock hold;
    return open_locked(handle, devices, mode);
}

int stream_close(alsa_handle_t* handle)
{
    StreamLock hold;
    return close_locked(handle);
}

int stream_route(alsa_handle_t* handle, uint32_t devices, int mode)
{
    StreamLock hold;
    __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "route called for devices %08x in mode %d...", devices, mode);
    if (handle->pcm && devices == handle->openDevices && mode == handle->openMode)
        return 0;
    return open_locked(handle, devices, mode);
}

} // namespace

} // namespace android
