// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The control device: finds the compass input device, switches sensors on and off through the
// compass driver, sets their rate, and wakes a blocked reader.
#include "sensors_priv.h"

#include <cutils/native_handle.h>
#include <log/log.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sensors {
namespace {

constexpr size_t kPathSize = 4096; /* bytes */
constexpr size_t kNameSize = 80;   /* bytes, one more than the request asks for */
static_assert(EVIOCGNAME(kNameSize - 1) == 0x804F4506, "EVIOCGNAME(79)");

sensors_control_context_t* context_of(sensors_control_device_t* dev)
{
    return reinterpret_cast<sensors_control_context_t*>(dev);
}

// The name the input device reports, or "" when it reports none.
void input_name(int fd, char (&name)[kNameSize])
{
    memset(name, 0, sizeof(name));
    if (ioctl(fd, EVIOCGNAME(kNameSize - 1), name) < 1)
        name[0] = '\0';
}

// Opens the input device named "compass" with the given flags; its descriptor, or -1 (with
// the error logged unless /dev/input itself is missing).
int find_compass_input(int flags)
{
    DIR* dir = opendir(kInputDirectory);
    if (!dir)
        return -1;
    char path[kPathSize];
    int fd = -1;
    // Without a device that would not open, none of them is the compass.
    int err = ENODEV;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        snprintf(path, sizeof(path), "%s/%s", kInputDirectory, entry->d_name);
        fd = open(path, flags);
        if (fd < 0) {
            err = errno;
            continue;
        }
        char name[kNameSize];
        input_name(fd, name);
        if (strcmp(name, kInputName) == 0)
            break;
        close(fd);
        fd = -1;
    }
    closedir(dir);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Couldn't find or open '%s' driver (%s)", kInputName,
                            strerror(err));
        return -1;
    }
    return fd;
}

// The driver's descriptor, opened on first use; negative when it cannot be opened.
int open_compass_driver(sensors_control_context_t* ctx)
{
    if (ctx->driver_fd >= 0)
        return ctx->driver_fd;
    ctx->driver_fd = open(kDriverPath, O_RDONLY);
    if (ctx->driver_fd < 0) {
        int err = errno;
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Couldn't open %s (%s)", kDriverPath, strerror(err));
    }
    return ctx->driver_fd;
}

native_handle_t* control__open_data_source(sensors_control_device_t* dev)
{
    (void)dev;
    int fd = find_compass_input(O_RDONLY);
    if (fd < 0)
        return nullptr;
    native_handle_t* handle = native_handle_create(1, 0);
    if (!handle) {
        close(fd);
        return nullptr;
    }
    handle->data[0] = fd;
    return handle;
}

struct FlagRequest {
    int handle;
    unsigned long request;
    const char* name;
};

// In the order the driver is told: orientation, accelerometer, temperature, magnetic field.
constexpr FlagRequest kFlagRequests[] = {
    {kOrientation, ECS_IOCTL_APP_SET_MFLAG, "ECS_IOCTL_APP_SET_MFLAG"},
    {kAccelerometer, ECS_IOCTL_APP_SET_AFLAG, "ECS_IOCTL_APP_SET_AFLAG"},
    {kTemperature, ECS_IOCTL_APP_SET_TFLAG, "ECS_IOCTL_APP_SET_TFLAG"},
    {kMagneticField, ECS_IOCTL_APP_SET_MVFLAG, "ECS_IOCTL_APP_SET_MVFLAG"},
};

// Tells the driver the new state of every sensor in `changed`; a failed request does not
// stop the others.
void set_compass_flags(int fd, uint32_t active, uint32_t changed)
{
    if (fd < 0)
        return;
    for (const FlagRequest& f : kFlagRequests) {
        if (!(changed & bit_of(f.handle)))
            continue;
        int16_t flag = (active & bit_of(f.handle)) ? 1 : 0;
        if (ioctl(fd, f.request, &flag) < 0) {
            int err = errno;
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s error (%s)", f.name, strerror(err));
        }
    }
}

int control__activate(sensors_control_device_t* dev, int handle, int enabled)
{
    sensors_control_context_t* ctx = context_of(dev);
    if (static_cast<unsigned>(handle) >= kSensorCount)
        return -1;
    uint32_t mask = bit_of(handle);
    uint32_t active = enabled ? (ctx->active_sensors | mask) : (ctx->active_sensors & ~mask);
    uint32_t changed = active ^ ctx->active_sensors;
    if (!changed)
        return 0;
    int fd = open_compass_driver(ctx);
    if (fd < 0)
        return 0; // the mask stays as it was, so the next call tries again
    // The driver starts from nothing: tell it about every sensor the first time.
    if (active && !ctx->active_sensors)
        changed = kAllSensors;
    set_compass_flags(fd, active, changed);
    if (!active && ctx->active_sensors && ctx->driver_fd >= 0) {
        close(ctx->driver_fd);
        ctx->driver_fd = -1;
    }
    ctx->active_sensors = active;
    return 0;
}

int control__set_delay(sensors_control_device_t* dev, int32_t ms)
{
    sensors_control_context_t* ctx = context_of(dev);
    // The driver's device is open only while a sensor is enabled.
    if (ctx->driver_fd < 0)
        return -1;
    int16_t delay = static_cast<int16_t>(ms); /* ms, the driver takes 16 bits */
    if (ioctl(ctx->driver_fd, ECS_IOCTL_APP_SET_DELAY, &delay) < 0)
        return -errno;
    return 0;
}

// The input core hands what one opener writes to every reader of the device, so a
// SYN_CONFIG written here ends the data device's blocked read.
int control__wake(sensors_control_device_t* dev)
{
    (void)dev;
    int fd = find_compass_input(O_WRONLY);
    if (fd < 0)
        return 0;
    board_input_event event = {};
    event.type = EV_SYN;
    event.code = SYN_CONFIG;
    event.value = 0;
    int ret = static_cast<int>(write(fd, &event, sizeof(event)));
    if (ret < 0) {
        int err = errno;
        __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "control__wake, err=%d (%s)", err, strerror(err));
    }
    close(fd);
    return ret;
}

int control__close(hw_device_t* dev)
{
    if (!dev)
        return 0;
    auto* ctx = reinterpret_cast<sensors_control_context_t*>(dev);
    if (ctx->driver_fd >= 0)
        close(ctx->driver_fd);
    free(ctx);
    return 0;
}

} // namespace

int open_control_device(const hw_module_t* module, hw_device_t** device)
{
    auto* ctx = static_cast<sensors_control_context_t*>(calloc(1, sizeof(sensors_control_context_t)));
    if (!ctx)
        return -ENOMEM;
    ctx->device.common.tag = HARDWARE_DEVICE_TAG;
    ctx->device.common.version = 0;
    ctx->device.common.module = const_cast<hw_module_t*>(module);
    ctx->device.common.close = control__close;
    ctx->device.open_data_source = control__open_data_source;
    ctx->device.close_data_source = nullptr; // not offered
    ctx->device.activate = control__activate;
    ctx->device.set_delay = control__set_delay;
    ctx->device.wake = control__wake;
    ctx->driver_fd = -1;
    ctx->active_sensors = 0;
    *device = &ctx->device.common;
    return 0;
}

} // namespace sensors
