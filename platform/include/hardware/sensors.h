// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Sensors module records: the sensor list, the control and data devices and the reading.
#pragma once

#include <cutils/native_handle.h>
#include <hardware/hardware.h>

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdalign.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define SENSORS_HARDWARE_MODULE_ID "sensors"
#define SENSORS_HARDWARE_CONTROL "control"
#define SENSORS_HARDWARE_DATA "data"

// sensor_t.type
#define SENSOR_TYPE_ACCELEROMETER 1
#define SENSOR_TYPE_MAGNETIC_FIELD 2
#define SENSOR_TYPE_ORIENTATION 3
#define SENSOR_TYPE_GYROSCOPE 4
#define SENSOR_TYPE_LIGHT 5
#define SENSOR_TYPE_PRESSURE 6
#define SENSOR_TYPE_TEMPERATURE 7
#define SENSOR_TYPE_PROXIMITY 8

// sensors_vec_t.status
#define SENSOR_STATUS_UNRELIABLE 0
#define SENSOR_STATUS_ACCURACY_LOW 1
#define SENSOR_STATUS_ACCURACY_MEDIUM 2
#define SENSOR_STATUS_ACCURACY_HIGH 3

// poll() result of a reader woken without a reading.
#define SENSORS_POLL_WAKE 0x7FFFFFFF

typedef struct sensors_vec_t {
    union {
        float v[3];
        struct {
            float x, y, z;
        };
        struct {
            float azimuth, pitch, roll;
        };
    };
    int8_t status;
    uint8_t reserved[3];
} sensors_vec_t;

// One reading. The 64-bit time sits at offset 24 on every target: ARM EABI aligns it to 8 by
// itself, i686 would put it at 20 without the explicit alignment.
typedef struct sensors_data_t {
    int sensor; /* the sensor's mask bit */
    union {
        float values[3];
        sensors_vec_t vector;
        sensors_vec_t acceleration; /* m/s^2 */
        sensors_vec_t magnetic;     /* micro-tesla */
        sensors_vec_t orientation;  /* degrees */
        float temperature;          /* degrees Celsius */
    };
    alignas(8) int64_t time; /* ns */
    uint32_t reserved;
} sensors_data_t;

typedef struct sensor_t {
    const char* name;
    const char* vendor;
    int version;
    int handle;
    int type;
    float maxRange;
    float resolution;
    float power; /* mA */
    void* reserved[9];
} sensor_t;

typedef struct sensors_module_t {
    struct hw_module_t common;
    // Stores the module's constant sensor list in *list; returns the number of sensors.
    int (*get_sensors_list)(struct sensors_module_t* module, struct sensor_t const** list);
} sensors_module_t;

typedef struct sensors_control_device_t {
    struct hw_device_t common;
    // A new handle of the readings' source, owned by the caller; null on failure.
    native_handle_t* (*open_data_source)(struct sensors_control_device_t* dev);
    int (*close_data_source)(struct sensors_control_device_t* dev);
    int (*activate)(struct sensors_control_device_t* dev, int handle, int enabled);
    int (*set_delay)(struct sensors_control_device_t* dev, int32_t ms);
    // Makes a poll blocked on the data device return SENSORS_POLL_WAKE.
    int (*wake)(struct sensors_control_device_t* dev);
} sensors_control_device_t;

typedef struct sensors_data_device_t {
    struct hw_device_t common;
    // Takes over nh (as made by open_data_source); the handle is gone after the call.
    int (*data_open)(struct sensors_data_device_t* dev, native_handle_t* nh);
    int (*data_close)(struct sensors_data_device_t* dev);
    // One reading: its handle, SENSORS_POLL_WAKE, or -1.
    int (*poll)(struct sensors_data_device_t* dev, sensors_data_t* data);
} sensors_data_device_t;

#ifdef __cplusplus
}

static_assert(sizeof(sensors_vec_t) == 16, "sensors_vec_t is 16 bytes");
static_assert(offsetof(sensors_vec_t, x) == 0 && offsetof(sensors_vec_t, y) == 4 && offsetof(sensors_vec_t, z) == 8 &&
                  offsetof(sensors_vec_t, status) == 12 && offsetof(sensors_vec_t, reserved) == 13,
              "sensors_vec_t layout");

static_assert(sizeof(sensors_data_t) == 40, "sensors_data_t is 40 bytes");
static_assert(offsetof(sensors_data_t, sensor) == 0, "sensor at 0");
static_assert(offsetof(sensors_data_t, vector) == 4, "values at 4");
static_assert(offsetof(sensors_data_t, vector.status) == 16, "status at 16");
static_assert(offsetof(sensors_data_t, vector.reserved) == 17, "status padding at 17");
static_assert(offsetof(sensors_data_t, time) == 24, "time at 24");
static_assert(offsetof(sensors_data_t, reserved) == 32, "reserved at 32");

static_assert(sizeof(sensor_t) == 68, "sensor_t is 68 bytes");
static_assert(offsetof(sensor_t, name) == 0, "name at 0");
static_assert(offsetof(sensor_t, vendor) == 4, "vendor at 4");
static_assert(offsetof(sensor_t, version) == 8, "version at 8");
static_assert(offsetof(sensor_t, handle) == 12, "handle at 12");
static_assert(offsetof(sensor_t, type) == 16, "type at 16");
static_assert(offsetof(sensor_t, maxRange) == 20, "maxRange at 20");
static_assert(offsetof(sensor_t, resolution) == 24, "resolution at 24");
static_assert(offsetof(sensor_t, power) == 28, "power at 28");
static_assert(offsetof(sensor_t, reserved) == 32, "reserved at 32");

static_assert(sizeof(sensors_module_t) == 132, "sensors_module_t is 132 bytes");
static_assert(offsetof(sensors_module_t, get_sensors_list) == 128, "get_sensors_list at 128");

static_assert(sizeof(sensors_control_device_t) == 84, "sensors_control_device_t is 84 bytes");
static_assert(offsetof(sensors_control_device_t, open_data_source) == 64, "open_data_source at 64");
static_assert(offsetof(sensors_control_device_t, close_data_source) == 68, "close_data_source at 68");
static_assert(offsetof(sensors_control_device_t, activate) == 72, "activate at 72");
static_assert(offsetof(sensors_control_device_t, set_delay) == 76, "set_delay at 76");
static_assert(offsetof(sensors_control_device_t, wake) == 80, "wake at 80");

static_assert(sizeof(sensors_data_device_t) == 76, "sensors_data_device_t is 76 bytes");
static_assert(offsetof(sensors_data_device_t, data_open) == 64, "data_open at 64");
static_assert(offsetof(sensors_data_device_t, data_close) == 68, "data_close at 68");
static_assert(offsetof(sensors_data_device_t, poll) == 72, "poll at 72");
#endif
