// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Demo of the graphics memory module on the simulated board: loads it as the platform does,
// allocates a buffer of each kind, draws into a framebuffer slot and shows what it got.
// Usage: gralloc-demo [OUT_DIR]   (OUT_DIR receives screen.png, the display as shown)
#include "gralloc_handle.h"

#include <hardware/graphics.h>
#include <hardware/gralloc.h>
#include <simkernel/framebuffer.h>
#include <simkernel/pmem.h>
#include <simkernel/simkernel.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// Walks the table of requests through one gralloc device: allocate, print the handle, free. The
// board is reset and configured first, then the module is loaded and the device opened; a failure
// in either of those two ends the run with 1. A framebuffer slot is also painted with bars and
// saved as a picture when an output directory is given. Later failures are gathered in the exit
// status, so one bad buffer doesn't hide the results of the others.
struct Request {
    const char* kind;
    int w, h, format, usage;
};

const Request kRequests[] = {
    {"pmem buffer", 320, 480, HAL_PIXEL_FORMAT_RGB_565, GRALLOC_USAGE_HW_TEXTURE | GRALLOC_USAGE_HW_RENDER},
    {"ashmem buffer", 64, 64, HAL_PIXEL_FORMAT_RGBA_8888, GRALLOC_USAGE_SW_READ_OFTEN | GRALLOC_USAGE_SW_WRITE_OFTEN},
    {"framebuffer slot", 320, 480, HAL_PIXEL_FORMAT_RGB_565, GRALLOC_USAGE_HW_FB | GRALLOC_USAGE_HW_RENDER},
};

void print_handle(const Request& r, const private_handle_t* h, int stride)
{
    printf("%-16s %4dx%-4d format %d: fd=%d flags=0x%x size=%d offset=%d stride=%d px base=%s lock_state=0x%08x\n",
           r.kind, r.w, r.h, r.format, h->fd, h->flags, h->size, h->offset, stride,
           h->base ? "mapped here" : "not mapped", static_cast<unsigned>(h->lock_state));
}

// Colour bars across a 320 px wide RGB 565 screen.
void draw_bars(const private_handle_t* slot, int stride, int height)
{
    static const uint16_t kBars[] = {0xFFFF, 0xFFE0, 0x07FF, 0x07E0, 0xF81F, 0xF800, 0x001F, 0x0000};
    auto* pixels = reinterpret_cast<uint16_t*>(static_cast<intptr_t>(slot->base));
    // Fills the whole stride, not just the visible width, and picks the bar by integer division.
    // With a stride of 320 each bar is 40 pixels wide: x = 39 gives 312 / 320 = 0, x = 40 gives 1
    // and x = 319 gives 7, the last entry of kBars.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < stride; x++)
            pixels[y * stride + x] = kBars[x * 8 / stride];
}

} // namespace

int main(int argc, char** argv)
{
    simk::reset();
    simk::configure_pmem({16u << 20});
    simk::FramebufferConfig display;
    // Room for two full screens, one above the other: 480 visible lines make 960 virtual ones.
    display.yres_virtual = 2 * display.yres;
    simk::configure_framebuffer(display);

    const hw_module_t* module = nullptr;
    int err = hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &module);
    if (err) {
        fprintf(stderr, "gralloc-demo: no graphics module (%s)\n", strerror(-err));
        return 1;
    }
    printf("module %s: \"%s\" by %s, version %d.%d\n", module->id, module->name, module->author,
           module->version_major, module->version_minor);

    alloc_device_t* gpu = nullptr;
    err = gralloc_open(module, &gpu);
    if (err) {
        fprintf(stderr, "gralloc-demo: cannot open gpu0 (%s)\n", strerror(-err));
        return 1;
    }
    printf("device gpu0 opened\n");

    int status = 0;
    for (const Request& r : kRequests) {
        buffer_handle_t handle = nullptr;
        int stride = 0;
        // The stride comes back in pixels, which is what draw_bars needs to step a uint16_t
        // pointer from row to row.
        err = gpu->alloc(gpu, r.w, r.h, r.format, r.usage, &handle, &stride);
        if (err) {
            fprintf(stderr, "gralloc-demo: %s: allocation failed (%s)\n", r.kind, strerror(-err));
            status = 1;
            // Nothing was allocated, so skip the free as well; status already records the failure.
            continue;
        }
        auto* h = reinterpret_cast<const private_handle_t*>(handle);
        print_handle(r, h, stride);
        if (h->flags & private_handle_t::kHandleFramebuffer && argc > 1) {
            draw_bars(h, stride, r.h);
            std::string path = std::string(argv[1]) + "/screen.png";
            err = simk::framebuffer_write_png(path);
            if (err)
                fprintf(stderr, "gralloc-demo: cannot write %s (%s)\n", path.c_str(), strerror(-err));
            else
                printf("%-16s drawn; the display shows it: %s\n", "", path.c_str());
            // Folded in here because the free below overwrites err; a failed write would otherwise
            // be lost.
            status |= err != 0;
        }
        err = gpu->free(gpu, handle);
        printf("%-16s freed: %s\n", "", err ? strerror(-err) : "ok");
        status |= err != 0;
    }
    // Read after the loop has freed its buffers but before the device closes, so the mapped count
    // shows what outlives the buffers while gpu0 is still open.
    simk::PmemReading pmem = simk::pmem_reading();
    printf("pmem driver: %d opens, %d connects, %zu ranges still mapped\n", pmem.opens, pmem.connects,
           pmem.mapped.size());
    gralloc_close(gpu);
    return status;
}
