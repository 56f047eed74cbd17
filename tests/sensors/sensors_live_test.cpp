// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The module end to end on the simulated board: the driver's own reports become readings.
#include "sensors_fixture.h"

#include <simkernel/compass.h>

#include <cmath>
#include <set>

namespace sensors_test {
namespace {

using SensorsLive = SensorsTest;

// The sensor service's path: enable all four, set the rate, poll readings of a phone lying
// on a table, then switch everything off and wake the poller.
TEST_F(SensorsLive, ReadingsOfAPhoneOnATable)
{
    open_data_on_compass();
    for (int handle = 0; handle < 4; handle++)
        ASSERT_EQ(0, control_->activate(control_, handle, 1));
    ASSERT_EQ(0, control_->set_delay(control_, 10));

    std::set<int> seen;
    int64_t last_time = 0;
    for (int polls = 0; polls < 200 && seen.size() < 4; polls++) {
        sensors_data_t d;
        int handle = data_->poll(data_, &d);
        ASSERT_GE(handle, 0);
        ASSERT_LT(handle, 4);
        seen.insert(handle);
        EXPECT_EQ(1 << handle, d.sensor);
        EXPECT_GE(d.time, last_time) << "readings come in time order";
        last_time = d.time;
        switch (handle) {
        case 0: // gravity on z, up to a count of table vibration on x and z
            EXPECT_NEAR(0.0, d.acceleration.x, 0.02);
            EXPECT_EQ(0.0f, d.acceleration.y);
            EXPECT_NEAR(9.80665, d.acceleration.z, 0.02);
            break;
        case 1: // 30 uT horizontal, 40 uT pointing down
            EXPECT_NEAR(30.0, std::hypot(d.magnetic.x, d.magnetic.y), 0.1);
            EXPECT_EQ(-40.0f, d.magnetic.z);
            break;
        case 2:
            EXPECT_GE(d.orientation.azimuth, 0.0f);
            EXPECT_LT(d.orientation.azimuth, 360.0f);
            EXPECT_EQ(0.0f, d.orientation.pitch);
            EXPECT_EQ(0.0f, d.orientation.roll);
            EXPECT_EQ(3, d.orientation.status);
            break;
        case 3:
            EXPECT_EQ(24.0f, d.temperature);
            break;
        }
    }
    EXPECT_EQ(4u, seen.size()) << "every sensor reported";
    EXPECT_EQ(10, simk::compass::delay_ms());

    for (int handle = 0; handle < 4; handle++)
        ASSERT_EQ(0, control_->activate(control_, handle, 0));
    ASSERT_EQ(16, control_->wake(control_));
    sensors_data_t d;
    int result;
    // Readings already queued come first; the wake ends the stream.
    while ((result = data_->poll(data_, &d)) != 0x7FFFFFFF)
        ASSERT_GE(result, 0);
}

} // namespace
} // namespace sensors_test
