// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Finding the compass input device among the boards' /dev/input devices, and wake's use of it.
#include "sensors_fixture.h"

#include <simkernel/input.h>
#include <simkernel/simkernel.h>

#include <errno.h>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sensors_test {
namespace {

using simk::input::Device;

class SensorsDiscovery : public SensorsTest {
protected:
    void SetUp() override
    {
        SensorsTest::SetUp();
        open_control();
    }
};

std::string name_of(int fd)
{
    char name[80] = {};
    if (ioctl(fd, EVIOCGNAME(sizeof(name) - 1), name) < 0)
        return "?";
    return name;
}

// Another device yielded first is opened, asked its name and closed again; the compass
// device is handed over opened read-only.
TEST_F(SensorsDiscovery, SkipsOtherDevicesAndHandsOverTheCompass)
{
    simk::input::set_devices({{"keypad"}, {"compass"}});
    if (!simk::input::directory_follows_table())
        GTEST_SKIP() << "this file system does not let /dev/input yield keypad first";
    native_handle_t* source = control_->open_data_source(control_);
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(1, source->numFds);
    EXPECT_EQ(0, source->numInts);
    EXPECT_EQ("compass", name_of(source->data[0]));
    std::vector<simk::input::OpenRecord> opens = simk::input::opens();
    ASSERT_EQ(2u, opens.size());
    EXPECT_EQ("keypad", opens[0].device);
    EXPECT_EQ("compass", opens[1].device);
    EXPECT_EQ(O_RDONLY, opens[1].flags & O_ACCMODE);
    EXPECT_EQ(0, simk::input::open_count("keypad"));
    EXPECT_EQ(1, simk::input::open_count("compass"));
    EXPECT_TRUE(lines().empty());
    native_handle_close(source);
    native_handle_delete(source);
}

// Boards where nothing answers to "compass": the error the search met is logged, except when
// /dev/input itself is missing; open_data_source gives no handle and wake gives 0 without
// writing.
TEST_F(SensorsDiscovery, NoCompassDevice)
{
    struct Case {
        const char* what;
        std::vector<Device> devices;
        bool directory;
        int open_error;    // of the compass node, 0 for none
        const char* error; // null: nothing logged
    };
    const Case cases[] = {
        {"only a keypad", {{"keypad"}}, true, 0, "No such device"},
        {"only a name that begins with compass", {{"compass2"}}, true, 0, "No such device"},
        {"no devices", {}, true, 0, "No such device"},
        {"compass unplugged", {{"keypad"}, {"compass", false}}, true, 0, "No such device"},
        {"compass not to be opened", {{"keypad"}, {"compass"}}, true, EACCES, "Permission denied"},
        {"no /dev/input", {{"compass"}}, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simk::input::set_devices(c.devices);
        simk::input::set_directory_present(c.directory);
        simk::clear_faults();
        if (c.open_error)
            simk::fail_open(simk::input::path_of("compass"), c.open_error, simk::kForever);
        std::vector<std::string> expected;
        if (c.error)
            expected.push_back(std::string("6 Couldn't find or open 'compass' driver (") + c.error + ")");
        for (int turn = 0; turn < 2; turn++) {
            log_.clear();
            if (turn == 0)
                EXPECT_EQ(nullptr, control_->open_data_source(control_));
            else
                EXPECT_EQ(0, control_->wake(control_));
            std::vector<std::string> logged;
            for (const tavrin_test::LogLine& line : lines())
                logged.push_back(std::to_string(line.prio) + " " + line.text);
            EXPECT_EQ(expected, logged);
        }
        EXPECT_EQ(0, simk::input::open_count("keypad"));
    }
}

// wake writes nothing into a device that is not the compass.
TEST_F(SensorsDiscovery, WakeLeavesOtherDevicesAlone)
{
    simk::input::set_devices({{"keypad"}});
    int keypad = open(simk::input::path_of("keypad").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(keypad, 0);
    EXPECT_EQ(0, control_->wake(control_));
    pollfd p = {keypad, POLLIN, 0};
    EXPECT_EQ(0, poll(&p, 1, 100));
    close(keypad);
}

// wake finds the compass write-only and writes one SYN_CONFIG, which every reader sees.
TEST_F(SensorsDiscovery, WakeWritesOneSynConfig)
{
    simk::input::set_devices({{"keypad"}, {"compass"}});
    int reader = open(simk::input::path_of("compass").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(16, control_->wake(control_));
    simk::input::Event ev = {};
    EXPECT_EQ(16, read(reader, &ev, sizeof(ev)));
    EXPECT_EQ(EV_SYN, ev.type);
    EXPECT_EQ(SYN_CONFIG, ev.code);
    EXPECT_EQ(0, ev.value);
    bool wrote_write_only = false;
    for (const simk::input::OpenRecord& r : simk::input::opens())
        wrote_write_only |= r.device == "compass" && (r.flags & O_ACCMODE) == O_WRONLY;
    EXPECT_TRUE(wrote_write_only);
    EXPECT_EQ(1, simk::input::open_count("compass")) << "wake closed its own descriptor";
    close(reader);
}

} // namespace
} // namespace sensors_test
