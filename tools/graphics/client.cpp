// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The demo's client process: registers, locks, draws and lets go of the buffers it receives.
#include "client.h"

#include "native_handle_socket.h"

#include <gralloc/gralloc_handle.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrin_graphics {

namespace {

constexpr uint16_t rgb565(unsigned r, unsigned g, unsigned b)
{
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Everything is laid out in units of the picture's size, so it reads the same at any size.
uint16_t picture_pixel(int x, int y, int w, int h)
{
    const int border = 3; /* px */
    if (x < border || y < border || x >= w - border || y >= h - border)
        return rgb565(255, 255, 255);
    const int horizon = h * 2 / 3;
    // The sun, top right.
    const int sx = w * 4 / 5, sy = h / 5, sr = h / 8;
    if ((x - sx) * (x - sx) + (y - sy) * (y - sy) <= sr * sr)
        return rgb565(255, 220, 0);
    // The house: walls, a door, a window, and a roof that narrows to its ridge.
    const int left = w / 5, right = w / 2, top = h * 2 / 5;
    const int ridge = h / 5, mid = (left + right) / 2, half = (right - left) / 2 + w / 40;
    if (y >= ridge && y < top) {
        const int reach = half * (y - ridge) / (top - ridge);
        if (x >= mid - reach && x <= mid + reach)
            return rgb565(110, 40, 30);
    }
    if (x >= left && x < right && y >= top && y < horizon) {
        const int door_l = mid - w / 30, door_r = mid + w / 30, door_t = horizon - h / 6;
        if (x >= door_l && x < door_r && y >= door_t)
            return rgb565(250, 250, 240);
        const int win = w / 16;
        if (x >= left + win / 2 && x < left + win / 2 + win && y >= top + h / 20 && y < top + h / 20 + win)
            return rgb565(120, 200, 255);
        return rgb565(200, 30, 30);
    }
    if (y >= horizon)
        return rgb565(40, 150 + 60 * (y - horizon) / (h - horizon), 40);
    // Sky, lighter towards the horizon.
    const unsigned light = 255u * static_cast<unsigned>(y) / static_cast<unsigned>(horizon);
    return rgb565(60 + light / 3, 120 + light / 3, 255);
}

int fail(const char* what, int err)
{
    fprintf(stderr, "client: %s: %s\n", what, strerror(-err));
    return 1;
}

// One buffer, the whole way through the mapper; 0 or 1.
int draw_into(gralloc_module_t* mapper, buffer_handle_t handle, const Geometry& g)
{
    // The picture must fit the memory the handle names, whatever the geometry says.
    const auto* hnd = reinterpret_cast<const private_handle_t*>(handle);
    if (handle->numFds != 1 || handle->numInts != 8 ||
        static_cast<uint64_t>(g.stride) * static_cast<uint64_t>(g.height) * sizeof(uint16_t) >
            static_cast<uint32_t>(hnd->size))
        return fail("the geometry does not fit the buffer", -EINVAL);
    int err = mapper->registerBuffer(mapper, handle);
    if (err)
        return fail("register", err);
    void* vaddr = nullptr;
    err = mapper->lock(mapper, handle, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, g.width, g.height, &vaddr);
    if (err) {
        mapper->unregisterBuffer(mapper, handle);
        return fail("lock", err);
    }
    draw_picture(static_cast<uint16_t*>(vaddr), g.width, g.height, g.stride);
    err = mapper->unlock(mapper, handle);
    if (err)
        return fail("unlock", err);
    err = mapper->unregisterBuffer(mapper, handle);
    if (err)
        return fail("unregister", err);
    printf("client %d: registered, locked, drew %dx%d px, unlocked, unregistered (%d bytes, %s)\n",
           static_cast<int>(getpid()), g.width, g.height, hnd->size, hnd->flags ? "pmem" : "ashmem");
    fflush(stdout);
    return 0;
}

} // namespace

void draw_picture(uint16_t* pixels, int width, int height, int stride)
{
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels[y * stride + x] = picture_pixel(x, y, width, height);
}

int run_client(gralloc_module_t* mapper, int socket)
{
    for (;;) {
        native_handle_t* handle = nullptr;
        int err = recv_native_handle(socket, &handle);
        if (err == -ECONNRESET)
            return 0;
        if (err)
            return fail("receive a handle", err);
        Geometry g = {};
        int status = recv(socket, &g, sizeof(g), 0) == static_cast<ssize_t>(sizeof(g)) && g.width > 0 && g.height > 0 &&
                             g.stride >= g.width
                         ? draw_into(mapper, handle, g)
                         : fail("receive the geometry", -EPROTO);
        native_handle_close(handle);
        native_handle_delete(handle);
        const char done = status == 0 ? 'd' : 'f';
        if (status || send(socket, &done, 1, MSG_NOSIGNAL) != 1)
            return 1;
    }
}

} // namespace tavrin_graphics
