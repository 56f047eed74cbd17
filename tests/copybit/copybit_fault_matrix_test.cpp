// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The blit module's descriptor path with every call of the simulated kernel failed in turn:
// graphics-module buffers of pmem and of ashmem stretched into a framebuffer slot, all reached
// by descriptor (the module asks their sizes, the render library maps them). Each row ends
// with the blits' errors or their success, no mapping left behind.
#include "fault_matrix.h"
#include "memfd_mappings.h"

#include <gralloc/gralloc_handle.h>
#include <hardware/copybit.h>
#include <hardware/gralloc.h>
#include <hardware/graphics.h>
#include <render2d/qmx2drender_test.h>
#include <simkernel/ashmem.h>
#include <simkernel/simkernel.h>

#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "fd_count.h"
#include "rect_region.h"

namespace {

using fault_matrix::step;

std::string stretch_into_slot(fault_matrix::Window& w)
{
    simk::reset();
    qmx2d_test::reset();
    const hw_module_t* gralloc_module = nullptr;
    const hw_module_t* copybit_module = nullptr;
    if (hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &gralloc_module) != 0 ||
        hw_get_module(COPYBIT_HARDWARE_MODULE_ID, &copybit_module) != 0)
        return "no module";
    alloc_device_t* gpu = nullptr;
    hw_device_t* device = nullptr;
    if (gralloc_open(gralloc_module, &gpu) != 0 || copybit_module->methods->open(copybit_module, "copybit", &device))
        return "no device";
    auto* blitter = reinterpret_cast<copybit_device_t*>(device);
    buffer_handle_t client = nullptr, software = nullptr, slot = nullptr;
    int client_stride = 0, software_stride = 0, slot_stride = 0;
    if (gpu->alloc(gpu, 240, 160, HAL_PIXEL_FORMAT_RGB_565, GRALLOC_USAGE_HW_2D, &client, &client_stride) ||
        gpu->alloc(gpu, 240, 160, HAL_PIXEL_FORMAT_RGB_565, GRALLOC_USAGE_SW_WRITE_OFTEN, &software,
                   &software_stride) ||
        gpu->alloc(gpu, 320, 480, HAL_PIXEL_FORMAT_RGB_565, GRALLOC_USAGE_HW_FB, &slot, &slot_stride))
        return "no buffers";
    if (reinterpret_cast<const private_handle_t*>(software)->flags != 0)
        return "the software buffer is no ashmem region";
    const int fds = tavrin_test::open_fd_count();
    const int pmem_maps = tavrin_test::memfd_mapping_count("pmem"), fb_maps = tavrin_test::memfd_mapping_count("fb0");
    const int ashmem_maps = tavrin_test::memfd_mapping_count(simk::kAshmemFile);

    std::string problems;
    copybit_image_t src = {static_cast<uint32_t>(client_stride), 160, HAL_PIXEL_FORMAT_RGB_565, nullptr,
                           const_cast<native_handle_t*>(client)};
    copybit_image_t from_region = {static_cast<uint32_t>(software_stride), 160, HAL_PIXEL_FORMAT_RGB_565, nullptr,
                                   const_cast<native_handle_t*>(software)};
    copybit_image_t dst = {static_cast<uint32_t>(slot_stride), 480, HAL_PIXEL_FORMAT_RGB_565, nullptr,
                           const_cast<native_handle_t*>(slot)};
    const copybit_rect_t dst_rect = {0, 0, 320, 480};
    const copybit_rect_t src_rect = {0, 0, 240, 160};
    RectRegion region(dst_rect);
    w.begin();
    step(w, &problems, "set_parameter", blitter->set_parameter(blitter, COPYBIT_ROTATION_DEG, 90), 0, {});
    step(w, &problems, "stretch", blitter->stretch(blitter, &dst, &src, &dst_rect, &src_rect, &region.region), 0,
         {-EINVAL});
    RectRegion again(dst_rect); // a region is walked once
    step(w, &problems, "stretch from a region",
         blitter->stretch(blitter, &dst, &from_region, &dst_rect, &src_rect, &again.region), 0, {-EINVAL});
    w.end();
    // The render library keeps its recent mappings of descriptors; only what is left beside
    // them counts.
    qmx2d_test::reset();
    if (int left = tavrin_test::open_fd_count() - fds)
        problems += std::to_string(left) + " descriptors left open; ";
    if (tavrin_test::memfd_mapping_count("pmem") != pmem_maps || tavrin_test::memfd_mapping_count("fb0") != fb_maps ||
        tavrin_test::memfd_mapping_count(simk::kAshmemFile) != ashmem_maps)
        problems += "mappings left behind; ";
    gpu->free(gpu, client);
    gpu->free(gpu, software);
    gpu->free(gpu, slot);
    blitter->common.close(&blitter->common);
    gralloc_close(gpu);
    return problems;
}

TEST(CopybitFaultMatrix, EveryCallOfTheDescriptorPathFailed)
{
    EXPECT_GT(fault_matrix::run(stretch_into_slot), 0u);
}

} // namespace
