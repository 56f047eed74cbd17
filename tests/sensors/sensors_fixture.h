// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fixture of the sensors tests: the module loaded by the platform's loader on a freshly reset
// simulated board, its log captured, and no descriptor left behind.
#pragma once

#include <hardware/sensors.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "captured_log.h"
#include "fd_count.h"

namespace sensors_test {

constexpr char kTag[] = "Sensors";

// Bit pattern of a float, so that comparisons catch a wrong sign of zero or a last-place slip.
inline uint32_t bits(float f)
{
    uint32_t b;
    memcpy(&b, &f, sizeof(b));
    return b;
}

class SensorsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    sensors_control_device_t* open_control();
    sensors_data_device_t* open_data();
    // A data device reading the compass input device found by the control device.
    sensors_data_device_t* open_data_on_compass();
    void close_devices();

    // The module's lines under its tag.
    std::vector<tavrin_test::LogLine> lines() const { return log_.lines(kTag); }

    const sensors_module_t* module_ = nullptr;
    sensors_control_device_t* control_ = nullptr;
    sensors_data_device_t* data_ = nullptr;
    tavrin_test::LogCapture log_;

private:
    int fds_before_ = 0;
};

} // namespace sensors_test
