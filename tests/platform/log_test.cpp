// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The platform log: formatting, the capture hook and the fatal call.
#include <log/log.h>

#include "captured_log.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformLog, CaptureSeesFormattedTextWithPriorityAndTag)
{
    tavrin_test::LogCapture log;
    __android_log_print(ANDROID_LOG_WARN, "tag", "value=%d %s", 7, "x");
    auto lines = log.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ((tavrin_test::LogLine{ANDROID_LOG_WARN, "tag", "value=7 x"}), lines[0]);
}

TEST(PlatformLog, LinesGoToStandardErrorWithPriorityTagAndPid)
{
    // Capture starts before the print, and GetCapturedStderr both ends it and returns the text;
    // the pid in the expected line is this process's own.
    testing::internal::CaptureStderr();
    __android_log_print(ANDROID_LOG_ERROR, "gralloc", "oops %d", 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("E/gralloc(" + std::to_string(getpid()) + "): oops 3\n", err);
}

TEST(PlatformLogDeathTest, AssertLogsThenAborts)
{
    // The statement runs in a child process whose pid the parent can't predict, so the pattern
    // accepts any digits; the parentheses are escaped because it is a regular expression.
    EXPECT_DEATH(__android_log_assert(nullptr, "ALSAModule", "cannot %s", "allocate"),
                 "F/ALSAModule\\([0-9]+\\): cannot allocate");
}

} // namespace
