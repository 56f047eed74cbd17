// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated input core and compass driver that the sensors module runs on, checked on
// their own: the module's tests are only as good as these two.
#include <simkernel/compass.h>
#include <simkernel/input.h>
#include <simkernel/simkernel.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fd_count.h"

namespace simk::input {
// Readable failure messages in gtest.
void PrintTo(const Event& e, std::ostream* os)
{
    *os << e.seconds << "." << e.micros << " type " << e.type << " code " << e.code << " value " << e.value;
}
} // namespace simk::input

namespace {

using simk::input::Event;

class SimkernelInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        simk::reset();
        fds_ = tavrin_test::open_fd_count();
    }
    void TearDown() override
    {
        for (int fd : opened_)
            close(fd);
        simk::reset();
        EXPECT_EQ(fds_, tavrin_test::open_fd_count());
    }
    int open_device(const std::string& name, int flags)
    {
        int fd = open(simk::input::path_of(name).c_str(), flags | O_CLOEXEC);
        if (fd >= 0)
            opened_.push_back(fd);
        return fd;
    }
    std::vector<int> opened_;
    int fds_ = 0;
};

// Reads whole events until `count` arrived or 1 s passed.
std::vector<Event> read_events(int fd, size_t count, int timeout_ms = 1000)
{
    std::vector<Event> events;
    while (events.size() < count) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            break;
        Event e;
        if (read(fd, &e, sizeof(e)) != static_cast<ssize_t>(sizeof(e)))
            break;
        events.push_back(e);
    }
    return events;
}

bool readable(int fd, int timeout_ms)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

