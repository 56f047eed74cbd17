// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Each sensor switched on alone, through the module, on the simulated driver: its readings
// keep coming at the rate set, for as long as its values move.
#include "sensors_fixture.h"

#include <simkernel/compass.h>
#include <simkernel/simkernel.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sensors_test {
namespace {

using SensorsRates = SensorsTest;

constexpr int64_t kSecond = 1000000000; /* ns */

TEST_F(SensorsRates, EachSensorAloneReportsAtItsRate)
{
    simk::compass::Motion turning;
    turning.turn_rate = 90; // every rounded heading moves at 20 ms
    simk::compass::set_motion(turning);
    open_data_on_compass();
    struct Row {
        int handle;
        int least;                          // readings within a second at 20 ms; 50 at most
    } rows[] = {{1, 25}, {2, 25}, {0, 12}}; // one count of tremor repeats a value now and then
    for (const Row& r : rows) {
        SCOPED_TRACE(r.handle);
        ASSERT_EQ(0, control_->activate(control_, r.handle, 1));
        ASSERT_EQ(0, control_->set_delay(control_, 20));
        // A driver that fell silent would leave the poll blocked: the wake ends it.
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done)
                control_->wake(control_);
        });
        int readings = 0;
        int64_t first = -1;
        for (;;) {
            sensors_data_t d;
            int handle = data_->poll(data_, &d);
            if (handle < 0 || handle > 3)
                break; // woken, or failed
            if (handle != r.handle)
                continue; // left over from the sensor before

            if (first < 0)
                first = d.time;
            if (d.time - first >= kSecond)
                break;
            readings++;
        }
        done = true;
        watchdog.join();
        EXPECT_GE(readings, r.least);
        EXPECT_LE(readings, 51);
        ASSERT_EQ(0, control_->activate(control_, r.handle, 0));
    }
}

} // namespace
} // namespace sensors_test
