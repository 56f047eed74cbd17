// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The data device: event streams on the compass input device turned into readings.
#include "sensors_fixture.h"

#include <board/input_event.h>
#include <cutils/native_handle.h>
#include <simkernel/input.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

namespace sensors_test {
namespace {

constexpr int kWoken = 0x7FFFFFFF;
constexpr uint8_t kUntouched = 0xAB;

struct Reading {
    int result;      // poll's result; for kWoken nothing else is compared
    float values[3]; // x, y, z (or azimuth, pitch, roll; or temperature, 0, 0)
    int status;
    int64_t time; /* ns */
};

struct Stream {
    const char* name;
    const char* events;
    std::vector<Reading> readings;
    std::vector<std::string> debug_lines;
};

void PrintTo(const Stream& s, std::ostream* os)
{
    *os << s.name;
}

Reading woken()
{
    return {kWoken, {}, 0, 0};
}

// Each stream is injected, followed by one SYN_CONFIG; the polls must return exactly the
// readings listed and then the wake, which proves that nothing else was pending or decoded.
// Values are compared bit for bit, so a lost negation (-0.0) or a double rounding shows.
const Stream kStreams[] = {
    {"Accelerometer",
     "EV_ABS ABS_X 100; EV_ABS ABS_Y 0; EV_ABS ABS_Z 720; 12.345678 EV_SYN SYN_REPORT 0",
     {{0, {-1.36203480f, 9.80665016f, 0.0f}, 3, 12345678000}},
     {}},
    // Orientation and temperature, highest handle first
    {"HighestHandleFirst",
     "EV_ABS ABS_RX 90; EV_ABS ABS_RY -10; EV_ABS ABS_RZ 45; EV_ABS ABS_THROTTLE 25;"
     "5.000001 EV_SYN SYN_REPORT 0",
     {{3, {25.0f, 0.0f, 0.0f}, 3, 5000001000}, {2, {90.0f, -10.0f, -45.0f}, 3, 5000001000}},
     {}},
    {"MagneticField",
     "EV_ABS ABS_HAT0X 160; EV_ABS ABS_HAT0Y 0; EV_ABS ABS_BRAKE -32; 1.0 EV_SYN SYN_REPORT 0",
     {{1, {-10.0f, -0.0f, -2.0f}, 3, 1000000000}},
     {}},
    // All four at one synchronisation
    {"AllFourAtOneSync",
     "EV_ABS ABS_X 1; EV_ABS ABS_HAT0X 1; EV_ABS ABS_RX 1; EV_ABS ABS_THROTTLE 1; 2.5 EV_SYN SYN_REPORT 0",
     {{3, {1.0f, 0.0f, 0.0f}, 3, 2500000000},
      {2, {1.0f, 0.0f, 0.0f}, 3, 2500000000},
      {1, {-0.0625f, 0.0f, 0.0f}, 3, 2500000000},
      {0, {-0.0136203477f, 0.0f, 0.0f}, 3, 2500000000}},
     {}},
    // Synchronisation before any axis is ignored
    {"SyncBeforeAnyAxis",
     "1.0 EV_SYN SYN_REPORT 0; EV_ABS ABS_THROTTLE 7; 2.0 EV_SYN SYN_REPORT 0",
     {{3, {7.0f, 0.0f, 0.0f}, 3, 2000000000}},
     {}},
    // Status logged when it changes, pending nothing by itself
    {"StatusChangeLogged",
     "EV_ABS ABS_RUDDER 0x8002; 1.0 EV_SYN SYN_REPORT 0; EV_ABS ABS_RUDDER 0x8002;"
     "EV_ABS ABS_RX 1; 2.0 EV_SYN SYN_REPORT 0",
     {{2, {1.0f, 0.0f, 0.0f}, 2, 2000000000}},
     {"M-Sensor status 2"}},
    // Status byte is the low 8 bits of the 15-bit status
    {"StatusLowByte",
     "EV_ABS ABS_RUDDER 0x80FF; EV_ABS ABS_RX 0; 1.0 EV_SYN SYN_REPORT 0",
     {{2, {0.0f, 0.0f, 0.0f}, -1, 1000000000}},
     {"M-Sensor status 255"}},
    // Last microsecond of a second
    {"LastMicrosecond",
     "EV_ABS ABS_THROTTLE 1; 1.999999 EV_SYN SYN_REPORT 0",
     {{3, {1.0f, 0.0f, 0.0f}, 3, 1999999000}},
     {}},
    // Axes not reported again keep their values
    {"UnreportedAxesKept",
     "EV_ABS ABS_X 100; EV_ABS ABS_Y 0; EV_ABS ABS_Z 720; 1.0 EV_SYN SYN_REPORT 0;"
     "EV_ABS ABS_X -100; 2.0 EV_SYN SYN_REPORT 0",
     {{0, {-1.36203480f, 9.80665016f, 0.0f}, 3, 1000000000}, {0, {1.36203480f, 9.80665016f, 0.0f}, 3, 2000000000}},
     {}},
    // Most negative roll stays negative
    {"MostNegativeRoll",
     "EV_ABS ABS_RZ -2147483648; 1.0 EV_SYN SYN_REPORT 0",
     {{2, {0.0f, 0.0f, -2147483648.0f}, 3, 1000000000}},
     {}},
    // Events that must not land anywhere: unused absolute codes, and the decoded codes sent
    // with other types. Axes reported afterwards show that no field was touched.
    {"IgnoredCodesAndTypes",
     "EV_ABS 8 50; EV_ABS 9 50; EV_ABS 11 50; EV_ABS 12 50; EV_ABS 13 50; EV_ABS 14 50;"
     "EV_ABS 15 50; EV_ABS 18 50; EV_ABS 40 50; EV_KEY 1 50; EV_REL 0 50; EV_MSC 16 50;"
     "EV_KEY KEY_POWER 1; 1.0 EV_SYN SYN_REPORT 0;"
     "EV_ABS ABS_X 0; EV_ABS ABS_RX 0; EV_ABS ABS_THROTTLE 0; EV_ABS ABS_HAT0X 0; 3.0 EV_SYN SYN_REPORT 0",
     {{3, {0.0f, 0.0f, 0.0f}, 3, 3000000000},
      {2, {0.0f, 0.0f, 0.0f}, 3, 3000000000},
      {1, {-0.0f, 0.0f, 0.0f}, 3, 3000000000},
      {0, {-0.0f, 0.0f, 0.0f}, 3, 3000000000}},
     {}},
    // Wake drops what this poll gathered
    {"WakeDropsGathered", "EV_ABS ABS_THROTTLE 5; EV_SYN SYN_CONFIG 0; 3.0 EV_SYN SYN_REPORT 0", {woken()}, {}},
};

class SensorsData : public SensorsTest, public ::testing::WithParamInterface<Stream> {
protected:
    void SetUp() override
    {
        SensorsTest::SetUp();
        open_data_on_compass();
    }
    // Polls into a record filled with a marker byte.
    int poll(sensors_data_t* out)
    {
        memset(out, kUntouched, sizeof(*out));
        return data_->poll(data_, out);
    }
};

bool untouched(const sensors_data_t& d)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&d);
    for (size_t i = 0; i < sizeof(d); i++)
        if (p[i] != kUntouched)
            return false;
    return true;
}

