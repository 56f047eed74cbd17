// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The graphics demo's host compositor on the simulated board: it opens "gpu0" and "fb0", has
// a forked client draw into buffers it receives over a Unix socket, and shows the client's
// picture by copy, by the blit module turned and scaled into a slot, and by page flip. With
// --serve it then registers the display service under NAME and serves it until stopped.
// Usage: compositor [--serve NAME] OUT_DIR   (the shown screens are written there as PNG files)
#include "binder_service.h"
#include "client.h"
#include "display_service.h"
#include "native_handle_socket.h"
#include "rect_region.h"

#include <gralloc/gralloc_handle.h>
#include <hardware/copybit.h>
#include <hardware/fb.h>
#include <hardware/gralloc.h>
#include <hardware/graphics.h>
#include <simkernel/framebuffer.h>
#include <simkernel/pmem.h>
#include <simkernel/simkernel.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using tavrin_graphics::Geometry;

constexpr int kSceneW = 240, kSceneH = 160; /* px: the client's landscape picture */

struct Compositor {
    gralloc_module_t* mapper = nullptr;
    alloc_device_t* gpu = nullptr;
    framebuffer_device_t* fb = nullptr;
    copybit_device_t* blitter = nullptr;
    std::string out_dir;
    tavrin_graphics::PostCounts posts;
};

int fail(const char* what, int err)
{
    fprintf(stderr, "compositor: %s: %s\n", what, strerror(-err));
    return 1;
}

int open_devices(Compositor* c)
{
    const hw_module_t* module = nullptr;
    int err = hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &module);
    if (err)
        return fail("no graphics module", err);
    printf("module %s: \"%s\" by %s, version %d.%d\n", module->id, module->name, module->author, module->version_major,
           module->version_minor);
    c->mapper = reinterpret_cast<gralloc_module_t*>(const_cast<hw_module_t*>(module));
    if ((err = gralloc_open(module, &c->gpu)))
        return fail("open gpu0", err);
    if ((err = framebuffer_open(module, &c->fb)))
        return fail("open fb0", err);
    printf("fb0: %ux%u px, stride %u px, format %d, %.1f x %.1f dpi, %.1f fps, swap interval %d-%d\n", c->fb->width,
           c->fb->height, c->fb->stride, c->fb->format, c->fb->xdpi, c->fb->ydpi, c->fb->fps, c->fb->minSwapInterval,
           c->fb->maxSwapInterval);
    const hw_module_t* copybit = nullptr;
    if ((err = hw_get_module(COPYBIT_HARDWARE_MODULE_ID, &copybit)))
        return fail("no blit module", err);
    hw_device_t* device = nullptr;
    if ((err = copybit->methods->open(copybit, "copybit", &device)))
        return fail("open the blitter", err);
    c->blitter = reinterpret_cast<copybit_device_t*>(device);
    return 0;
}

int alloc(Compositor* c, const char* what, int w, int h, int usage, buffer_handle_t* handle, int* stride)
{
    int err = c->gpu->alloc(c->gpu, w, h, HAL_PIXEL_FORMAT_RGB_565, usage, handle, stride);
    if (err)
        return fail(what, err);
    const auto* hnd = reinterpret_cast<const private_handle_t*>(*handle);
    printf("%-17s %3dx%-3d px: flags 0x%x, %d bytes at offset %d, stride %d px\n", what, w, h, hnd->flags, hnd->size,
           hnd->offset, *stride);
    return 0;
}

// Has the client draw into the buffer and waits until it has.
int have_drawn(int socket, buffer_handle_t handle, const Geometry& g)
{
    int err = tavrin_graphics::send_native_handle(socket, handle);
    if (err)
        return fail("send a handle", err);
    if (send(socket, &g, sizeof(g), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(g)))
        return fail("send the geometry", -errno);
    char done = 0;
    if (recv(socket, &done, 1, 0) != 1 || done != 'd')
        return fail("the client did not draw", -EPROTO);
    return 0;
}

// Posts the buffer and writes what the display then shows; the display's own pan count tells
// a page flip from a copy.
int post(Compositor* c, buffer_handle_t buffer, const char* name, const char* how)
{
    const int pans_before = simk::framebuffer_reading().pans;
    int err = c->fb->post(c->fb, buffer);
    if (err)
        return fail("post", err);
    const simk::FramebufferReading shown = simk::framebuffer_reading();
    if (shown.pans > pans_before)
        c->posts.flipped++;
    else
        c->posts.copied++;
    const std::string path = c->out_dir + "/" + name;
    if ((err = simk::framebuffer_write_png(path)))
        return fail(path.c_str(), err);
    printf("frame %d, %s: display at y offset %u (%d pans, %d vsync waits): %s\n", c->posts.copied + c->posts.flipped,
           how, shown.yoffset, shown.pans, shown.vsync_waits, path.c_str());
    return 0;
}

// Into the slot through the blitter: the whole client picture to dst, turned by degrees.
int blit(Compositor* c, buffer_handle_t scene, buffer_handle_t slot, int slot_stride, const copybit_rect_t& dst,
         int degrees)
{
    copybit_image_t src_image = {static_cast<uint32_t>(kSceneW), kSceneH, HAL_PIXEL_FORMAT_RGB_565, nullptr,
                                 const_cast<native_handle_t*>(scene)};
    copybit_image_t dst_image = {static_cast<uint32_t>(slot_stride), c->fb->height, HAL_PIXEL_FORMAT_RGB_565, nullptr,
                                 const_cast<native_handle_t*>(slot)};
    const copybit_rect_t src = {0, 0, kSceneW, kSceneH};
    RectRegion clip(dst);
    int err = c->blitter->set_parameter(c->blitter, COPYBIT_ROTATION_DEG, degrees);
    if (!err)
        err = c->blitter->stretch(c->blitter, &dst_image, &src_image, &dst, &src, &clip.region);
    return err ? fail("stretch", err) : 0;
}