TEST_F(SimkernelInput, ParsesEventsAsText)
{
    struct Case {
        const char* text;
        Event event;
    };
    const Case cases[] = {
        {"EV_ABS ABS_X 100", {0, 0, EV_ABS, ABS_X, 100}},
        {"12.345678 EV_SYN SYN_REPORT 0", {12, 345678, EV_SYN, SYN_REPORT, 0}},
        {"1.5 EV_SYN SYN_CONFIG 0", {1, 500000, EV_SYN, SYN_CONFIG, 0}},
        {"3 17 -32", {0, 0, EV_ABS, ABS_HAT0Y, -32}},
        {"EV_ABS ABS_RUDDER 0x8002", {0, 0, EV_ABS, ABS_RUDDER, 0x8002}},
        {"EV_KEY KEY_POWER 1", {0, 0, EV_KEY, KEY_POWER, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::vector<Event>{c.event}, simk::input::parse(c.text));
    }
    EXPECT_EQ(3u, simk::input::parse("EV_ABS ABS_X 1;EV_ABS ABS_Y 2\n EV_SYN SYN_REPORT 0;").size());
}

// Devices are numbered by their place in the table, one absent keeps its number, and the
// directory lists the present ones in table order.
TEST_F(SimkernelInput, DirectoryListsPresentDevices)
{
    simk::input::set_devices({{"keypad"}, {"headset", false}, {"compass"}});
    EXPECT_EQ("/dev/input/event0", simk::input::path_of("keypad"));
    EXPECT_EQ("/dev/input/event2", simk::input::path_of("compass"));
    DIR* dir = opendir("/dev/input");
    ASSERT_NE(nullptr, dir);
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(dir);
    if (simk::input::directory_follows_table())
        EXPECT_EQ((std::vector<std::string>{"event0", "event2"}), names);
    else
        EXPECT_EQ(2u, names.size());
    errno = 0;
    EXPECT_EQ(-1, open("/dev/input/event1", O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
    simk::input::set_directory_present(false);
    EXPECT_EQ(nullptr, opendir("/dev/input"));
}

// The folder standing in for /dev/input belongs to the process that made it: a forked child's
// exit leaves it to the parent, and folders whose maker died without its exit handlers (killed,
// or a child ended by _exit) are cleared by the next process that lays one out.
TEST_F(SimkernelInput, PlaceholderFoldersBelongToTheirMaker)
{
    simk::input::set_devices({{"compass"}});
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        exit(0);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    DIR* dir = opendir("/dev/input");
    EXPECT_NE(nullptr, dir) << "a child's exit removed the parent's folder";
    if (dir)
        closedir(dir);

    // The child is gone: a folder named after it is a dead maker's.
    const std::string stale = "/dev/shm/tavrin-input-" + std::to_string(child) + "-stale";
    ASSERT_EQ(0, mkdir(stale.c_str(), 0700));
    ASSERT_EQ(0, mknod((stale + "/event0").c_str(), S_IFREG | 0644, 0));
    simk::input::set_devices({{"compass"}, {"keypad"}});
    struct stat st;
    EXPECT_EQ(-1, stat(stale.c_str(), &st)) << "a dead maker's folder was left behind";
    unlink((stale + "/event0").c_str());
    rmdir(stale.c_str());
}

TEST_F(SimkernelInput, NameRequestCopiesAtMostTheLengthAsked)
{
    int fd = open_device("compass", O_RDONLY);
    ASSERT_GE(fd, 0);
    char name[80];
    memset(name, 'x', sizeof(name));
    EXPECT_EQ(8, ioctl(fd, EVIOCGNAME(79), name));
    EXPECT_STREQ("compass", name);
    memset(name, 'x', sizeof(name));
    EXPECT_EQ(4, ioctl(fd, EVIOCGNAME(4), name));
    EXPECT_EQ(0, memcmp("compx", name, 5));
}

// What one opener writes reaches every reader of the device, the writer included, in order;
// a write-only opener is not a reader.
TEST_F(SimkernelInput, WritesAreBroadcastToEveryReader)
{
    int both = open_device("compass", O_RDWR);
    int reader = open_device("compass", O_RDONLY);
    int writer = open_device("compass", O_WRONLY);
    ASSERT_GE(both, 0);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    std::vector<Event> sent = simk::input::parse("EV_ABS ABS_X 1; 1.000002 EV_SYN SYN_REPORT 0");
    ASSERT_EQ(32, write(both, sent.data(), 32));
    Event config = {0, 0, EV_SYN, SYN_CONFIG, 0};
    ASSERT_EQ(16, write(writer, &config, 16));
    sent.push_back(config);
    EXPECT_EQ(sent, read_events(both, 3));
    EXPECT_EQ(sent, read_events(reader, 3));
    EXPECT_FALSE(readable(writer, 50));
    EXPECT_EQ(3, simk::input::open_count("compass"));
    EXPECT_EQ(2, simk::input::inject("compass", "EV_ABS ABS_Y 2")) << "two readers";
}

// The kernel's input core delivers a write inside the call, in order with the driver's own
// events: a wake written before a report is read before it, and is there when write returns.
TEST_F(SimkernelInput, WriteIsDeliveredBeforeItReturnsInOrder)
{
    int reader = open_device("compass", O_RDONLY);
    int writer = open_device("compass", O_WRONLY);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    const Event wake = {0, 0, EV_SYN, SYN_CONFIG, 0};
    const std::vector<Event> report = simk::input::parse("EV_ABS ABS_X 7; EV_SYN SYN_REPORT 0");
    for (int round = 0; round < 50; round++) {
        ASSERT_EQ(16, write(writer, &wake, sizeof(wake)));
        ASSERT_TRUE(readable(reader, 0)) << "round " << round;
        ASSERT_EQ(1, simk::input::inject("compass", report));
        ASSERT_EQ((std::vector<Event>{wake, report[0], report[1]}), read_events(reader, 3)) << "round " << round;
    }
    errno = 0;
    EXPECT_EQ(-1, write(reader, &wake, sizeof(wake))) << "a read-only descriptor takes no write";
    EXPECT_EQ(EBADF, errno);
}

// After the unplug readers see end of file, the node is gone and requests fail.
TEST_F(SimkernelInput, UnpluggedDeviceEndsItsReaders)
{
    int fd = open_device("compass", O_RDONLY);
    ASSERT_GE(fd, 0);
    simk::input::unplug("compass");
    char byte;
    EXPECT_EQ(0, read(fd, &byte, 1));
    errno = 0;
    EXPECT_EQ(-1, open(simk::input::path_of("compass").c_str(), O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
    char name[80];
    errno = 0;
    EXPECT_EQ(-1, ioctl(fd, EVIOCGNAME(79), name));
    EXPECT_EQ(ENODEV, errno);
    EXPECT_EQ(-ENODEV, simk::input::inject("compass", "EV_ABS ABS_X 1"));
}

class SimkernelCompass : public SimkernelInput {
protected:
    void SetUp() override
    {
        SimkernelInput::SetUp();
        simk::compass::Motion still;
        still.azimuth = 90;
        still.turn_rate = 0;
        still.tremor = 0;
        simk::compass::set_motion(still);
        driver_ = open("/dev/akm8973_aot", O_RDONLY | O_CLOEXEC);
        if (driver_ >= 0)
            opened_.push_back(driver_);
    }
    int request(unsigned long number, int16_t value) { return ioctl(driver_, number, &value); }
    int driver_ = -1;
};

TEST_F(SimkernelCompass, RecordsRequestsAndRefusesOthers)
{
    ASSERT_GE(driver_, 0);
    EXPECT_EQ(0, request(ECS_IOCTL_APP_SET_TFLAG, 1));
    EXPECT_EQ(0, request(ECS_IOCTL_APP_SET_DELAY, 60));
    errno = 0;
    EXPECT_EQ(-1, request(ECS_IOCTL_APP_SET_AFLAG, 2));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    const unsigned long not_a_compass_request = ECS_IOCTL_APP_SET_DELAY | 0xFF; // of the driver's type
    EXPECT_EQ(-1, request(not_a_compass_request, 1));
    EXPECT_EQ(ENOTTY, errno);
    EXPECT_EQ((std::vector<simk::compass::Request>{{ECS_IOCTL_APP_SET_TFLAG, 1}, {ECS_IOCTL_APP_SET_DELAY, 60}}),
              simk::compass::requests());
    EXPECT_EQ(60, simk::compass::delay_ms());
}

// While a flag is set the driver reports the enabled sensors' axes and a SYN_REPORT at the
// requested delay; unchanged axes are left out, and nothing comes once all flags are off.
TEST_F(SimkernelCompass, ReportsEnabledSensorsFromTheMotion)
{
    ASSERT_GE(driver_, 0);
    int reader = open_device("compass", O_RDONLY);
    ASSERT_GE(reader, 0);
    // Held back while configuring, so that the first report has both sensors.
    ASSERT_TRUE(simk::configure("compass.emit", "0"));
    ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_DELAY, 10));
    ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_MFLAG, 1));
    ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_AFLAG, 1));
    ASSERT_TRUE(simk::configure("compass.emit", "1"));
    std::vector<Event> report = read_events(reader, 8);
    ASSERT_EQ(8u, report.size());
    std::vector<std::pair<int, int>> axes;
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(EV_ABS, report[i].type);
        axes.push_back({report[i].code, report[i].value});
    }
    EXPECT_EQ((std::vector<std::pair<int, int>>{
                  {ABS_RX, 90}, {ABS_RY, 0}, {ABS_RZ, 0}, {ABS_RUDDER, 3}, {ABS_X, 0}, {ABS_Y, 720}, {ABS_Z, 0}}),
              axes);
    EXPECT_EQ(EV_SYN, report[7].type);
    EXPECT_EQ(SYN_REPORT, report[7].code);
    EXPECT_TRUE(report[7].seconds || report[7].micros) << "reports carry their time";
    EXPECT_FALSE(readable(reader, 100)) << "a still phone reports nothing new";

    ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_TFLAG, 1));
    std::vector<Event> temperature = read_events(reader, 2);
    ASSERT_EQ(2u, temperature.size());
    EXPECT_EQ(ABS_THROTTLE, temperature[0].code);
    EXPECT_EQ(24, temperature[0].value);
    EXPECT_EQ(SYN_REPORT, temperature[1].code);

    for (unsigned long flag : {ECS_IOCTL_APP_SET_MFLAG, ECS_IOCTL_APP_SET_AFLAG, ECS_IOCTL_APP_SET_TFLAG})
        ASSERT_EQ(0, request(flag, 0));
    int reports = simk::compass::reports();
    simk::compass::Motion turning;
    simk::compass::set_motion(turning);
    EXPECT_FALSE(readable(reader, 100));
    EXPECT_EQ(reports, simk::compass::reports());
}

