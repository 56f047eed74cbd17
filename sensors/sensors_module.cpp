// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The sensors module record, its sensor list and the opening of its two devices.
#include "sensors_priv.h"

#include <errno.h>
#include <string.h>

namespace sensors {
namespace {

// The accelerometer's resolution is one unit in the last place above the nearest float to
// 0.218 (bits 0x3E5F3B65), as the sensor's data sheet figure was rounded.
constexpr float kAccelerometerResolution = 0x1.BE76CAp-3f;

const sensor_t kSensorList[kSensorCount] = {
    // clang-format off
    {"BMA020 3-axis Accelerometer", "BOSH", 1, kAccelerometer, SENSOR_TYPE_ACCELEROMETER,
     27.468f, kAccelerometerResolution, 3.0f, {}},
    {"AK8973B 3-axis Magnetic field sensor", "Asahi Kasei", 1, kMagneticField,
     SENSOR_TYPE_MAGNETIC_FIELD, 2000.0f, 1.0f, 6.7f, {}},
    {"AK8973B Orientation sensor", "Asahi Kasei", 1, kOrientation, SENSOR_TYPE_ORIENTATION,
     360.0f, 1.0f, 9.7f, {}},
    {"AK8973B Temperature sensor", "Asahi Kasei", 1, kTemperature, SENSOR_TYPE_TEMPERATURE,
     115.0f, 1.6f, 3.0f, {}},
    // clang-format on
};

int sensors__get_sensors_list(sensors_module_t* module, const sensor_t** list)
{
    (void)module;
    *list = kSensorList;
    return kSensorCount;
}

int open_sensors(const hw_module_t* module, const char* name, hw_device_t** device)
{
    if (strcmp(name, SENSORS_HARDWARE_CONTROL) == 0)
        return open_control_device(module, device);
    if (strcmp(name, SENSORS_HARDWARE_DATA) == 0)
        return open_data_device(module, device);
    return -EINVAL;
}

hw_module_methods_t sensors_module_methods = {open_sensors};

} // namespace
} // namespace sensors

// The one symbol the module exports: the loader takes the record from it.
extern "C" {
__attribute__((visibility("default"))) sensors_module_t HMI = {
    {
        HARDWARE_MODULE_TAG,              // tag
        1,                                // version_major
        0,                                // version_minor
        SENSORS_HARDWARE_MODULE_ID,       // id
        "AK8973B SENSORS Module",         // name
        "Fenwright",                      // author
        &sensors::sensors_module_methods, // methods
        nullptr,                          // dso
        {},                               // reserved
    },
    sensors::sensors__get_sensors_list, // get_sensors_list
};
}
