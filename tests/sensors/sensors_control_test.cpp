// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The control device against the simulated compass driver: flags, delay, driver lifetime.
#include "sensors_fixture.h"

#include <simkernel/compass.h>
#include <simkernel/simkernel.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace sensors_test {
namespace {

using simk::compass::Request;
using Requests = std::vector<Request>;

constexpr char kDriver[] = "/dev/akm8973_aot";
constexpr int kAccelerometer = 0, kMagnetic = 1, kOrientation = 2, kTemperature = 3;

Request mflag(int v)
{
    return {ECS_IOCTL_APP_SET_MFLAG, static_cast<int16_t>(v)};
}
Request aflag(int v)
{
    return {ECS_IOCTL_APP_SET_AFLAG, static_cast<int16_t>(v)};
}
Request tflag(int v)
{
    return {ECS_IOCTL_APP_SET_TFLAG, static_cast<int16_t>(v)};
}
Request mvflag(int v)
{
    return {ECS_IOCTL_APP_SET_MVFLAG, static_cast<int16_t>(v)};
}
Request delay(int v)
{
    return {ECS_IOCTL_APP_SET_DELAY, static_cast<int16_t>(v)};
}

class SensorsControl : public SensorsTest {
protected:
    void SetUp() override
    {
        SensorsTest::SetUp();
        open_control();
    }
    int activate(int handle, int enabled) { return control_->activate(control_, handle, enabled); }
    // What the driver was told since the last call.
    Requests told()
    {
        Requests r = simk::compass::requests();
        simk::compass::clear_requests();
        return r;
    }
};

// A walk through the driver's lifetime: opened on the first enable with all four flags in
// the fixed order, single flags afterwards, nothing for a repeated state, closed with the
// last disable, and all four flags again when it is opened anew.
TEST_F(SensorsControl, FlagsFollowTheMask)
{
    struct Step {
        const char* what;
        int handle, enabled;
        Requests requests;
        int driver_opens; // opens of the driver so far
        bool driver_open; // descriptor held after the step
    };
    const int fds = tavrin_test::open_fd_count();
    const Step steps[] = {
        {"first enable", kAccelerometer, 1, {mflag(0), aflag(1), tflag(0), mvflag(0)}, 1, true},
        {"second sensor", kOrientation, 1, {mflag(1)}, 1, true},
        {"enabled again", kOrientation, 1, {}, 1, true},
        {"disable one", kAccelerometer, 0, {aflag(0)}, 1, true},
        {"disable an off one", kTemperature, 0, {}, 1, true},
        {"disable the last", kOrientation, 0, {mflag(0)}, 1, false},
        {"enable after all off", kMagnetic, 1, {mflag(0), aflag(0), tflag(0), mvflag(1)}, 2, true},
        {"temperature", kTemperature, 1, {tflag(1)}, 2, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(0, activate(s.handle, s.enabled));
        EXPECT_EQ(s.requests, told());
        EXPECT_EQ(s.driver_opens, simk::open_count(kDriver));
        EXPECT_EQ(fds + (s.driver_open ? 1 : 0), tavrin_test::open_fd_count());
    }
}

TEST_F(SensorsControl, RefusesHandlesOutsideTheList)
{
    for (int handle : {4, -1, 32, -2147483647 - 1}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(-1, activate(handle, 1));
    }
    EXPECT_EQ(Requests{}, told());
    EXPECT_EQ(0, simk::open_count(kDriver));
    // The mask did not change: the first real enable still sends everything.
    EXPECT_EQ(0, activate(kTemperature, 1));
    EXPECT_EQ((Requests{mflag(0), aflag(0), tflag(1), mvflag(0)}), told());
}

// The delay reaches the driver in 16 bits while a sensor is on; with all off it is refused
// without a request, and a failing request gives its negated errno.
TEST_F(SensorsControl, DelayGoesToTheOpenDriver)
{
    EXPECT_EQ(-1, control_->set_delay(control_, 200)) << "all sensors off";
    ASSERT_EQ(0, activate(kAccelerometer, 1));
    told();
    struct Case {
        int32_t ms;
        int result;
        Requests requests;
    };
    const Case cases[] = {
        {200, 0, {delay(200)}},
        {70000, 0, {delay(4464)}},
        {65536 + 20, 0, {delay(20)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(c.result, control_->set_delay(control_, c.ms));
        EXPECT_EQ(c.requests, told());
        EXPECT_EQ(c.requests.back().value, simk::compass::delay_ms());
    }
    simk::fail_ioctl(ECS_IOCTL_APP_SET_DELAY, EIO);
    EXPECT_EQ(-EIO, control_->set_delay(control_, 100));
    ASSERT_EQ(0, activate(kAccelerometer, 0));
    told();
    EXPECT_EQ(-1, control_->set_delay(control_, 100));
    EXPECT_EQ(Requests{}, told());
    EXPECT_TRUE(lines().empty());
}

// Without the driver the enable is logged and forgotten, so the next one tries again.
TEST_F(SensorsControl, MissingDriverLeavesTheMaskForTheNextTry)
{
    ASSERT_TRUE(simk::configure("compass.present", "0"));
    EXPECT_EQ(0, activate(kAccelerometer, 1));
    EXPECT_EQ(
        (std::vector<tavrin_test::LogLine>{{6, kTag, "Couldn't open /dev/akm8973_aot (No such file or directory)"}}),
        lines());
    EXPECT_EQ(-1, control_->set_delay(control_, 200));
    ASSERT_TRUE(simk::configure("compass.present", "1"));
    EXPECT_EQ(0, activate(kAccelerometer, 1));
    EXPECT_EQ((Requests{mflag(0), aflag(1), tflag(0), mvflag(0)}), told());
    EXPECT_EQ(2, simk::open_count(kDriver));
}

// A failing flag request is logged with its own name; the others still go out and the new
// mask is kept.
TEST_F(SensorsControl, FailedFlagRequestDoesNotStopTheOthers)
{
    struct Case {
        unsigned long request;
        const char* line;
        Requests sent;
    };
    const Case cases[] = {
        // clang-format off
        {ECS_IOCTL_APP_SET_MFLAG, "ECS_IOCTL_APP_SET_MFLAG error (Input/output error)",
         {aflag(1), tflag(0), mvflag(0)}},
        {ECS_IOCTL_APP_SET_AFLAG, "ECS_IOCTL_APP_SET_AFLAG error (Input/output error)",
         {mflag(0), tflag(0), mvflag(0)}},
        {ECS_IOCTL_APP_SET_TFLAG, "ECS_IOCTL_APP_SET_TFLAG error (Input/output error)",
         {mflag(0), aflag(1), mvflag(0)}},
        {ECS_IOCTL_APP_SET_MVFLAG, "ECS_IOCTL_APP_SET_MVFLAG error (Input/output error)",
         {mflag(0), aflag(1), tflag(0)}},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        log_.clear();
        simk::fail_ioctl(c.request, EIO);
        EXPECT_EQ(0, activate(kAccelerometer, 1));
        EXPECT_EQ(c.sent, told());
        EXPECT_EQ((std::vector<tavrin_test::LogLine>{{6, kTag, c.line}}), lines());
        EXPECT_EQ(0, activate(kAccelerometer, 1)) << "the mask was stored";
        EXPECT_EQ(Requests{}, told());
        EXPECT_EQ(0, activate(kAccelerometer, 0));
        told();
    }
}

TEST_F(SensorsControl, CloseReleasesTheDriver)
{
    const int fds = tavrin_test::open_fd_count();
    ASSERT_EQ(0, activate(kMagnetic, 1));
    EXPECT_EQ(fds + 1, tavrin_test::open_fd_count());
    close_devices();
    EXPECT_EQ(fds, tavrin_test::open_fd_count());
}

// A process may run with its standard input closed; the driver then gets descriptor 0, which
// must be used and closed like any other.
TEST_F(SensorsControl, DriverOnDescriptorZero)
{
    int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    close(0);
    ASSERT_EQ(0, activate(kAccelerometer, 1));
    EXPECT_NE(-1, fcntl(0, F_GETFD)) << "the driver holds descriptor 0";
    EXPECT_EQ(0, control_->set_delay(control_, 50));
    EXPECT_EQ(0, activate(kOrientation, 1));
    EXPECT_EQ((Requests{mflag(0), aflag(1), tflag(0), mvflag(0), delay(50), mflag(1)}), told());
    EXPECT_EQ(1, simk::open_count(kDriver));
    EXPECT_EQ(0, activate(kAccelerometer, 0));
    EXPECT_EQ(0, activate(kOrientation, 0));
    EXPECT_EQ(-1, fcntl(0, F_GETFD)) << "descriptor 0 closed with the last sensor";
    if (saved >= 0) {
        dup2(saved, 0);
        close(saved);
    }
}

} // namespace
} // namespace sensors_test
