// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The 2D engine's pixel work, done with pixman on the images' memory.
#pragma once

#include <render2d/qmx2drender.h>

#include <stdint.h>

namespace qmx2d {

// Renders src_rect of src into dst_rect of dst with the given plane alpha and render flags.
// Returns 0, -EINVAL for a format, rectangle or image the engine cannot take, or the negative
// errno of a failed mapping.
int compose(const _qmx_img& src, const _qmx_rect& src_rect, const _qmx_img& dst, const _qmx_rect& dst_rect,
            uint8_t alpha, uint8_t flags);

} // namespace qmx2d
