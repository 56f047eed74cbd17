// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The module loader: finds <id>.tavrin.so, loads it and checks the record it exports as HMI.
#include <hardware/hardware.h>
#include <log/log.h>

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr char kTag[] = "HAL";
constexpr char kBoard[] = "tavrin";
// Colon-separated list of module directories; by default the hw/ directory beside this library,
// which is system/lib/hw in the build tree and on the device.
constexpr char kPathVariable[] = "TAVRIN_HW_PATH";

std::vector<std::string> module_directories()
{
    std::vector<std::string> dirs;
    if (const char* path = getenv(kPathVariable); path && *path) {
        std::string list(path);
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            if (end > start)
                dirs.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        return dirs;
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&hw_get_module), &info) && info.dli_fname) {
        std::string self(info.dli_fname);
        size_t slash = self.rfind('/');
        dirs.push_back((slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/hw");
    }
    return dirs;
}

// Loads one candidate file; 0 with the record, or a negative errno value.
int load(const char* id, const std::string& path, const hw_module_t** module)
{
    void* dso = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dso) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "load: module=%s\n%s", path.c_str(), dlerror());
        return -EINVAL;
    }
    auto* hmi = static_cast<hw_module_t*>(dlsym(dso, HAL_MODULE_INFO_SYM_AS_STR));
    if (!hmi) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "load: couldn't find symbol %s in %s: %s",
                            HAL_MODULE_INFO_SYM_AS_STR, path.c_str(), dlerror());
        dlclose(dso);
        return -EINVAL;
    }
    if (hmi->tag != HARDWARE_MODULE_TAG || !hmi->id || strcmp(id, hmi->id) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "load: module %s is not the module %s", path.c_str(), id);
        dlclose(dso);
        return -EINVAL;
    }
    hmi->dso = dso;
    *module = hmi;
    return 0;
}

} // namespace

extern "C" int hw_get_module(const char* id, const hw_module_t** module)
{
    if (!id || !module || strchr(id, '/'))
        return -EINVAL;
    for (const std::string& dir : module_directories()) {
        std::string path = dir + "/" + id + "." + kBoard + ".so";
        if (access(path.c_str(), R_OK) == 0)
            return load(id, path, module);
    }
    __android_log_print(ANDROID_LOG_ERROR, kTag, "load: no module %s.%s.so found", id, kBoard);
    return -ENOENT;
}
