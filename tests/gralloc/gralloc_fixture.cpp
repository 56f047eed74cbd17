// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A module instance per test: the module keeps its pmem master and framebuffer for the life
// of the process, so each test loads a copy of the library file, which the dynamic linker
// takes for a library of its own, with its own state.
#include "gralloc_fixture.h"

#include "shaped_handle.h"

#include <render2d/qmx2drender_test.h>
#include <simkernel/simkernel.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gralloc_test {

namespace {

// Copies the module file into a new directory; the directory's path, or "" on failure.
std::string copy_module()
{
    char dir[] = "/tmp/gralloc-test-XXXXXX";
    if (!mkdtemp(dir))
        return "";
    std::string target = std::string(dir) + "/gralloc.tavrin.so";
    int in = open(GRALLOC_MODULE_PATH, O_RDONLY | O_CLOEXEC);
    int out = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
    struct stat st;
    bool ok = in >= 0 && out >= 0 && fstat(in, &st) == 0 &&
              sendfile(out, in, nullptr, static_cast<size_t>(st.st_size)) == st.st_size;
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    return ok ? dir : "";
}

} // namespace

private_handle_t sent_handle(int fd, int size, int offset, int flags)
{
    private_handle_t h = tavrin_test::shaped_handle(fd, size);
    h.flags = flags;
    h.offset = offset;
    h.owner_pid = getpid() + 1;
    return h;
}

NoFreeDescriptors::NoFreeDescriptors()
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    saved_soft_ = limit.rlim_cur;
    int lowest_free = 0;
    while (fcntl(lowest_free, F_GETFD) != -1)
        lowest_free++;
    limit.rlim_cur = static_cast<rlim_t>(lowest_free);
    EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
}

NoFreeDescriptors::~NoFreeDescriptors()
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(saved_soft_);
    setrlimit(RLIMIT_NOFILE, &limit);
}

void Board::SetUp()
{
    simk::reset();
    qmx2d_test::reset();
    std::string dir = copy_module();
    ASSERT_FALSE(dir.empty()) << "cannot copy " << GRALLOC_MODULE_PATH;
    setenv("TAVRIN_HW_PATH", dir.c_str(), 1);
    const hw_module_t* hmi = nullptr;
    int err = hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &hmi);
    unsetenv("TAVRIN_HW_PATH");
    // The loaded library stays mapped; its file is not needed any more.
    unlink((dir + "/gralloc.tavrin.so").c_str());
    rmdir(dir.c_str());
    ASSERT_EQ(0, err);
    module = reinterpret_cast<private_module_t*>(const_cast<hw_module_t*>(hmi));
    hw_device_t* device = nullptr;
    ASSERT_EQ(0, hmi->methods->open(hmi, GRALLOC_HARDWARE_GPU0, &device));
    gpu = reinterpret_cast<alloc_device_t*>(device);
}

void Board::TearDown()
{
    if (fb)
        fb->common.close(&fb->common);
    fb = nullptr;
    if (gpu)
        gpu->common.close(&gpu->common);
    // The module instance stays loaded: its pmem master and framebuffer live with the process.
}

int Board::open_fb(framebuffer_device_t** out)
{
    hw_device_t* device = nullptr;
    int err = module->base.common.methods->open(&module->base.common, GRALLOC_HARDWARE_FB0, &device);
    *out = reinterpret_cast<framebuffer_device_t*>(device);
    return err;
}

void* Board::lookup(const char* name)
{
    void* sym = dlsym(module->base.common.dso, name);
    EXPECT_NE(nullptr, sym) << name;
    return sym;
}

int Board::alloc(int w, int h, int format, int usage, const private_handle_t** handle, int* stride)
{
    buffer_handle_t out = nullptr;
    int s = -1;
    int err = gpu->alloc(gpu, w, h, format, usage, &out, &s);
    *handle = reinterpret_cast<const private_handle_t*>(out);
    if (stride)
        *stride = s;
    return err;
}

int Board::free_buffer(const private_handle_t* handle)
{
    return gpu->free(gpu, &handle->common);
}

} // namespace gralloc_test