void sleep_ms(int ms)
{
    timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// Each sensor switched on alone goes on reporting at the delay for as long as its values move;
// the temperature, which stands still, reports each change of its own.
TEST_F(SimkernelCompass, EachSensorAloneReportsAtTheDelay)
{
    ASSERT_GE(driver_, 0);
    int reader = open_device("compass", O_RDONLY);
    ASSERT_GE(reader, 0);
    simk::compass::Motion moving;
    moving.turn_rate = 90; // 1.8 degrees a report: every rounded heading moves
    simk::compass::set_motion(moving);
    ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_DELAY, 20));
    struct {
        unsigned long flag;
        int least; // reports in a second; at most 50 at 20 ms
    } cases[] = {
        {ECS_IOCTL_APP_SET_MFLAG, 25},
        {ECS_IOCTL_APP_SET_MVFLAG, 25},
        {ECS_IOCTL_APP_SET_AFLAG, 12}, // a tremor of one count repeats a value now and then
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        int before = simk::compass::reports();
        ASSERT_EQ(0, request(c.flag, 1));
        sleep_ms(1000);
        ASSERT_EQ(0, request(c.flag, 0));
        int sent = simk::compass::reports() - before;
        EXPECT_GE(sent, c.least);
        EXPECT_LE(sent, 51);
        read_events(reader, 100000, 50);
    }
    int before = simk::compass::reports();
    ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_TFLAG, 1));
    for (int celsius = 30; celsius < 35; celsius++) {
        sleep_ms(100);
        ASSERT_TRUE(simk::configure("compass.temperature", std::to_string(celsius)));
    }
    sleep_ms(100);
    EXPECT_EQ(6, simk::compass::reports() - before) << "the first value and each of five changes";
}

