// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The demo's binder services, each started as its program on a private service manager and
// called through the binder as any client would: the replies they give, the arguments they
// refuse, and the data files the tone leaves for its plots.
#include <gtest/gtest.h>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <utils/String16.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

using android::Parcel;
using android::sp;
using android::String16;

// ms. A start or an exit that will not come is seen without it: a service that fails closes its
// output, and a wait for its line ends then. The bound only stops one that hangs, far above a
// start or an exit under an emulator or a sanitizer on a loaded machine.
constexpr int kStartTimeout = 120000;
constexpr uint32_t kCall = android::IBinder::FIRST_CALL_TRANSACTION;

// A data parcel that begins with the interface token.
Parcel request(const char* descriptor)
{
    Parcel data;
    data.writeInterfaceToken(String16(descriptor));
    return data;
}

// One manager and the three services for the whole program, set up before the first test and
// ended after the last, repeats included: a process reaches the first rendezvous it opens for
// the rest of its life.
class DemoBoard : public ::testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/tavrin-demo-services-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string rendezvous = dir_ + "/binder";
        ASSERT_EQ(setenv("TAVRIN_BINDER_PATH", rendezvous.c_str(), 1), 0);
        std::filesystem::copy_file(tavrin_test::source_path("alsa/conf/host.asoundrc"), dir_ + "/.asoundrc");
        tavrin_test::ProcessOptions env;
        env.set_env = {"TAVRIN_BINDER_PATH=" + rendezvous, "HOME=" + dir_, "TAVRIN_AUDIO_DIR=" + dir_,
                       "TAVRIN_SIMKERNEL=input.devices=compass compass.azimuth=90 compass.turn_rate=0 "
                       "compass.tremor=0 compass.temperature=23"};
        env.unset_env = {"TAVRIN_SIMKERNEL_FAULTS"};

        start("system/bin/servicemanager", {}, env, "listening on " + rendezvous, true);
        start("tools/sensor-service", {"--serve", "sensors", "60", "20"}, env, "serving \"sensors\"");
        start("tools/audio-layer", {"--serve", "audio"}, env, "serving \"audio\"");
        start("tools/compositor", {"--serve", "display", dir_}, env, "serving \"display\"");
    }

    void TearDown() override
    {
        // The services first, then the manager they are registered with.
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
            (*it)->send_signal(SIGTERM);
            tavrin_test::ProcessResult r = (*it)->wait(kStartTimeout);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        }
        children_.clear();
        std::filesystem::remove_all(dir_);
    }

    // The services' folder: their HOME and where the audio layer writes.
    static const std::string& dir() { return dir_; }

private:
    void start(const std::string& program, const std::vector<std::string>& args, const tavrin_test::ProcessOptions& env,
               const std::string& ready, bool on_stderr = false)
    {
        std::vector<std::string> argv = tavrin_test::target_command(tavrin_test::build_path(program));
        argv.insert(argv.end(), args.begin(), args.end());
        children_.push_back(std::make_unique<tavrin_test::Child>());
        tavrin_test::Child& child = *children_.back();
        ASSERT_TRUE(child.start(argv, env)) << program;
        ASSERT_TRUE(child.wait_for_output(ready, kStartTimeout, on_stderr)) << child.out() << child.err();
    }

    static std::string dir_;
    std::vector<std::unique_ptr<tavrin_test::Child>> children_;
};

std::string DemoBoard::dir_;
const ::testing::Environment* const kBoard = ::testing::AddGlobalTestEnvironment(new DemoBoard);

class DemoServices : public ::testing::Test {
protected:
    static android::status_t call(const char* name, const Parcel& data, Parcel* reply, uint32_t code = kCall)
    {
        sp<android::IServiceManager> manager = android::defaultServiceManager();
        if (!manager)
            return android::DEAD_OBJECT;
        sp<android::IBinder> service = manager->checkService(String16(name));
        if (!service)
            return -ENOENT;
        return service->transact(code, data, reply);
    }

    static std::string text(const String16& s)
    {
        std::string narrow;
        for (size_t i = 0; i < s.size(); i++)
            narrow += static_cast<char>(s.string()[i]);
        return narrow;
    }

    const std::string& dir_ = DemoBoard::dir();
};

TEST_F(DemoServices, EachIsRegisteredWithItsDescriptor)
{
    const std::vector<std::pair<const char*, const char*>> services = {{"sensors", "tavrin.demo.ISensors"},
                                                                       {"audio", "tavrin.demo.IAudio"},
                                                                       {"display", "tavrin.demo.IDisplay"}};
    for (const auto& [name, descriptor] : services) {
        SCOPED_TRACE(name);
        Parcel reply;
        ASSERT_EQ(call(name, Parcel(), &reply, android::IBinder::INTERFACE_TRANSACTION), android::OK);
        EXPECT_EQ(text(reply.readString16()), descriptor);
        // A call without the service's token is refused in the reply; an unknown code by the binder.
        Parcel refused;
        ASSERT_EQ(call(name, request("tavrin.demo.INot"), &refused), android::OK);
        EXPECT_EQ(refused.readInt32(), android::BAD_VALUE);
        Parcel unknown;
        EXPECT_EQ(call(name, request(descriptor), &unknown, kCall + 1), android::UNKNOWN_TRANSACTION);
    }
}