TEST_P(SensorsData, StreamGivesReadings)
{
    const Stream& s = GetParam();
    ASSERT_GT(simk::input::inject("compass", std::string(s.events) + "; EV_SYN SYN_CONFIG 0"), 0);
    std::vector<Reading> expected = s.readings;
    expected.push_back(woken());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("poll " + std::to_string(i));
        const Reading& want = expected[i];
        sensors_data_t got;
        ASSERT_EQ(want.result, poll(&got));
        if (want.result == kWoken) {
            EXPECT_TRUE(untouched(got)) << "a woken poll writes nothing";
            continue;
        }
        EXPECT_EQ(1 << want.result, got.sensor);
        for (int v = 0; v < 3; v++)
            EXPECT_EQ(bits(want.values[v]), bits(got.values[v]))
                << "value " << v << ": " << want.values[v] << " != " << got.values[v];
        EXPECT_EQ(want.status, got.vector.status);
        EXPECT_EQ(0, got.vector.reserved[0] | got.vector.reserved[1] | got.vector.reserved[2]);
        EXPECT_EQ(want.time, got.time);
        EXPECT_EQ(0u, got.reserved);
    }
    std::vector<tavrin_test::LogLine> debug;
    for (const std::string& text : s.debug_lines)
        debug.push_back({3, kTag, text});
    EXPECT_EQ(debug, lines());
}

