// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Hardware and software parameter set-up of an opened PCM from its stream handle's requests.
#include "alsa_priv.h"

#include <log/log.h>

#include <errno.h>

namespace android {

namespace {

// The formats alsa-lib names for this module; anything above is described as invalid.
constexpr unsigned int kLastNamedFormat = 43;

// Logs the failed step at error level and passes its result on.
#define ALSA_FAIL(err, fmt, ...) (__android_log_print(ANDROID_LOG_ERROR, kLogTag, fmt, ##__VA_ARGS__), (err))

// The buffer and period set-up for the handle's latency. Updates buffer_size and latency (us) to
// what the hardware chose; the period time is not kept.
int set_latency(alsa_handle_t* handle, snd_pcm_hw_params_t* params, snd_pcm_uframes_t& buffer_size,
                unsigned int& latency)
{
    snd_pcm_t* pcm = handle->pcm;
    int err;

    if (snd_pcm_hw_params_set_buffer_time_near(pcm, params, &latency, nullptr) == 0) {
        err = snd_pcm_hw_params_get_buffer_size(params, &buffer_size);
        if (err < 0)
            return ALSA_FAIL(err, "Unable to get the buffer size for latency: %s", snd_strerror(err));
        err = snd_pcm_hw_params_get_buffer_time(params, &latency, nullptr);
        if (err < 0)
            return ALSA_FAIL(err, "Unable to get the buffer time for latency: %s", snd_strerror(err));
        unsigned int period_time = latency / 4; /* us */
        err = snd_pcm_hw_params_set_period_time_near(pcm, params, &period_time, nullptr);
        if (err < 0)
            return ALSA_FAIL(err, "Unable to set the period time for latency: %s", snd_strerror(err));
        return 0;
    }

    // The hardware refuses a buffer time: size the buffer from its periods instead.
    unsigned int period_time = latency / 4; /* us */
    err = snd_pcm_hw_params_set_period_time_near(pcm, params, &period_time, nullptr);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to set the period time for latency: %s", snd_strerror(err));
    snd_pcm_uframes_t period_size = 0;
    err = snd_pcm_hw_params_get_period_size(params, &period_size, nullptr);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to get the period size for latency: %s", snd_strerror(err));
    // Four periods, but never less than the buffer the handle asks for.
    buffer_size = period_size * 4;
    if (buffer_size < handle->bufferSize)
        buffer_size = handle->bufferSize;
    err = snd_pcm_hw_params_set_buffer_size_near(pcm, params, &buffer_size);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to set the buffer size for latency: %s", snd_strerror(err));
    return 0;
}

// The hardware steps in order; the first failure ends the pass with its result.
int configure_hardware(alsa_handle_t* handle, snd_pcm_hw_params_t* params)
{
    snd_pcm_t* pcm = handle->pcm;
    const char* stream = streamName(handle);
    snd_pcm_uframes_t buffer_size = handle->bufferSize; /* frames */
    unsigned int rate = handle->sampleRate;             /* Hz */
    unsigned int latency = handle->latency;             /* us */

    const char* format_desc = nullptr;
    const char* format_name = nullptr;
    if (static_cast<unsigned int>(handle->format) <= kLastNamedFormat) {
        format_desc = snd_pcm_format_description(handle->format);
        format_name = snd_pcm_format_name(handle->format);
    }
    // alsa-lib leaves gaps in its numbering (29 and 30) without a name or a description.
    if (!format_desc)
        format_desc = "Invalid Format";
    if (!format_name)
        format_name = "UNKNOWN";

    int err = snd_pcm_hw_params_any(pcm, params);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to configure hardware: %s", snd_strerror(err));

    err = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to configure PCM read/write format: %s", snd_strerror(err));

    // alsa-lib asserts on a format it has no bit for, which would end the caller's process.
    if (handle->format < 0 || handle->format > SND_PCM_FORMAT_LAST)
        err = -EINVAL;
    else
        err = snd_pcm_hw_params_set_format(pcm, params, handle->format);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to configure PCM format %s (%s): %s", format_name, format_desc,
                         snd_strerror(err));
    __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "Set %s PCM format to %s (%s)", stream, format_name, format_desc);

