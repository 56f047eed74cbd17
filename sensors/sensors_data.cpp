// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The data device: turns the compass input device's events into sensor readings.
#include "sensors_priv.h"

#include <cutils/native_handle.h>
#include <log/log.h>

#include <errno.h>
#include <linux/input.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace sensors {
namespace {

// Raw counts to units, in single precision as the readings are.
constexpr float kAccelerometerScale = 0x1.BE4FC2p-7f; /* m/s^2 per count: 9.80665 / 720 */
constexpr float kMagneticScale = 0x1p-4f;             /* micro-tesla per count: 1/16 */
constexpr float kUnscaled = 1.0f;
constexpr int kStatusMask = 0x7FFF;
constexpr useconds_t kNothingPendingPause = 100000; /* us */

// Where an absolute axis goes. The chip's axes are not the device's: the accelerometer's y
// and z arrive crossed, its x and the magnetic x and y point the other way, and the roll is
// reported with the opposite sign.
struct Axis {
    uint16_t code;
    int sensor;
    int field; // index into the reading's values
    float scale;
    bool negate_count; // negated as an integer, before conversion
};

constexpr Axis kAxes[] = {
    {ABS_X, kAccelerometer, 0, -kAccelerometerScale, false},
    {ABS_Y, kAccelerometer, 2, kAccelerometerScale, false},
    {ABS_Z, kAccelerometer, 1, kAccelerometerScale, false},
    {ABS_RX, kOrientation, 0, kUnscaled, false}, // azimuth
    {ABS_RY, kOrientation, 1, kUnscaled, false}, // pitch
    {ABS_RZ, kOrientation, 2, kUnscaled, true},  // roll
    {ABS_THROTTLE, kTemperature, 0, kUnscaled, false},
    {ABS_BRAKE, kMagneticField, 2, kMagneticScale, false},
    {ABS_HAT0X, kMagneticField, 0, -kMagneticScale, false},
    {ABS_HAT0Y, kMagneticField, 1, -kMagneticScale, false},
};

// The orientation reading's status rides on its own axis.
constexpr uint16_t kStatusCode = ABS_RUDDER;

sensors_data_context_t* context_of(sensors_data_device_t* dev)
{
    return reinterpret_cast<sensors_data_context_t*>(dev);
}

// The handle is taken over whatever the outcome: it is closed and deleted here. Without a
// descriptor of its own the device is left without a source, and polls fail.
int data__data_open(sensors_data_device_t* dev, native_handle_t* handle)
{
    sensors_data_context_t* ctx = context_of(dev);
    memset(ctx->readings, 0, sizeof(ctx->readings));
    for (sensors_data_t& reading : ctx->readings)
        reading.vector.status = SENSOR_STATUS_ACCURACY_HIGH;
    ctx->pendingSensors = 0;
    // A second open replaces the source instead of leaking the first one.
    if (ctx->fd >= 0)
        close(ctx->fd);
    ctx->fd = -1;
    if (!handle || handle->numFds < 1) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "data source handle holds no descriptor");
        if (handle)
            native_handle_delete(handle);
        return -1;
    }
    ctx->fd = dup(handle->data[0]);
    int err = errno;
    native_handle_close(handle);
    native_handle_delete(handle);
    if (ctx->fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Couldn't duplicate the data source (%s)", strerror(err));
        return -1;
    }
    return 0;
}

int data__data_close(sensors_data_device_t* dev)
{
    sensors_data_context_t* ctx = context_of(dev);
    if (ctx->fd >= 0)
        close(ctx->fd);
    ctx->fd = -1;
    return 0;
}

// Hands out one completed reading, the highest handle first.
int pick_pending_sensor(sensors_data_context_t* ctx, sensors_data_t* data)
{
    for (int handle = kSensorCount - 1; handle >= 0; handle--) {
        uint32_t bit = bit_of(handle);
        if (!(ctx->pendingSensors & bit))
            continue;
        ctx->pendingSensors &= ~bit;
        memcpy(data, &ctx->readings[handle], sizeof(*data));
        data->sensor = static_cast<int>(bit);
        return handle;
    }
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "No sensor to return!!! pendingSensors=%08x", ctx->pendingSensors);
    usleep(kNothingPendingPause);
    return -1;
}

