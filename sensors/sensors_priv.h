// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Internal header of the sensors module: device records, driver requests, shared constants.
#pragma once

#include <board/compass.h>
#include <board/input_event.h>
#include <hardware/sensors.h>

#include <stddef.h>
#include <stdint.h>

namespace sensors {

constexpr char kLogTag[] = "Sensors";

// Sensor handles; handle n is bit (1 << n) of every sensor mask.
constexpr int kAccelerometer = 0;
constexpr int kMagneticField = 1;
constexpr int kOrientation = 2;
constexpr int kTemperature = 3;
constexpr int kSensorCount = 4;
constexpr uint32_t kAllSensors = (1u << kSensorCount) - 1;

constexpr uint32_t bit_of(int handle)
{
    return 1u << handle;
}

constexpr char kInputDirectory[] = "/dev/input";
constexpr char kInputName[] = "compass";
constexpr char kDriverPath[] = "/dev/akm8973_aot";

int open_control_device(const hw_module_t* module, hw_device_t** device);
int open_data_device(const hw_module_t* module, hw_device_t** device);

} // namespace sensors

// The control device. Descriptors are open when 0 or more: a process started with its
// standard input closed gets descriptor 0 like any other.
struct sensors_control_context_t {
    sensors_control_device_t device;
    int32_t driver_fd;       // /dev/akm8973_aot, -1 while closed; open while a sensor is enabled
    uint32_t active_sensors; // mask of the enabled sensors
};
static_assert(sizeof(sensors_control_context_t) == 92, "sensors_control_context_t is 92 bytes");
static_assert(offsetof(sensors_control_context_t, device) == 0, "device at 0");
static_assert(offsetof(sensors_control_context_t, driver_fd) == 84, "driver_fd at 84");
static_assert(offsetof(sensors_control_context_t, active_sensors) == 88, "active_sensors at 88");

// The data device.
struct sensors_data_context_t {
    sensors_data_device_t device;
    int32_t fd;                                     // the compass input device, -1 when none
    sensors_data_t readings[sensors::kSensorCount]; // latest values, by sensor handle
    uint32_t pendingSensors;                        // readings complete and not yet returned
};
static_assert(sizeof(sensors_data_context_t) == 248, "sensors_data_context_t is 248 bytes");
static_assert(offsetof(sensors_data_context_t, device) == 0, "device at 0");
static_assert(offsetof(sensors_data_context_t, fd) == 76, "fd at 76");
static_assert(offsetof(sensors_data_context_t, readings) == 80, "readings at 80");
static_assert(offsetof(sensors_data_context_t, pendingSensors) == 240, "pendingSensors at 240");
