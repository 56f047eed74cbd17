// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// How a fuzz target reports a broken expectation: a line on the sanitizers' report channel,
// which stays open when libFuzzer closes standard error, then an abort that libFuzzer records.
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

[[noreturn]] __attribute__((format(printf, 1, 2))) inline void fuzz_fail(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    __sanitizer_report_error_summary(text);
    abort();
}
