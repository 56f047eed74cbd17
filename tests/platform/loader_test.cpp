// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The module loader: finding a module by id, checking its record, refusing what is not one.
#include <hardware/hardware.h>

#include "captured_log.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

class PlatformLoader : public ::testing::Test {
protected:
    void SetUp() override { setenv("TAVRIN_HW_PATH", "/nonexistent:" LOADER_FIXTURE_DIR, 1); }
    void TearDown() override { unsetenv("TAVRIN_HW_PATH"); }
};

TEST_F(PlatformLoader, FindsModuleInLaterDirectoryAndChecksIt)
{
    const hw_module_t* module = nullptr;
    ASSERT_EQ(0, hw_get_module("loadertest", &module));
    ASSERT_NE(nullptr, module);
    EXPECT_STREQ("loadertest", module->id);
    EXPECT_EQ(static_cast<uint32_t>(HARDWARE_MODULE_TAG), module->tag);
    EXPECT_NE(nullptr, module->dso) << "the loader records the library it loaded";
}

// Each refusal: what is asked, the result, and the log line that explains it.
TEST_F(PlatformLoader, RefusesWhatIsNotTheModuleAskedFor)
{
    struct Case {
        const char* id;
        int result;
        const char* line_start;
    } cases[] = {
        {"missing", -ENOENT, "load: no module missing.tavrin.so found"},
        {"wrongid", -EINVAL, "load: module "},
        {"nohmi", -EINVAL, "load: couldn't find symbol HMI in "},
        {"../platform/hw/loadertest", -EINVAL, nullptr},
    };
    for (const Case& c : cases) {
        tavrin_test::LogCapture log;
        const hw_module_t* module = nullptr;
        EXPECT_EQ(c.result, hw_get_module(c.id, &module)) << c.id;
        EXPECT_EQ(nullptr, module) << c.id;
        if (c.line_start) {
            auto lines = log.lines("HAL");
            ASSERT_EQ(1u, lines.size()) << c.id;
            EXPECT_EQ(0, strncmp(lines[0].text.c_str(), c.line_start, strlen(c.line_start))) << lines[0].text;
        }
    }
}

} // namespace
