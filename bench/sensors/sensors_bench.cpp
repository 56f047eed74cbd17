// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Throughput of the data device's poll on the simulated compass input device, against a bare
// loop that reads the same 16-byte events from the same device. Injection is not timed.
#include <hardware/sensors.h>
#include <simkernel/input.h>
#include <simkernel/simkernel.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Drains the same batch of compass reports in two ways: through the data device's poll, called
// once per report, and by plain reads, one per event. Both inject the batch while timing is paused
// and both count events, not reports, so their rates compare directly. Each loop must take out
// what was injected, or leftovers would pile up across iterations. Devices opens the control
// device first, because the data device is opened on the source it supplies.
constexpr int kReportsPerBatch = 64; // 256 events: one socket write, well inside its buffer

// An accelerometer report: three axes and the synchronisation, i.e. one reading.
std::vector<simk::input::Event> batch()
{
    std::vector<simk::input::Event> events;
    for (int i = 0; i < kReportsPerBatch; i++) {
        // Report 5, for example, is ABS_X 5, ABS_Y 720, ABS_Z -3 and the SYN_REPORT that ends it;
        // only x and the number before EV_SYN change between reports.
        std::vector<simk::input::Event> report =
            simk::input::parse("EV_ABS ABS_X " + std::to_string(i) + "; EV_ABS ABS_Y 720; EV_ABS ABS_Z -3; 1." +
                               std::to_string(i) + " EV_SYN SYN_REPORT 0");
        events.insert(events.end(), report.begin(), report.end());
    }
    return events;
}

struct Devices {
    sensors_control_device_t* control = nullptr;
    sensors_data_device_t* data = nullptr;

    // On failure, whatever was already opened stays in the members for the destructor to close.
    // The device pointer is reused, so each result is stored before the next open.
    bool open()
    {
        simk::reset();
        const hw_module_t* module;
        hw_device_t* device;
        if (hw_get_module(SENSORS_HARDWARE_MODULE_ID, &module) != 0 ||
            module->methods->open(module, SENSORS_HARDWARE_CONTROL, &device) != 0)
            return false;
        control = reinterpret_cast<sensors_control_device_t*>(device);
        if (module->methods->open(module, SENSORS_HARDWARE_DATA, &device) != 0)
            return false;
        data = reinterpret_cast<sensors_data_device_t*>(device);
        native_handle_t* source = control->open_data_source(control);
        return source && data->data_open(data, source) == 0;
    }
    // Also runs after a partly failed open, hence the null tests. The data device goes first,
    // since its source came from the control device.
    ~Devices()
    {
        if (data)
            data->common.close(&data->common);
        if (control)
            control->common.close(&control->common);
    }
};

void BM_DataPoll(benchmark::State& state)
{
    Devices devices;
    if (!devices.open()) {
        state.SkipWithError("the sensors module could not be opened");
        return;
    }
    const std::vector<simk::input::Event> events = batch();
    sensors_data_t reading;
    for (auto _ : state) {
        state.PauseTiming();
        simk::input::inject("compass", events);
        state.ResumeTiming();
        // Counts reports, not events: 64 polls are meant to consume 256 events, each poll
        // returning one reading.
        for (int i = 0; i < kReportsPerBatch; i++)
            benchmark::DoNotOptimize(devices.data->poll(devices.data, &reading));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(events.size()));
}
BENCHMARK(BM_DataPoll);

void BM_BareRead(benchmark::State& state)
{
    // Starts from a fresh board, as Devices::open does, so nothing injected by another benchmark
    // is left to read.
    simk::reset();
    int fd = open(simk::input::path_of("compass").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("no compass input device");
        return;
    }
    const std::vector<simk::input::Event> events = batch();
    simk::input::Event event;
    for (auto _ : state) {
        state.PauseTiming();
        simk::input::inject("compass", events);
        state.ResumeTiming();
        // The descriptor is opened without O_NONBLOCK, so the loop stops at the number injected;
        // one more read would wait for input.
        for (size_t i = 0; i < events.size(); i++)
            benchmark::DoNotOptimize(read(fd, &event, sizeof(event)));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(events.size()));
    close(fd);
}
BENCHMARK(BM_BareRead);

} // namespace

BENCHMARK_MAIN();