    err = snd_pcm_hw_params_set_channels(pcm, params, handle->channels);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to set channel count to %i: %s", handle->channels, snd_strerror(err));
    __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "Using %i %s for %s.", handle->channels,
                        handle->channels == 1 ? "channel" : "channels", stream);

    err = snd_pcm_hw_params_set_rate_resample(pcm, params, 0);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to %s hardware resampling: %s", "disable", snd_strerror(err));

    // A rate the hardware cannot take is reported, but the stream still runs at what it gives.
    err = snd_pcm_hw_params_set_rate_near(pcm, params, &rate, nullptr);
    if (err < 0)
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Unable to set %s sample rate to %u: %s", stream,
                            handle->sampleRate, snd_strerror(err));
    else if (rate != handle->sampleRate)
        __android_log_print(ANDROID_LOG_WARN, kLogTag, "Requested rate (%u HZ) does not match actual rate (%u HZ)",
                            handle->sampleRate, rate);
    else
        __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "Set %s sample rate to %u HZ", stream, rate);

    err = snd_pcm_hw_params_set_buffer_size_near(pcm, params, &buffer_size);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to set buffer size to %d:  %s", static_cast<int>(buffer_size), snd_strerror(err));

    err = set_latency(handle, params, buffer_size, latency);
    if (err < 0)
        return err;

    __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "Buffer size: %d", static_cast<int>(buffer_size));
    __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "Latency: %d", static_cast<int>(latency));
    // Stored before the commit, so the handle shows what was asked of the hardware even if it fails.
    handle->bufferSize = buffer_size;
    handle->latency = latency;

    err = snd_pcm_hw_params(pcm, params);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to set hardware parameters: %s", snd_strerror(err));
    return 0;
}

// The software steps in order; the first failure ends the pass with its result.
int configure_software(alsa_handle_t* handle, snd_pcm_sw_params_t* params)
{
    snd_pcm_t* pcm = handle->pcm;

    int err = snd_pcm_sw_params_current(pcm, params);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to get software parameters: %s", snd_strerror(err));

    snd_pcm_uframes_t buffer_size = 0; /* frames */
    snd_pcm_uframes_t period_size = 0; /* frames */
    snd_pcm_get_params(pcm, &buffer_size, &period_size);

    // Playback starts once the buffer is full but for one frame, capture at the first frame.
    snd_pcm_uframes_t start_threshold = direction(handle) == SND_PCM_STREAM_PLAYBACK ? buffer_size - 1 : 1;
    err = snd_pcm_sw_params_set_start_threshold(pcm, params, start_threshold);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to set start threshold to %lu frames: %s", start_threshold, snd_strerror(err));

    err = snd_pcm_sw_params_set_stop_threshold(pcm, params, buffer_size);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to set stop threshold to %lu frames: %s", buffer_size, snd_strerror(err));

    err = snd_pcm_sw_params_set_avail_min(pcm, params, period_size);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to configure available minimum to %lu: %s", period_size, snd_strerror(err));

    err = snd_pcm_sw_params(pcm, params);
    if (err < 0)
        return ALSA_FAIL(err, "Unable to configure software parameters: %s", snd_strerror(err));
    return 0;
}

#undef ALSA_FAIL

} // namespace

int setHardwareParams(alsa_handle_t* handle)
{
    snd_pcm_hw_params_t* params;
    if (snd_pcm_hw_params_malloc(&params) < 0)
        __android_log_assert(nullptr, kLogTag, "Failed to allocate ALSA hardware parameters!");
    int err = configure_hardware(handle, params);
    snd_pcm_hw_params_free(params);
    return err;
}

int setSoftwareParams(alsa_handle_t* handle)
{
    snd_pcm_sw_params_t* params;
    if (snd_pcm_sw_params_malloc(&params) < 0)
        __android_log_assert(nullptr, kLogTag, "Failed to allocate ALSA software parameters!");
    int err = configure_software(handle, params);
    snd_pcm_sw_params_free(params);
    return err;
}

} // namespace android