INSTANTIATE_TEST_SUITE_P(Streams, SensorsData, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<Stream>& info) { return std::string(info.param.name); });

using SensorsDataDevice = SensorsTest;

TEST_F(SensorsDataDevice, PollWithoutSourceFails)
{
    open_data();
    sensors_data_t d;
    EXPECT_EQ(-1, data_->poll(data_, &d));
    open_control();
    native_handle_t* source = control_->open_data_source(control_);
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(0, data_->data_open(data_, source));
    EXPECT_EQ(0, data_->data_close(data_));
    EXPECT_EQ(-1, data_->poll(data_, &d));
    EXPECT_EQ(0, data_->data_close(data_)) << "closing twice is harmless";
    const tavrin_test::LogLine invalid = {6, kTag, "invalid file descriptor, fd=-1"};
    EXPECT_EQ((std::vector<tavrin_test::LogLine>{invalid, invalid}), lines());
}

// A handle that gives the device no descriptor of its own fails the open with its reason, and
// the device is left without a source; the handle is taken over either way.
TEST_F(SensorsDataDevice, SourceWithoutADescriptorFails)
{
    open_data();
    const tavrin_test::LogLine invalid = {6, kTag, "invalid file descriptor, fd=-1"};
    const struct {
        const char* what;
        int fds;
        const char* line;
    } cases[] = {
        {"no descriptor in the handle", 0, "data source handle holds no descriptor"},
        {"a descriptor that is closed", 1, "Couldn't duplicate the data source (Bad file descriptor)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        native_handle_t* source = native_handle_create(c.fds, 0);
        ASSERT_NE(nullptr, source);
        if (c.fds) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            close(fd);
            source->data[0] = fd;
        }
        EXPECT_EQ(-1, data_->data_open(data_, source));
        sensors_data_t d;
        EXPECT_EQ(-1, data_->poll(data_, &d));
        EXPECT_EQ((std::vector<tavrin_test::LogLine>{{6, kTag, c.line}, invalid}), lines());
    }
}

// The CPU time of the calling thread, in ms.
long thread_cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

// A source opened non-blocking: the poll waits for the events instead of reading in a loop.
TEST_F(SensorsDataDevice, NonBlockingSourceWaitsForEvents)
{
    constexpr int kWait = 300; /* ms */
    open_data();
    int pipe_fds[2];
    ASSERT_EQ(0, pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC));
    native_handle_t* source = native_handle_create(1, 0);
    ASSERT_NE(nullptr, source);
    source->data[0] = pipe_fds[0];
    ASSERT_EQ(0, data_->data_open(data_, source));

    int result = 0;
    long busy = 0; /* ms */
    sensors_data_t d;
    std::thread poller([&] {
        long start = thread_cpu_ms();
        result = data_->poll(data_, &d);
        busy = thread_cpu_ms() - start;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(kWait));
    const board_input_event events[] = {{0, 0, EV_ABS, ABS_THROTTLE, 30}, {1, 0, EV_SYN, SYN_REPORT, 0}};
    EXPECT_EQ(static_cast<ssize_t>(sizeof(events)), write(pipe_fds[1], events, sizeof(events)));
    poller.join();
    close(pipe_fds[1]);
    EXPECT_EQ(3, result);
    EXPECT_EQ(bits(30.0f), bits(d.temperature));
    EXPECT_LT(busy, kWait / 4) << "the poll read in a loop while it waited";
}

