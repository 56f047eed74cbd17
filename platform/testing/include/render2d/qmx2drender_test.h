// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Test view of the 2D render library: what it was asked to do, and failures to inject.
#pragma once

#include <render2d/qmx2drender.h>

#include <stdint.h>

#include <vector>

namespace qmx2d_test {

// Number of Init2DRender calls made in this process since the last reset.
int init_calls();
// Drops every count and recorded call, unmaps the descriptor mappings the library keeps
// between calls, and restores the defaults below.
void reset();

// One Render call as received, with the flags in effect and the result returned.
struct RenderCall {
    uint8_t alpha;
    uint8_t flags;
    _qmx_img src;
    _qmx_rect src_rect;
    _qmx_img dst;
    _qmx_rect dst_rect;
    int result;
};

int get_calls();
int set_flags_calls();
int render_calls_count();
std::vector<RenderCall> render_calls();

// What Render does with a call it accepts.
// Only the recording modes keep the calls: the library itself keeps nothing per call.
enum class Mode {
    kDraw,          // renders the pixels (default)
    kDrawAndRecord, // renders the pixels and records the call with its result
    kRecordOnly,    // records the call and returns 0 without touching memory
    kAcceptOnly,    // returns 0 at once, counting the call
};
void set_mode(Mode mode);
// While false, Get2DRender returns null (default true).
void set_render_object(bool present);
// The nth Render call after the last reset (counting from 1) returns result without drawing.
void fail_render_call(int nth, int result);
// Called with arg at the start of every Render call that reaches its memory, before the
// library looks at it: what its caller checked may have changed by then. Null for none.
void set_render_hook(void (*hook)(void* arg), void* arg);

} // namespace qmx2d_test
