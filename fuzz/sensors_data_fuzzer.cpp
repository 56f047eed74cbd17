// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fuzz target: the compass input device's events decoded by the sensors data device.
//
// Input: the bytes the input device delivers, 16-byte events as the board's kernel writes them
// (seconds, microseconds, type, code, value). A trailing piece shorter than an event is read as
// the kernel never would, which the decoder must survive too. They reach the data device
// through a pipe standing in for the device's descriptor; poll runs until the pipe is empty.
#include "fuzz_fail.h"
#include "sensors_priv.h"

#include <cutils/native_handle.h>
#include <log/log_capture.h>

#include <unistd.h>

namespace {

// What fits in a pipe without a reader, so that the whole input is written before polling.
constexpr size_t kMaxInput = 65536; /* bytes */

void ignore_log_line(int, const char*, const char*, void*) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    android_log_set_capture(ignore_log_line, nullptr, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return -1;
    int ends[2];
    if (pipe(ends) != 0)
        fuzz_fail("no pipe");
    for (size_t written = 0; written < size;) {
        ssize_t n = write(ends[1], data + written, size - written);
        if (n <= 0)
            fuzz_fail("cannot fill the pipe (%d)", static_cast<int>(n));
        written += static_cast<size_t>(n);
    }
    close(ends[1]);

    hw_device_t* common = nullptr;
    if (sensors::open_data_device(nullptr, &common) != 0)
        fuzz_fail("cannot open the data device");
    auto* device = reinterpret_cast<sensors_data_device_t*>(common);
    native_handle_t* source = native_handle_create(1, 0);
    source->data[0] = ends[0];
    // Takes the handle and its descriptor; keeps a duplicate.
    if (device->data_open(device, source) != 0)
        fuzz_fail("data_open failed");

    // Every poll takes at least one event or one pending reading, and an event completes at
    // most every sensor.
    size_t events = size / sizeof(board_input_event) + 1;
    size_t limit = events * (sensors::kSensorCount + 1) + 1;
    size_t polls = 0;
    for (;;) {
        sensors_data_t reading;
        int handle = device->poll(device, &reading);
        if (handle == -1)
            break;
        if (handle == SENSORS_POLL_WAKE)
            continue;
        if (handle < 0 || handle >= sensors::kSensorCount)
            fuzz_fail("poll returned no sensor handle (%d)", handle);
        if (reading.sensor != static_cast<int>(sensors::bit_of(handle)))
            fuzz_fail("the reading is not marked with its sensor's bit (%d)", reading.sensor);
        if (++polls > limit)
            fuzz_fail("poll returns readings that no event completed (%d)", static_cast<int>(polls));
    }

    device->data_close(device);
    common->close(common);
    return 0;
}