// A second data_open replaces the source: the first descriptor is closed, not leaked, and
// the readings start afresh.
TEST_F(SensorsDataDevice, SecondOpenReplacesTheSource)
{
    open_data_on_compass();
    ASSERT_GT(simk::input::inject("compass", "EV_ABS ABS_RX 10; EV_ABS ABS_RUDDER 1; 1.0 EV_SYN SYN_REPORT 0"), 0);
    EXPECT_EQ(1, simk::input::open_count("compass"));
    native_handle_t* again = control_->open_data_source(control_);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(0, data_->data_open(data_, again));
    EXPECT_EQ(1, simk::input::open_count("compass"));
    ASSERT_GT(simk::input::inject("compass", "EV_ABS ABS_RY 5; 2.0 EV_SYN SYN_REPORT 0"), 0);
    sensors_data_t d;
    ASSERT_EQ(2, data_->poll(data_, &d)) << "the old queue and pending state are gone";
    EXPECT_EQ(bits(0.0f), bits(d.orientation.azimuth));
    EXPECT_EQ(bits(5.0f), bits(d.orientation.pitch));
    EXPECT_EQ(3, d.orientation.status);
    EXPECT_EQ(2000000000, d.time);
}

// A process may run with its standard input closed; the data device's own duplicate of the
// source then is descriptor 0, which must be read and closed like any other.
TEST_F(SensorsDataDevice, SourceOnDescriptorZero)
{
    int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    close(0);
    open_data_on_compass();
    EXPECT_NE(-1, fcntl(0, F_GETFD)) << "the data device holds descriptor 0";
    ASSERT_GT(simk::input::inject("compass", "EV_ABS ABS_THROTTLE 21; 1.0 EV_SYN SYN_REPORT 0"), 0);
    sensors_data_t d;
    EXPECT_EQ(3, data_->poll(data_, &d));
    EXPECT_EQ(bits(21.0f), bits(d.temperature));
    EXPECT_EQ(0, data_->data_close(data_));
    EXPECT_EQ(-1, fcntl(0, F_GETFD)) << "descriptor 0 closed";
    if (saved >= 0) {
        dup2(saved, 0);
        close(saved);
    }
}

// control__wake from another thread ends a poll blocked in its read.
TEST_F(SensorsDataDevice, WakeEndsABlockedPoll)
{
    open_data_on_compass();
    std::atomic<bool> returned{false};
    sensors_data_t d;
    memset(&d, kUntouched, sizeof(d));
    int result = 0;
    std::thread poller([&] {
        result = data_->poll(data_, &d);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned) << "poll waits for events";
    EXPECT_EQ(16, control_->wake(control_));
    poller.join();
    EXPECT_EQ(kWoken, result);
    EXPECT_TRUE(untouched(d));
}

// An unplugged device ends the poll with an error instead of a read loop without end.
TEST_F(SensorsDataDevice, UnpluggedDeviceFailsThePoll)
{
    open_data_on_compass();
    std::thread unplugger([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        simk::input::unplug("compass");
    });
    sensors_data_t d;
    int result = data_->poll(data_, &d);
    unplugger.join();
    EXPECT_EQ(-1, result);
    EXPECT_EQ(-1, data_->poll(data_, &d)) << "and again at once";
    std::vector<tavrin_test::LogLine> l = lines();
    ASSERT_EQ(2u, l.size());
    for (const tavrin_test::LogLine& line : l) {
        EXPECT_EQ(6, line.prio);
        EXPECT_TRUE(
            std::regex_match(line.text, std::regex("Couldn't read compass input, fd=[0-9]+ \\(No such device\\)")))
            << line.text;
    }
}

} // namespace
} // namespace sensors_test
