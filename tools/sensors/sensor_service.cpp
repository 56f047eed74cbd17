// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The demo's sensor service: drives the sensors module as the platform's service does and
// prints the readings it gets for a few seconds, or until SIGTERM or SIGINT.
//
// It opens "control" and "data", hands the compass input handle from one to the other,
// enables every sensor, sets the delay and polls on a thread of its own; at the end it
// disables the sensors and ends the blocked poll with the control device's wake. With
// --serve it registers the sensors service under NAME meanwhile, which answers the latest
// reading of each sensor; with --data it also writes every reading to FILE, one line each:
// seconds since the first reading, sensor handle, three values.
//
// It runs on the simulated board that TAVRIN_SIMKERNEL describes.
#include "binder_service.h"
#include "sensors_binder.h"

#include <hardware/sensors.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace {

constexpr char kUsage[] = "usage: sensor-service [--serve NAME] [--data FILE] [SECONDS [DELAY_MS]]\n";
constexpr int kDefaultSeconds = 3;
constexpr int kDefaultDelay = 200; /* ms */
constexpr int kMaxSeconds = 3600;
constexpr int kMaxDelay = 10000; /* ms */

struct Options {
    int seconds = kDefaultSeconds;
    int delay = kDefaultDelay;
    const char* serve_as = nullptr;
    const char* data_file = nullptr;
};

bool parse_int(const char* text, int low, int high, int* out)
{
    char* end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_options(int argc, char** argv, Options* options)
{
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        if (strcmp(argv[i], "--serve") == 0)
            options->serve_as = argv[i + 1];
        else if (strcmp(argv[i], "--data") == 0)
            options->data_file = argv[i + 1];
        else
            return false;
    }
    if (argc - i > 2)
        return false;
    if (i < argc && !parse_int(argv[i], 1, kMaxSeconds, &options->seconds))
        return false;
    if (i + 1 < argc && !parse_int(argv[i + 1], 1, kMaxDelay, &options->delay))
        return false;
    return true;
}

struct Service {
    const sensors_module_t* module = nullptr;
    sensors_control_device_t* control = nullptr;
    sensors_data_device_t* data = nullptr;

    ~Service()
    {
        if (data)
            data->common.close(&data->common);
        if (control)
            control->common.close(&control->common);
    }

    // 0, or a message on standard error and -1.
    int open()
    {
        const hw_module_t* hw;
        int ret = hw_get_module(SENSORS_HARDWARE_MODULE_ID, &hw);
        if (ret) {
            fprintf(stderr, "sensor-service: no sensors module (%s)\n", strerror(-ret));
            return -1;
        }
        module = reinterpret_cast<const sensors_module_t*>(hw);
        hw_device_t* device;
        if ((ret = hw->methods->open(hw, SENSORS_HARDWARE_CONTROL, &device))) {
            fprintf(stderr, "sensor-service: cannot open the control device (%s)\n", strerror(-ret));
            return -1;
        }
        control = reinterpret_cast<sensors_control_device_t*>(device);
        if ((ret = hw->methods->open(hw, SENSORS_HARDWARE_DATA, &device))) {
            fprintf(stderr, "sensor-service: cannot open the data device (%s)\n", strerror(-ret));
            return -1;
        }
        data = reinterpret_cast<sensors_data_device_t*>(device);
        native_handle_t* source = control->open_data_source(control);
        if (!source) {
            fprintf(stderr, "sensor-service: no source of readings\n");
            return -1;
        }
        data->data_open(data, source); // takes the handle over
        return 0;
    }
};

void print_sensors(const sensors_module_t* module)
{
    const sensor_t* list;
    int count = module->get_sensors_list(const_cast<sensors_module_t*>(module), &list);
    printf("%s: %d sensors\n", module->common.name, count);
    for (int i = 0; i < count; i++)
        printf("  %d %-38s %-12s range %g resolution %g power %g mA\n", list[i].handle, list[i].name, list[i].vendor,
               list[i].maxRange, list[i].resolution, list[i].power);
}

void print_reading(const sensor_t& sensor, const sensors_data_t& d)
{
    long long seconds = d.time / 1000000000;
    long long nanos = d.time % 1000000000;
    if (sensor.type == SENSOR_TYPE_TEMPERATURE)
        printf("%-14s %9.3f %9s %9s            t=%lld.%09lld\n", "temperature", d.temperature, "", "", seconds, nanos);
    else
        printf("%-14s %9.3f %9.3f %9.3f  status %d  t=%lld.%09lld\n",
               sensor.type == SENSOR_TYPE_ACCELEROMETER    ? "accelerometer"
               : sensor.type == SENSOR_TYPE_MAGNETIC_FIELD ? "magnetic"
                                                           : "orientation",
               d.vector.x, d.vector.y, d.vector.z, d.vector.status, seconds, nanos);
    fflush(stdout);
}