// Fills a slot with one colour through the mapper, as a software renderer would.
int clear(Compositor* c, buffer_handle_t slot, int stride, uint16_t colour)
{
    void* vaddr = nullptr;
    int err = c->mapper->lock(c->mapper, slot, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, static_cast<int>(c->fb->width),
                              static_cast<int>(c->fb->height), &vaddr);
    if (err)
        return fail("lock a slot", err);
    auto* pixels = static_cast<uint16_t*>(vaddr);
    for (size_t i = 0; i < static_cast<size_t>(stride) * c->fb->height; i++)
        pixels[i] = colour;
    err = c->mapper->unlock(c->mapper, slot);
    return err ? fail("unlock a slot", err) : 0;
}

int show_frames(Compositor* c)
{
    const int w = static_cast<int>(c->fb->width), h = static_cast<int>(c->fb->height);
    buffer_handle_t scene = nullptr, poster = nullptr, slots[2] = {};
    int scene_stride = 0, poster_stride = 0, slot_stride = 0;
    if (alloc(c, "scene (2D, pmem)", kSceneW, kSceneH, GRALLOC_USAGE_HW_2D | GRALLOC_USAGE_SW_WRITE_OFTEN, &scene,
              &scene_stride) ||
        alloc(c, "poster (ashmem)", w, h, GRALLOC_USAGE_SW_WRITE_OFTEN | GRALLOC_USAGE_SW_READ_OFTEN, &poster,
              &poster_stride) ||
        alloc(c, "slot 0", w, h, GRALLOC_USAGE_HW_FB, &slots[0], &slot_stride) ||
        alloc(c, "slot 1", w, h, GRALLOC_USAGE_HW_FB, &slots[1], &slot_stride))
        return 1;

    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) < 0)
        return fail("socketpair", -errno);
    fflush(stdout);
    const pid_t client = fork();
    if (client < 0)
        return fail("fork", -errno);
    if (client == 0) {
        close(sockets[0]);
        _exit(tavrin_graphics::run_client(c->mapper, sockets[1]));
    }
    close(sockets[1]);
    int status = have_drawn(sockets[0], scene, {kSceneW, kSceneH, scene_stride}) ||
                 have_drawn(sockets[0], poster, {w, h, poster_stride});
    close(sockets[0]);
    int exit_status = -1;
    waitpid(client, &exit_status, 0);
    if (status || !WIFEXITED(exit_status) || WEXITSTATUS(exit_status) != 0)
        return fail("client", -EPROTO);

    // By copy into the first screen, then by the blitter into each slot and a page flip.
    status = post(c, poster, "frame-1-copy.png", "poster copied into the first screen") ||
             blit(c, scene, slots[1], slot_stride, {0, 0, w, h}, 90) ||
             post(c, slots[1], "frame-2-flip-rotated.png", "scene turned 90 degrees and doubled into slot 1") ||
             clear(c, slots[0], slot_stride, 0x2104) ||
             blit(c, scene, slots[0], slot_stride,
                  {(w - kSceneW) / 2, (h - kSceneH) / 2, (w + kSceneW) / 2, (h + kSceneH) / 2}, 0) ||
             post(c, slots[0], "frame-3-flip.png", "scene as drawn, centred in slot 0");

    for (buffer_handle_t b : {scene, poster, slots[0], slots[1]})
        if (int err = c->gpu->free(c->gpu, b))
            status |= fail("free", err);
    return status;
}

// Serves the display until told to stop; 0, or 1 when the service could not be registered.
int serve_display(const char* name, const tavrin_graphics::PostCounts& posts)
{
    auto service = std::make_shared<tavrin_graphics::DisplayService>(posts);
    if (demo::serve("compositor", name, service))
        return 1;
    printf("serving \"%s\" (%s)\n", name, tavrin_graphics::DisplayService::kDescriptor);
    fflush(stdout);
    demo::wait_for_stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* serve_as = nullptr;
    if (argc == 4 && strcmp(argv[1], "--serve") == 0) {
        serve_as = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: compositor [--serve NAME] OUT_DIR\n");
        return 2;
    }
    // Before the devices start threads of their own, so that only the service's wait takes the
    // stop signals. The forked client inherits the mask; it ends when its socket closes.
    if (serve_as)
        demo::block_stop_signals();
    simk::reset();
    simk::configure_pmem({16u << 20});
    simk::FramebufferConfig display;
    display.yres_virtual = 2 * display.yres;
    display.refresh_hz = 60; // page flips wait for the panel's vertical blank
    simk::configure_framebuffer(display);

    Compositor c;
    c.out_dir = argv[1];
    int status = open_devices(&c);
    if (!status)
        status = show_frames(&c);
    // The last frame stays on the display while the service runs.
    if (!status && serve_as)
        status = serve_display(serve_as, c.posts);
    if (c.blitter)
        c.blitter->common.close(&c.blitter->common);
    if (c.fb)
        framebuffer_close(c.fb);
    if (c.gpu)
        gralloc_close(c.gpu);
    const simk::PmemReading pmem = simk::pmem_reading();
    printf("pmem driver: %d opens, %d connects, %zu ranges still mapped\n", pmem.opens, pmem.connects,
           pmem.mapped.size());
    // A serving thread still waits in the binder connection; the service it serves holds
    // nothing of the devices.
    return status;
}
