// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The graphics module's main path with every call of the simulated kernel failed in turn:
// a buffer of each kind allocated, registered, locked and freed, a slot posted by page flip
// and a buffer by copy. Each row ends with the module's errors or its successes, and leaves
// behind only what the module keeps for the life of the process: the pmem master and the
// framebuffer, each open and mapped once.
#include "fault_matrix.h"
#include "gralloc_priv.h"
#include "memfd_mappings.h"

#include <board/ashmem.h>
#include <hardware/fb.h>
#include <hardware/gralloc.h>
#include <hardware/graphics.h>
#include <render2d/qmx2drender_test.h>
#include <simkernel/ashmem.h>
#include <simkernel/simkernel.h>

#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <string>

#include "fd_count.h"

namespace {

using fault_matrix::step;

constexpr long kNoMemory = -ENOMEM, kInvalid = -EINVAL, kIo = -EIO;

// The module's own errors, or the failed call's.
const std::vector<long> kErrors = {kNoMemory, kInvalid, kIo, -EMFILE, -ENODEV};

std::string graphics_path(fault_matrix::Window& w)
{
    simk::reset();
    qmx2d_test::reset();
    const hw_module_t* hmi = nullptr;
    if (hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &hmi) != 0)
        return "no module";
    auto* module = reinterpret_cast<private_module_t*>(const_cast<hw_module_t*>(hmi));
    auto* mapper = reinterpret_cast<const gralloc_module_t*>(hmi);
    const int fds = tavrin_test::open_fd_count();
    std::string problems;

    w.begin();
    alloc_device_t* gpu = nullptr;
    step(w, &problems, "gpu open", gralloc_open(hmi, &gpu), 0, {});
    struct Kind {
        const char* name;
        int usage;
        buffer_handle_t handle;
    } kinds[] = {
        {"pmem", GRALLOC_USAGE_HW_2D | GRALLOC_USAGE_SW_WRITE_OFTEN, nullptr},
        {"ashmem", GRALLOC_USAGE_SW_READ_OFTEN | GRALLOC_USAGE_SW_WRITE_OFTEN, nullptr},
        {"slot", GRALLOC_USAGE_HW_FB, nullptr},
    };
    for (Kind& k : kinds) {
        int stride = 0;
        int w_px = k.usage == GRALLOC_USAGE_HW_FB ? 320 : 64, h_px = k.usage == GRALLOC_USAGE_HW_FB ? 480 : 64;
        step(w, &problems, k.name, gpu->alloc(gpu, w_px, h_px, HAL_PIXEL_FORMAT_RGB_565, k.usage, &k.handle, &stride),
             0, kErrors);
        if (!k.handle || k.usage == GRALLOC_USAGE_HW_FB)
            continue;
        step(w, &problems, "register", mapper->registerBuffer(mapper, k.handle), 0, kErrors);
        void* vaddr = nullptr;
        int locked = mapper->lock(mapper, k.handle, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 64, 64, &vaddr);
        step(w, &problems, "lock", locked, 0, kErrors);
        if (locked == 0)
            step(w, &problems, "unlock", mapper->unlock(mapper, k.handle), 0, {});
        step(w, &problems, "unregister", mapper->unregisterBuffer(mapper, k.handle), 0, kErrors);
    }
    framebuffer_device_t* fb = nullptr;
    int opened = framebuffer_open(hmi, &fb);
    step(w, &problems, "fb open", opened, 0, kErrors);
    if (opened == 0) {
        if (kinds[2].handle)
            step(w, &problems, "post by flip", fb->post(fb, kinds[2].handle), 0, kErrors);
        if (kinds[0].handle)
            step(w, &problems, "post by copy", fb->post(fb, kinds[0].handle), 0, kErrors);
        step(w, &problems, "fb close", framebuffer_close(fb), 0, {});
    }
    for (Kind& k : kinds)
        if (k.handle)
            step(w, &problems, "free", gpu->free(gpu, k.handle), 0, kErrors);
    step(w, &problems, "gpu close", gralloc_close(gpu), 0, {});
    w.end();

    const int kept_fds = (module->pmem_fd >= 0) + (module->fb_handle ? 2 : 0);
    if (int left = tavrin_test::open_fd_count() - fds - kept_fds)
        problems += std::to_string(left) + " descriptors left open beyond the module's own; ";
    if (int maps = tavrin_test::memfd_mapping_count(simk::kAshmemFile))
        problems += std::to_string(maps) + " ashmem mappings left; ";
    if (tavrin_test::memfd_mapping_count("pmem") != (module->pmem_fd >= 0 ? 1 : 0))
        problems += "pmem mapped " + std::to_string(tavrin_test::memfd_mapping_count("pmem")) + " times; ";
    if (tavrin_test::memfd_mapping_count("fb0") != (module->fb_handle ? 1 : 0))
        problems += "framebuffer mapped " + std::to_string(tavrin_test::memfd_mapping_count("fb0")) + " times; ";
    return problems;
}

TEST(GrallocFaultMatrix, EveryCallOfTheGraphicsPathFailed)
{
    const std::vector<simk::Call> calls = fault_matrix::run_recorded(graphics_path);
    EXPECT_GT(calls.size(), 10u);
    // The ashmem driver's calls among them: the region's making, sizing and mapping.
    for (const simk::Call& c : {simk::Call{"open", "/dev/ashmem", 0}, simk::Call{"ioctl", "ashmem", ASHMEM_SET_SIZE},
                                simk::Call{"mmap", "ashmem", 0}})
        EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), c)) << c.call << " " << c.target;
}

} // namespace