// A request that leaves the flags and the delay as they were moves no tick: re-sending them
// faster than the delay still lets the reports through.
TEST_F(SimkernelCompass, UnchangedRequestsRestartNothing)
{
    ASSERT_GE(driver_, 0);
    int reader = open_device("compass", O_RDONLY);
    ASSERT_GE(reader, 0);
    simk::compass::Motion moving;
    moving.turn_rate = 90;
    simk::compass::set_motion(moving);
    ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_DELAY, 50));
    ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_MFLAG, 1));
    int before = simk::compass::reports();
    for (int i = 0; i < 50; i++) {
        sleep_ms(20);
        ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_DELAY, 50));
        ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_MFLAG, 1));
    }
    EXPECT_GE(simk::compass::reports() - before, 10) << "about 20 reports in a second at 50 ms";
}

// The input core drops a value equal to the axis's last one whatever the flags did meanwhile.
TEST_F(SimkernelCompass, UnchangedValuesStayDroppedAcrossFlagChanges)
{
    ASSERT_GE(driver_, 0);
    int reader = open_device("compass", O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_DELAY, 10));
    ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_AFLAG, 1));
    EXPECT_EQ(4u, read_events(reader, 4).size());
    ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_AFLAG, 0));
    ASSERT_EQ(0, request(ECS_IOCTL_APP_SET_AFLAG, 1));
    EXPECT_FALSE(readable(reader, 150)) << "a still phone's values were all reported already";
}

} // namespace
