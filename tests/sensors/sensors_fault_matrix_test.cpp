// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The sensor service's path with every call of the simulated kernel failed in turn: each row
// ends with the module's own error values, and nothing of it left open.
#include "captured_log.h"
#include "fault_matrix.h"
#include "fd_count.h"

#include <hardware/hardware.h>
#include <hardware/sensors.h>
#include <log/log.h>
#include <simkernel/input.h>
#include <simkernel/simkernel.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

namespace {

using fault_matrix::step;

constexpr long kWoken = 0x7FFFFFFF;

// Open both devices, hand the input device over, switch all four sensors on, set the rate,
// read a reading, wake the reader, switch off and close.
std::string service_path(fault_matrix::Window& w)
{
    simk::reset();
    // The driver stays quiet: the readings are injected, so no row waits on its timer.
    simk::configure("compass.emit", "0");
    const hw_module_t* module = nullptr;
    if (hw_get_module(SENSORS_HARDWARE_MODULE_ID, &module) != 0)
        return "no module";
    const int fds = tavrin_test::open_fd_count();
    std::string problems;
    w.begin();
    hw_device_t* device = nullptr;
    module->methods->open(module, SENSORS_HARDWARE_CONTROL, &device);
    auto* control = reinterpret_cast<sensors_control_device_t*>(device);
    module->methods->open(module, SENSORS_HARDWARE_DATA, &device);
    auto* data = reinterpret_cast<sensors_data_device_t*>(device);

    native_handle_t* source = control->open_data_source(control);
    if (!source && w.clean())
        problems += "no data source; ";
    if (source)
        step(w, &problems, "data_open", data->data_open(data, source), 0, {-1});
    for (int handle = 0; handle < 4; handle++)
        step(w, &problems, "activate", control->activate(control, handle, 1), 0, {});
    step(w, &problems, "set_delay", control->set_delay(control, 20), 0, {-1, -5});
    if (source) {
        simk::input::inject("compass", "EV_ABS ABS_X 100; EV_SYN SYN_REPORT 0");
        sensors_data_t reading;
        step(w, &problems, "poll", data->poll(data, &reading), 0, {-1});
    }
    // The compass found and opened for writing is written to: a failed write gives -1 and one
    // debug line. A search that finds nothing gives 0 (logging why, unless /dev/input is gone).
    const char kFailedWrite[] = "control__wake, err=5 (Input/output error)";
    size_t opens = simk::input::opens().size();
    tavrin_test::LogCapture log;
    long woke = control->wake(control);
    std::vector<simk::input::OpenRecord> opened = simk::input::opens();
    size_t write_lines = static_cast<size_t>(log.count(ANDROID_LOG_DEBUG, "Sensors", kFailedWrite));
    bool found = opened.size() > opens && opened.back().device == "compass" &&
                 (opened.back().flags & O_ACCMODE) == O_WRONLY && log.lines("Sensors").size() == write_lines;
    step(w, &problems, "wake", woke, 16, {found ? -1L : 0L});
    if ((woke == -1) != (write_lines == 1))
        problems += "a failed wake write not logged once at debug priority; ";
    if (source && woke == 16) {
        // A reading a failed poll left queued comes first; the wake ends the stream.
        long result = 0;
        sensors_data_t reading;
        for (int polls = 0; polls < 4 && result >= 0 && result < 4; polls++)
            result = data->poll(data, &reading);
        step(w, &problems, "poll after wake", result, kWoken, {-1});
    }
    for (int handle = 0; handle < 4; handle++)
        step(w, &problems, "deactivate", control->activate(control, handle, 0), 0, {});
    step(w, &problems, "data close", data->common.close(&data->common), 0, {});
    step(w, &problems, "control close", control->common.close(&control->common), 0, {});
    w.end();

    // The simulated devices' own ends go with the reset; whatever is left is the module's.
    simk::reset();
    int left = tavrin_test::open_fd_count() - fds;
    if (left)
        problems += std::to_string(left) + " descriptors left open; ";
    return problems;
}

TEST(SensorsFaultMatrix, EveryCallOfTheServicePathFailed)
{
    size_t calls = fault_matrix::run(service_path);
    EXPECT_GT(calls, 10u);
}

} // namespace