// Where the readings go besides standard output.
struct Sinks {
    sensor_service::LatestReadings* latest;
    FILE* data = nullptr;
    long long first_time = -1; /* ns */
};

void write_data(Sinks* sinks, int handle, const sensors_data_t& d)
{
    if (!sinks->data)
        return;
    if (sinks->first_time < 0)
        sinks->first_time = d.time;
    fprintf(sinks->data, "%.3f %d %.3f %.3f %.3f\n", (d.time - sinks->first_time) / 1e9, handle, d.values[0],
            d.values[1], d.values[2]);
}

// The polling thread: prints readings until woken; 0, or -1 when the poll failed.
int poll_readings(Service* service, Sinks* sinks, int* count)
{
    const sensor_t* list;
    int sensors = service->module->get_sensors_list(const_cast<sensors_module_t*>(service->module), &list);
    for (;;) {
        sensors_data_t d;
        int handle = service->data->poll(service->data, &d);
        if (handle == SENSORS_POLL_WAKE) {
            printf("poll woken after %d readings\n", *count);
            return 0;
        }
        if (handle < 0 || handle >= sensors) {
            fprintf(stderr, "sensor-service: poll failed (%d)\n", handle);
            return -1;
        }
        print_reading(list[handle], d);
        sinks->latest->store(handle, d);
        write_data(sinks, handle, d);
        (*count)++;
    }
}

FILE* open_data_file(const char* path)
{
    FILE* f = fopen(path, "we");
    if (!f) {
        fprintf(stderr, "sensor-service: cannot write %s (%s)\n", path, strerror(errno));
        return nullptr;
    }
    fputs(
        "# seconds handle values (0 accelerometer m/s^2, 1 magnetic field uT, 2 orientation degrees,"
        " 3 temperature Celsius)\n",
        f);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse_options(argc, argv, &options)) {
        fputs(kUsage, stderr);
        return 2;
    }
    // Before the poller starts, so that the stop signals reach only the main thread's wait.
    demo::block_stop_signals();
    Service service;
    if (service.open() < 0)
        return 1;
    print_sensors(service.module);

    const sensor_t* list;
    sensor_service::LatestReadings latest(
        service.module->get_sensors_list(const_cast<sensors_module_t*>(service.module), &list));
    Sinks sinks{&latest};
    if (options.data_file && !(sinks.data = open_data_file(options.data_file)))
        return 1;

    int readings = 0, poll_result = 0;
    std::thread poller([&] { poll_result = poll_readings(&service, &sinks, &readings); });
    for (int handle = 0; handle < latest.size(); handle++)
        if (service.control->activate(service.control, handle, 1) < 0)
            fprintf(stderr, "sensor-service: cannot enable sensor %d\n", handle);
    int ret = service.control->set_delay(service.control, options.delay);
    if (ret < 0)
        fprintf(stderr, "sensor-service: cannot set the delay (%d)\n", ret);
    printf("enabled all sensors, delay %d ms, reading for %d s\n", options.delay, options.seconds);
    fflush(stdout);

    bool served = false;
    if (options.serve_as) {
        served = demo::serve("sensor-service", options.serve_as,
                             std::make_shared<sensor_service::SensorsService>(latest)) == 0;
        if (served)
            printf("serving \"%s\" (%s)\n", options.serve_as, sensor_service::SensorsService::kDescriptor);
        fflush(stdout);
    }
    if (!options.serve_as || served)
        demo::wait_for_stop(options.seconds);

    for (int handle = 0; handle < latest.size(); handle++)
        service.control->activate(service.control, handle, 0);
    ret = service.control->wake(service.control);
    if (ret <= 0) {
        fprintf(stderr, "sensor-service: cannot wake the poll (%d)\n", ret);
        // The poller still uses the devices: leave without tearing them down.
        fflush(stdout);
        _exit(1);
    }
    poller.join();
    if (sinks.data && fclose(sinks.data) != 0) {
        fprintf(stderr, "sensor-service: cannot write %s (%s)\n", options.data_file, strerror(errno));
        poll_result = -1;
    }
    // A serving thread still waits in the binder connection; it touches nothing on the way out.
    return poll_result == 0 && readings > 0 && (!options.serve_as || served) ? 0 : 1;
}
