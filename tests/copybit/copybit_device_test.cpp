// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The module record, the device record, set_parameter and get.
#include "copybit_fixture.h"

#include "captured_log.h"

#include <log/log.h>

#include <string.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>

using copybit_test::bare_image;
using copybit_test::CopybitDevice;
using copybit_test::ListRegion;

// Whatever the name, open yields a fresh, fully filled device.
TEST_F(CopybitDevice, EveryNameOpensADevice)
{
    for (const char* name : {"copybit", "", "anything"}) {
        SCOPED_TRACE(name);
        hw_device_t* device = nullptr;
        ASSERT_EQ(0, module_->methods->open(module_, name, &device));
        ASSERT_NE(nullptr, device);
        // The fixture's own device is still open here, so a different address shows that open made
        // a new record instead of handing out a shared one.
        EXPECT_NE(&dev_->common, device);
        EXPECT_EQ(uint32_t{HARDWARE_DEVICE_TAG}, device->tag);
        EXPECT_EQ(0u, device->version);
        EXPECT_EQ(module_, device->module);
        auto* dev = reinterpret_cast<copybit_device_t*>(device);
        EXPECT_NE(nullptr, dev->set_parameter);
        EXPECT_NE(nullptr, dev->get);
        EXPECT_NE(nullptr, dev->blit);
        EXPECT_NE(nullptr, dev->stretch);
        EXPECT_EQ(0, device->close(device));
    }
    // Closing null succeeds, unlike the other operations, which answer a null device with -EINVAL;
    // dev_ itself stays open for TearDown.
    EXPECT_EQ(0, dev_->common.close(nullptr));
}

TEST_F(CopybitDevice, GetAnswersTheCapabilityTable)
{
    // 0 and 5 sit just outside the names 1 to 4 of the copybit header, and -1 covers negative
    // names, so a lookup that runs over either end is noticed.
    const std::pair<int, int> cases[] = {
        {COPYBIT_MINIFICATION_LIMIT, 63},
        {COPYBIT_MAGNIFICATION_LIMIT, 63},
        {COPYBIT_SCALING_FRAC_BITS, 32},
        {COPYBIT_ROTATION_STEP_DEG, 90},
        {0, -EINVAL},
        {5, -EINVAL},
        {-1, -EINVAL},
    };
    for (const auto& [name, value] : cases)
        EXPECT_EQ(value, dev_->get(dev_, name)) << "name " << name;
}

// A null device is refused by every operation, silently.
TEST_F(CopybitDevice, NullDeviceIsRefused)
{
    tavrin_test::LogCapture log;
    // The other arguments are usable, so the null device is the one reason left for a refusal.
    private_handle_t handle = {};
    copybit_image_t image = bare_image(4, 4, &handle);
    copybit_rect_t rect = {0, 0, 4, 4};
    ListRegion region({rect});
    EXPECT_EQ(-EINVAL, dev_->set_parameter(nullptr, COPYBIT_PLANE_ALPHA, 10));
    EXPECT_EQ(-EINVAL, dev_->get(nullptr, COPYBIT_ROTATION_STEP_DEG));
    EXPECT_EQ(-EINVAL, dev_->blit(nullptr, &image, &image, &region.region));
    EXPECT_EQ(-EINVAL, dev_->stretch(nullptr, &image, &image, &rect, &rect, &region.region));
    // asked also counts the call that ends a walk, so 0 means the region was not even started
    // before the refusal.
    EXPECT_EQ(0, region.asked);
    EXPECT_EQ(0, qmx2d_test::render_calls_count());
    EXPECT_TRUE(log.lines().empty());
}

