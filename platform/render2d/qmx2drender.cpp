// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Stand-in for the board's closed 2D render library: the render object, and what tests see of it.
#include <render2d/qmx2drender.h>
#include <render2d/qmx2drender_test.h>

#include "qmx2d_compose.h"
#include "qmx2d_memory.h"

#include <errno.h>

#include <atomic>
#include <mutex>

namespace {

// Serves 2D render requests and lets tests watch and steer them. A caller gets the one shared
// object, sets alpha and flags on it, then renders, and the pixel work goes to qmx2d::compose. The
// qmx2d_test functions set the controls that Render reads and return the counts and recorded
// calls. Counts and controls are process-wide atomics, while the recorded calls sit behind a
// mutex.
std::atomic<int> init_count{0};
std::atomic<int> get_count{0};
std::atomic<int> set_flags_count{0};
std::atomic<int> render_count{0};

// Controls read on every call; atomics keep the accept-only path free of locks.
std::atomic<bool> object_present{true};
std::atomic<qmx2d_test::Mode> mode{qmx2d_test::Mode::kDraw};
std::atomic<int> failing_call{0};
std::atomic<int> failing_result{0};

std::atomic<void (*)(void*)> render_hook{nullptr};
std::atomic<void*> render_hook_arg{nullptr};

std::mutex calls_lock;
std::vector<qmx2d_test::RenderCall> calls; // guarded by calls_lock

void record(const qmx2d_test::RenderCall& call)
{
    std::lock_guard<std::mutex> guard(calls_lock);
    calls.push_back(call);
}

} // namespace

int Qmx2DRender::Init2DRender()
{
    init_count++;
    return 0;
}

Qmx2DRender* Qmx2DRender::Get2DRender()
{
    static Qmx2DRender engine;
    get_count++;
    return object_present.load(std::memory_order_relaxed) ? &engine : nullptr;
}

int Qmx2DRender::SetFlags(uint8_t alpha, uint8_t flags)
{
    // The values stay on the shared object and apply to later Render calls until the next
    // SetFlags.
    set_flags_count++;
    alpha_ = alpha;
    flags_ = flags;
    return 0;
}

int Qmx2DRender::Render(const _qmx_img* src, const _qmx_rect* src_rect, const _qmx_img* dst, const _qmx_rect* dst_rect)
{
    // Counted before any check, so a call that is rejected or merely accepted takes a number too.
    // The first call after reset() is 1, so a failing_call of 0 matches none.
    const int nth = ++render_count;
    const qmx2d_test::Mode m = mode.load(std::memory_order_relaxed);
    if (m == qmx2d_test::Mode::kAcceptOnly)
        return 0;
    if (!src || !src_rect || !dst || !dst_rect)
        return -EINVAL;

    if (auto hook = render_hook.load())
        hook(render_hook_arg.load());
    int result = 0;
    // An injected failure goes ahead of the mode, so kRecordOnly returns it as well.
    if (nth == failing_call.load())
        result = failing_result.load();
    else if (m != qmx2d_test::Mode::kRecordOnly)
        result = qmx2d::compose(*src, *src_rect, *dst, *dst_rect, alpha_, flags_);
    if (m != qmx2d_test::Mode::kDraw)
        record({alpha_, flags_, *src, *src_rect, *dst, *dst_rect, result});
    return result;
}

namespace qmx2d_test {

int init_calls()
{
    return init_count.load();
}

void reset()
{
    init_count = 0;
    get_count = 0;
    set_flags_count = 0;
    render_count = 0;
    object_present = true;
    mode = Mode::kDraw;
    failing_call = 0;
    failing_result = 0;
    render_hook = nullptr;
    render_hook_arg = nullptr;
    // Takes and releases the mappings' own lock before calls_lock is taken, so the two are not
    // held together here.
    qmx2d::forget_mappings();
    std::lock_guard<std::mutex> guard(calls_lock);
    calls.clear();
}

int get_calls()
{
    return get_count.load();
}

int set_flags_calls()
{
    return set_flags_count.load();
}

int render_calls_count()
{
    return render_count.load();
}

std::vector<RenderCall> render_calls()
{
    std::lock_guard<std::mutex> guard(calls_lock);
    return calls;
}

void set_mode(Mode m)
{
    mode = m;
}

void set_render_object(bool present)
{
    object_present = present;
}

void fail_render_call(int nth, int result)
{
    // Stored before the number, so a Render that matches nth finds its result already in place.
    failing_result = result;
    failing_call = nth;
}

void set_render_hook(void (*hook)(void* arg), void* arg)
{
    // The argument goes first, because Render loads the hook and then the argument.
    render_hook_arg = arg;
    render_hook = hook;
}

} // namespace qmx2d_test
