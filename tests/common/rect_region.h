// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A blit clip region of one rectangle, for the compositor and the programs that test it.
#pragma once

#include <hardware/copybit.h>

struct RectRegion {
    copybit_region_t region = {&RectRegion::next}; // first member: the module hands it back
    copybit_rect_t rect;
    bool done = false;

    explicit RectRegion(const copybit_rect_t& r) : rect(r) {}

    static int next(const copybit_region_t* region, copybit_rect_t* out)
    {
        auto* self = const_cast<RectRegion*>(reinterpret_cast<const RectRegion*>(region));
        if (self->done)
            return 0;
        *out = self->rect;
        self->done = true;
        return 1;
    }
};
