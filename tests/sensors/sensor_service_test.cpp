// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The demo's sensor service run as a program: its usage text, exit statuses and readings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace {

// Runs the service on a simulated board with the given settings.
tavrin_test::ProcessResult run_service(const std::string& board, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = tavrin_test::target_command(tavrin_test::build_path("tools/sensor-service"));
    argv.insert(argv.end(), args.begin(), args.end());
    tavrin_test::ProcessOptions options;
    options.set_env = {"TAVRIN_SIMKERNEL=" + board};
    options.unset_env = {"TAVRIN_SIMKERNEL_FAULTS"};
    return tavrin_test::run(argv, options, 30000);
}

TEST(SensorsDemoService, RefusesBadArguments)
{
    const std::vector<std::vector<std::string>> cases = {
        {"0"}, {"x"}, {"1", "0"}, {"1", "20", "3"}, {"--board", "x"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        tavrin_test::ProcessResult r = run_service("1", args);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("usage: sensor-service [--serve NAME] [--data FILE] [SECONDS [DELAY_MS]]\n", r.err);
        EXPECT_EQ("", r.out);
    }
}

// A still phone facing east: every sensor reports, and the wake ends the run.
TEST(SensorsDemoService, PrintsReadingsUntilWoken)
{
    tavrin_test::ProcessResult r = run_service("compass.azimuth=90 compass.turn_rate=0 compass.tremor=0", {"1", "50"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("enabled all sensors, delay 50 ms, reading for 1 s\n"));
    EXPECT_NE(std::string::npos, r.out.find("temperature       24.000"));
    EXPECT_NE(std::string::npos, r.out.find("orientation       90.000     0.000     0.000  status 3"));
    EXPECT_NE(std::string::npos, r.out.find("magnetic         -30.000    -0.000   -40.000  status 3"));
    EXPECT_NE(std::string::npos, r.out.find("accelerometer     -0.000     0.000     9.807  status 3"));
    EXPECT_NE(std::string::npos, r.out.find("poll woken after 4 readings\n")) << r.out;
}

TEST(SensorsDemoService, FailsWithoutACompassDevice)
{
    tavrin_test::ProcessResult r = run_service("input.devices=keypad", {"1"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("sensor-service: no source of readings\n")) << r.err;
}

} // namespace