// A still phone facing east on the table: each sensor's latest reading, in thousandths.
TEST_F(DemoServices, SensorsAnswerTheLatestReading)
{
    struct Case {
        int32_t handle;
        int32_t values[3];
    };
    const Case cases[] = {
        {0, {0, 0, 9807}},        // m/s^2: gravity only
        {1, {-30000, 0, -40000}}, // uT: north on the left, the field's dip below
        {2, {90000, 0, 0}},       // degrees: heading east, flat
        {3, {23000, 0, 0}},       // Celsius
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        Parcel data = request("tavrin.demo.ISensors"), reply;
        data.writeInt32(c.handle);
        // The first readings may still be on their way.
        for (int tries = 0; tries < 100; tries++) {
            reply.freeData();
            ASSERT_EQ(call("sensors", data, &reply), android::OK);
            if (reply.readInt32() != -ENODATA)
                break;
            usleep(50000);
        }
        reply.setDataPosition(0);
        ASSERT_EQ(reply.readInt32(), android::OK);
        EXPECT_EQ(reply.readInt32(), c.handle);
        for (int32_t expected : c.values)
            EXPECT_NEAR(reply.readInt32(), expected, 20);
        EXPECT_EQ(reply.readInt32(), 3); // accuracy: high
    }
    for (int32_t handle : {-1, 4}) {
        Parcel data = request("tavrin.demo.ISensors"), reply;
        data.writeInt32(handle);
        ASSERT_EQ(call("sensors", data, &reply), android::OK);
        EXPECT_EQ(reply.readInt32(), -EINVAL) << handle;
    }
}

TEST_F(DemoServices, DisplayCountsFramesByPath)
{
    Parcel reply;
    ASSERT_EQ(call("display", request("tavrin.demo.IDisplay"), &reply), android::OK);
    EXPECT_EQ(reply.readInt32(), android::OK);
    EXPECT_EQ(reply.readInt32(), 3);
    EXPECT_EQ(text(reply.readString16()), "copy");
    EXPECT_EQ(reply.readInt32(), 1);
    EXPECT_EQ(text(reply.readString16()), "flip");
    EXPECT_EQ(reply.readInt32(), 2);
}

// Rows of a data file, without its header line.
std::vector<std::pair<double, double>> rows(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::vector<std::pair<double, double>> found;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        double a = 0, b = 0;
        fields >> a >> b;
        found.emplace_back(a, b);
    }
    return found;
}

Parcel tone(int32_t hz, int32_t ms, const char* route)
{
    Parcel data = request("tavrin.demo.IAudio");
    data.writeInt32(hz);
    data.writeInt32(ms);
    if (route)
        data.writeString16(String16(route));
    return data;
}

TEST_F(DemoServices, ToneIsPlayedMeasuredAndLeftForItsPlots)
{
    Parcel reply;
    ASSERT_EQ(call("audio", tone(1200, 300, "speaker"), &reply), android::OK);
    ASSERT_EQ(reply.readInt32(), android::OK);
    EXPECT_NEAR(reply.readInt32(), 1200000, 500); // mHz
    EXPECT_EQ(text(reply.readString16()), "tavrin_wav:speaker-normal.wav");
    EXPECT_EQ(text(reply.readString16()), dir_ + "/speaker-normal.wav");

    // 300 ms at 44.1 kHz, of which the plot shows the first 5 ms.
    EXPECT_EQ(rows(dir_ + "/speaker-normal-waveform.dat").size(), 220u);
    const std::vector<std::pair<double, double>> spectrum = rows(dir_ + "/speaker-normal-spectrum.dat");
    ASSERT_FALSE(spectrum.empty());
    const auto peak = std::max_element(spectrum.begin(), spectrum.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_NEAR(peak->first, 1200.0, 6.0); // Hz: one bin of an 8192-sample transform
    EXPECT_NEAR(spectrum.back().first, 22050.0, 0.01);
    const std::vector<std::pair<double, double>> measured = rows(dir_ + "/speaker-normal-measured.dat");
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_NEAR(measured[0].first, 1200.0, 0.5);
}

// Each makes sure an argument is checked before anything is played.
TEST_F(DemoServices, ToneArgumentsOutOfRangeAreRefused)
{
    struct Case {
        const char* what;
        int32_t hz;
        int32_t ms;
        const char* route;
    };
    const Case cases[] = {
        {"no such route", 880, 100, "kitchen"},   {"below hearing", 19, 100, "headset"},
        {"above hearing", 20001, 100, "headset"}, {"no time", 880, 0, "headset"},
        {"too long", 880, 10001, "headset"},      {"the route missing", 880, 100, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parcel reply;
        ASSERT_EQ(call("audio", tone(c.hz, c.ms, c.route), &reply), android::OK);
        EXPECT_EQ(reply.readInt32(), -EINVAL);
        EXPECT_EQ(reply.dataSize(), 4u);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/headset.wav"));
}

} // namespace
