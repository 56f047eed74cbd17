// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Each module of the build as the platform's loader hands it out: its record names it, carries
// version 1.0 and an open method, and leaves the reserved words zero.
#include <hardware/alsa.h>
#include <hardware/copybit.h>
#include <hardware/gralloc.h>
#include <hardware/hardware.h>
#include <hardware/sensors.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <ostream>
#include <string>

namespace {

struct Record {
    const char* id;
    const char* name;
    const char* author;
};

void PrintTo(const Record& record, std::ostream* out)
{
    *out << record.id;
}

class BuildModuleRecord : public ::testing::TestWithParam<Record> {
protected:
    // The loader's default: the hw/ folder beside the platform's libhardware.so in this build.
    void SetUp() override { unsetenv("TAVRIN_HW_PATH"); }
};

TEST_P(BuildModuleRecord, LoadsAndNamesTheModule)
{
    const Record& expected = GetParam();
    const hw_module_t* module = nullptr;
    ASSERT_EQ(0, hw_get_module(expected.id, &module));
    ASSERT_NE(nullptr, module);
    EXPECT_EQ(uint32_t{HARDWARE_MODULE_TAG}, module->tag);
    EXPECT_EQ(1, module->version_major);
    EXPECT_EQ(0, module->version_minor);
    EXPECT_STREQ(expected.id, module->id);
    EXPECT_STREQ(expected.name, module->name);
    EXPECT_STREQ(expected.author, module->author);
    ASSERT_NE(nullptr, module->methods);
    EXPECT_NE(nullptr, module->methods->open);
    EXPECT_NE(nullptr, module->dso) << "the loader records the library it loaded";
    for (uint32_t word : module->reserved)
        EXPECT_EQ(0u, word);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, BuildModuleRecord,
    ::testing::Values(Record{GRALLOC_HARDWARE_MODULE_ID, "Graphics Memory Allocator Module", "Fenwright"},
                      Record{COPYBIT_HARDWARE_MODULE_ID, "Morvane QMX7720 COPYBIT Module", "Morvane Electronics, Inc."},
                      Record{SENSORS_HARDWARE_MODULE_ID, "AK8973B SENSORS Module", "Fenwright"},
                      Record{ALSA_HARDWARE_MODULE_ID, "ALSA module", "Cassolt"}),
    [](const ::testing::TestParamInfo<Record>& info) { return std::string(info.param.id); });

} // namespace
