// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The sensors module record: its sensor list and the names its devices open under.
#include "sensors_fixture.h"

namespace sensors_test {
namespace {

using SensorsModule = SensorsTest;

// The list is what the sensor service shows and schedules by: every field, floats bit-exact.
TEST_F(SensorsModule, ListsFourSensorsByHandle)
{
    struct Expected {
        const char* name;
        const char* vendor;
        int type;
        uint32_t max_range, resolution, power; // float bits
    };
    const Expected expected[] = {
        {"BMA020 3-axis Accelerometer", "BOSH", SENSOR_TYPE_ACCELEROMETER, bits(27.468f), 0x3E5F3B65, bits(3.0f)},
        {"AK8973B 3-axis Magnetic field sensor", "Asahi Kasei", SENSOR_TYPE_MAGNETIC_FIELD, bits(2000.0f), bits(1.0f),
         bits(6.7f)},
        {"AK8973B Orientation sensor", "Asahi Kasei", SENSOR_TYPE_ORIENTATION, bits(360.0f), bits(1.0f), bits(9.7f)},
        {"AK8973B Temperature sensor", "Asahi Kasei", SENSOR_TYPE_TEMPERATURE, bits(115.0f), bits(1.6f), bits(3.0f)},
    };
    const sensor_t* list = nullptr;
    ASSERT_EQ(4, module_->get_sensors_list(const_cast<sensors_module_t*>(module_), &list));
    ASSERT_NE(nullptr, list);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(expected[i].name, list[i].name);
        EXPECT_STREQ(expected[i].vendor, list[i].vendor);
        EXPECT_EQ(1, list[i].version);
        EXPECT_EQ(i, list[i].handle);
        EXPECT_EQ(expected[i].type, list[i].type);
        EXPECT_EQ(expected[i].max_range, bits(list[i].maxRange));
        EXPECT_EQ(expected[i].resolution, bits(list[i].resolution));
        EXPECT_EQ(expected[i].power, bits(list[i].power));
        for (void* r : list[i].reserved)
            EXPECT_EQ(nullptr, r);
    }
}

// Both devices open with the platform's device tag and this module; the names are compared
// exactly, and a refused name leaves the caller's pointer alone.
TEST_F(SensorsModule, OpensOnlyControlAndData)
{
    struct Case {
        const char* name;
        int result;
    };
    const Case cases[] = {
        {"control", 0}, {"data", 0}, {"Control", -22}, {"DATA", -22}, {"", -22}, {"controls", -22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* untouched = reinterpret_cast<hw_device_t*>(0x1234);
        hw_device_t* device = untouched;
        ASSERT_EQ(c.result, module_->common.methods->open(&module_->common, c.name, &device));
        if (c.result != 0) {
            EXPECT_EQ(untouched, device);
            continue;
        }
        EXPECT_EQ(uint32_t{HARDWARE_DEVICE_TAG}, device->tag);
        EXPECT_EQ(0u, device->version);
        EXPECT_EQ(&module_->common, device->module);
        EXPECT_EQ(0, device->close(device));
    }
}

TEST_F(SensorsModule, CloseOfNullDeviceIsIgnored)
{
    open_control();
    open_data();
    EXPECT_EQ(0, control_->common.close(nullptr));
    EXPECT_EQ(0, data_->common.close(nullptr));
}

} // namespace
} // namespace sensors_test
