// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// State of the simulated framebuffer, shared by its driver and its snapshot writer.
#pragma once

#include <simkernel/framebuffer.h>

#include <linux/fb.h>
#include <stddef.h>
#include <time.h>

#include <mutex>

namespace simk::fb {

struct Display {
    std::mutex lock;
    FramebufferConfig config;
    fb_var_screeninfo var = {};
    fb_fix_screeninfo fix = {};
    int memfd = -1;         // the display memory; -1 until the first open
    size_t memory_size = 0; /* bytes */
    timespec started = {};  // vertical blanks are counted from here
    FramebufferReading reading;
};

Display& display();

} // namespace simk::fb