void set_orientation_status(sensors_data_context_t* ctx, int32_t value)
{
    int status = value & kStatusMask;
    sensors_vec_t& orientation = ctx->readings[kOrientation].orientation;
    auto byte = static_cast<int8_t>(status & 0xFF);
    if (byte != orientation.status)
        __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "M-Sensor status %d", status);
    orientation.status = byte;
}

// Stores one absolute axis; the bit of the reading it belongs to, or 0.
uint32_t decode_axis(sensors_data_context_t* ctx, const board_input_event& event)
{
    if (event.code == kStatusCode) {
        set_orientation_status(ctx, event.value);
        return 0;
    }
    for (const Axis& axis : kAxes) {
        if (axis.code != event.code)
            continue;
        // Two's complement negation, so that the most negative count stays what it is.
        int32_t count = axis.negate_count ? static_cast<int32_t>(0u - static_cast<uint32_t>(event.value)) : event.value;
        ctx->readings[axis.sensor].vector.v[axis.field] = static_cast<float>(count) * axis.scale;
        return bit_of(axis.sensor);
    }
    return 0;
}

int64_t event_time(const board_input_event& event) /* ns */
{
    // The microseconds are scaled in 32 bits and then widened; an out-of-range count wraps.
    auto micros_ns = static_cast<int32_t>(static_cast<uint32_t>(event.micros) * 1000u);
    return static_cast<int64_t>(event.seconds) * 1000000000 + micros_ns;
}

int data__poll(sensors_data_device_t* dev, sensors_data_t* data)
{
    sensors_data_context_t* ctx = context_of(dev);
    int fd = ctx->fd;
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "invalid file descriptor, fd=%d", fd);
        return -1;
    }
    if (ctx->pendingSensors)
        return pick_pending_sensor(ctx, data);

    uint32_t gathered = 0;
    for (;;) {
        board_input_event event;
        ssize_t n = read(fd, &event, sizeof(event));
        if (n != static_cast<ssize_t>(sizeof(event))) {
            int err = n == 0 ? ENODEV : errno;
            // A source opened non-blocking has nothing yet: wait for it instead of spinning.
            if (n < 0 && err == EAGAIN) {
                pollfd ready{fd, POLLIN, 0};
                if (poll(&ready, 1, -1) >= 0 || errno == EINTR)
                    continue;
                err = errno;
            } else if (n > 0 || err == EINTR) {
                continue;
            }
            // The device went away, or cannot be waited for: reading again would only spin.
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Couldn't read compass input, fd=%d (%s)", fd,
                                strerror(err));
            return -1;
        }
        if (event.type == EV_ABS) {
            gathered |= decode_axis(ctx, event);
            continue;
        }
        if (event.type != EV_SYN)
            continue;
        if (event.code == SYN_CONFIG)
            return SENSORS_POLL_WAKE; // values stay stored, this call's gathered bits are dropped
        if (!gathered)
            continue;
        ctx->pendingSensors = gathered;
        int64_t time = event_time(event);
        for (int handle = 0; handle < kSensorCount; handle++)
            if (gathered & bit_of(handle))
                ctx->readings[handle].time = time;
        return pick_pending_sensor(ctx, data);
    }
}

int data__close(hw_device_t* dev)
{
    if (!dev)
        return 0;
    auto* ctx = reinterpret_cast<sensors_data_context_t*>(dev);
    if (ctx->fd >= 0)
        close(ctx->fd);
    free(ctx);
    return 0;
}

} // namespace

int open_data_device(const hw_module_t* module, hw_device_t** device)
{
    auto* ctx = static_cast<sensors_data_context_t*>(calloc(1, sizeof(sensors_data_context_t)));
    if (!ctx)
        return -ENOMEM;
    ctx->device.common.tag = HARDWARE_DEVICE_TAG;
    ctx->device.common.version = 0;
    ctx->device.common.module = const_cast<hw_module_t*>(module);
    ctx->device.common.close = data__close;
    ctx->device.data_open = data__data_open;
    ctx->device.data_close = data__data_close;
    ctx->device.poll = data__poll;
    ctx->fd = -1;
    *device = &ctx->device.common;
    return 0;
}

} // namespace sensors
