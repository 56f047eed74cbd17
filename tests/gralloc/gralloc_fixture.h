// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fixture of the graphics module's tests: the simulated board switched on, and a module
// instance of its own for each test, loaded through the platform's loader.
#pragma once

#include "gralloc_priv.h"
#include "memfd_mappings.h"

#include <gtest/gtest.h>

#include <string>

namespace gralloc_test {

// The shared memory's names are simk::kAshmemFile, "pmem" and "fb0"; an emulator keeps the
// process's memory map too.
using tavrin_test::is_mapped;

// A handle as another process sends it: this module's shape on fd, naming size bytes from
// offset, its per-process fields 0, made by a process that is not this one.
private_handle_t sent_handle(int fd, int size, int offset = 0, int flags = 0);

// While in scope, no new descriptor can be made: the open-file limit sits at the lowest free
// descriptor number.
class NoFreeDescriptors {
public:
    NoFreeDescriptors();
    ~NoFreeDescriptors();
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    unsigned long long saved_soft_;
};

class Board : public ::testing::Test {
protected:
    // Switches the board on at its defaults and loads a fresh module; the devices are only
    // opened on first use, so a test may still configure them.
    void SetUp() override;
    void TearDown() override;

    // A function of this test's module instance, by its exported (mangled) name.
    template <typename Fn>
    Fn* symbol(const char* name)
    {
        return reinterpret_cast<Fn*>(lookup(name));
    }

    // gpu_alloc through the device; the handle is null on failure.
    int alloc(int w, int h, int format, int usage, const private_handle_t** handle, int* stride = nullptr);
    int free_buffer(const private_handle_t* handle);
    // Opens "fb0" of this test's module; the device is null on failure.
    int open_fb(framebuffer_device_t** out);

    private_module_t* module = nullptr;
    alloc_device_t* gpu = nullptr;
    framebuffer_device_t* fb = nullptr; // the test's display, when it opens one; closed at teardown

private:
    void* lookup(const char* name);
};

} // namespace gralloc_test
