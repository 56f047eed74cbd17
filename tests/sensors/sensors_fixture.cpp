// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The sensors tests' fixture.
#include "sensors_fixture.h"

#include <simkernel/simkernel.h>

namespace sensors_test {

// Brackets each test between two descriptor counts, both taken just after a simulator reset so
// that they compare like with like. A failed assertion here skips the test body but not TearDown,
// which copes because the device pointers are still null.
void SensorsTest::SetUp()
{
    simk::reset();
    fds_before_ = tavrin_test::open_fd_count();
    const hw_module_t* module = nullptr;
    ASSERT_EQ(0, hw_get_module(SENSORS_HARDWARE_MODULE_ID, &module));
    module_ = reinterpret_cast<const sensors_module_t*>(module);
}

void SensorsTest::TearDown()
{
    close_devices();
    // The simulated devices' own ends go with the reset; whatever is left is the module's.
    simk::reset();
    EXPECT_EQ(fds_before_, tavrin_test::open_fd_count()) << "descriptors leaked";
}

// Keeps the device in control_ for close_devices() to close; a second open without a close between
// would overwrite the pointer and lose the first device.
sensors_control_device_t* SensorsTest::open_control()
{
    hw_device_t* device = nullptr;
    EXPECT_EQ(0, module_->common.methods->open(&module_->common, SENSORS_HARDWARE_CONTROL, &device));
    control_ = reinterpret_cast<sensors_control_device_t*>(device);
    return control_;
}

sensors_data_device_t* SensorsTest::open_data()
{
    hw_device_t* device = nullptr;
    EXPECT_EQ(0, module_->common.methods->open(&module_->common, SENSORS_HARDWARE_DATA, &device));
    data_ = reinterpret_cast<sensors_data_device_t*>(device);
    return data_;
}

sensors_data_device_t* SensorsTest::open_data_on_compass()
{
    // An already open control device is reused, so a test may set it up first; the data device is
    // opened anew on each call.
    if (!control_)
        open_control();
    open_data();
    native_handle_t* source = control_->open_data_source(control_);
    EXPECT_NE(nullptr, source);
    if (source) {
        EXPECT_EQ(0, data_->data_open(data_, source));
    }
    return data_;
}

void SensorsTest::close_devices()
{
    if (data_) {
        EXPECT_EQ(0, data_->common.close(&data_->common));
    }
    if (control_) {
        EXPECT_EQ(0, control_->common.close(&control_->common));
    }
    // Cleared so that TearDown's own call does not close again what a test has already closed.
    data_ = nullptr;
    control_ = nullptr;
}

} // namespace sensors_test