namespace {

// One row: the calls run in order on a freshly opened device, then one blit shows what they left.
// Rotation270 gives 0x07, the 0x03 of 180 degrees joined with the 0x04 of 90; with dither on, 0x08
// joins them to make 0x0F.
struct ParameterCase {
    const char* name;
    std::vector<std::pair<int, int>> calls; // (name, value), in order
    // Result of the final call alone, since the loop overwrites earlier ones; 0 when there are no
    // calls.
    int last_result;
    uint8_t alpha; // state seen by the renderer afterwards
    // The low three bits hold the transform and 0x08 the dither. A transform of 0x0F without
    // dither leaves 0x07, so its fourth bit must not pass for dither.
    uint8_t flags;
};

// Each case makes sure that a sequence of set_parameter calls leaves exactly the plane alpha and
// render flags the renderer then receives; it catches clamping, bit masking, a dither bit lost
// to a transform and a rejected value that still changed state.
const ParameterCase kParameterCases[] = {
    {"Defaults", {}, 0, 255, 0x00},
    {"Rotation0", {{COPYBIT_ROTATION_DEG, 90}, {COPYBIT_ROTATION_DEG, 0}}, 0, 255, 0x00},
    {"Rotation90", {{COPYBIT_ROTATION_DEG, 90}}, 0, 255, 0x04},
    {"Rotation180", {{COPYBIT_ROTATION_DEG, 180}}, 0, 255, 0x03},
    {"Rotation270", {{COPYBIT_ROTATION_DEG, 270}}, 0, 255, 0x07},
    {"Rotation45KeepsState", {{COPYBIT_ROTATION_DEG, 90}, {COPYBIT_ROTATION_DEG, 45}}, -EINVAL, 255, 0x04},
    {"AlphaKept", {{COPYBIT_PLANE_ALPHA, 128}}, 0, 128, 0x00},
    {"AlphaBelowZero", {{COPYBIT_PLANE_ALPHA, -5}}, 0, 0, 0x00},
    {"AlphaAbove255", {{COPYBIT_PLANE_ALPHA, 300}}, 0, 255, 0x00},
    {"DitherOn", {{COPYBIT_DITHER, COPYBIT_ENABLE}}, 0, 255, 0x08},
    {"DitherOff", {{COPYBIT_DITHER, COPYBIT_ENABLE}, {COPYBIT_DITHER, COPYBIT_DISABLE}}, 0, 255, 0x00},
    {"Dither2ChangesNothing", {{COPYBIT_DITHER, COPYBIT_ENABLE}, {COPYBIT_DITHER, 2}}, 0, 255, 0x08},
    {"Transform0FKeepsDither", {{COPYBIT_DITHER, COPYBIT_ENABLE}, {COPYBIT_TRANSFORM, 0x0F}}, 0, 255, 0x0F},
    {"Transform0FWithoutDither", {{COPYBIT_TRANSFORM, 0x0F}}, 0, 255, 0x07},
    {"TransformAfterRotationWins", {{COPYBIT_ROTATION_DEG, 90}, {COPYBIT_TRANSFORM, 0x01}}, 0, 255, 0x01},
    {"RotationAfterTransformWins", {{COPYBIT_TRANSFORM, 0x01}, {COPYBIT_ROTATION_DEG, 180}}, 0, 255, 0x03},
    {"RotationKeepsDither", {{COPYBIT_DITHER, COPYBIT_ENABLE}, {COPYBIT_ROTATION_DEG, 270}}, 0, 255, 0x0F},
    {"Name5Refused", {{COPYBIT_PLANE_ALPHA, 7}, {5, 1}}, -EINVAL, 7, 0x00},
    {"Name0Refused", {{0, 1}}, -EINVAL, 255, 0x00},
};

// Rows are named by their name alone, in test names as in failure messages.
void PrintTo(const ParameterCase& c, std::ostream* os)
{
    *os << c.name;
}

// Taking SetUp and TearDown from CopybitDevice gives each row a newly opened device, so no row
// inherits parameters from the one before.
class CopybitSetParameter : public CopybitDevice, public ::testing::WithParamInterface<ParameterCase> {};

} // namespace

// get answers capabilities, not current parameters, so the state is read indirectly: a blit passes
// it to the render library, whose recorded call holds the alpha and flags.
TEST_P(CopybitSetParameter, RendererSeesTheResultingState)
{
    const ParameterCase& c = GetParam();
    tavrin_test::LogCapture log;
    int result = 0;
    for (const auto& [name, value] : c.calls)
        result = dev_->set_parameter(dev_, name, value);
    EXPECT_EQ(c.last_result, result);

    qmx2d_test::set_mode(qmx2d_test::Mode::kRecordOnly);
    private_handle_t handle = {};
    copybit_image_t image = bare_image(8, 8, &handle);
    ListRegion region({{0, 0, 8, 8}});
    ASSERT_EQ(0, dev_->blit(dev_, &image, &image, &region.region));
    const auto calls = qmx2d_test::render_calls();
    // Stops the test before calls[0] is read from an empty list.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(c.alpha, calls[0].alpha);
    EXPECT_EQ(c.flags, calls[0].flags);
}

// The row name becomes part of the test name, so a new row needs a unique one made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CopybitSetParameter, ::testing::ValuesIn(kParameterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CopybitDevice, InvalidRotationIsLoggedAsError)
{
    // Capture starts after SetUp has opened the device, and the whole list is compared, so an
    // extra line from the call fails the test as much as a missing one.
    tavrin_test::LogCapture log;
    EXPECT_EQ(-EINVAL, dev_->set_parameter(dev_, COPYBIT_ROTATION_DEG, 45));
    EXPECT_EQ(std::vector<tavrin_test::LogLine>(
                  {{ANDROID_LOG_ERROR, "copybit", "set_parameter_copybit::Invalid value for COPYBIT_ROTATION_DEG"}}),
              log.lines());
}
