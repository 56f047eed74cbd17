// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The ALSA tests' fixture.
#include "alsa_fixture.h"

#include <fd_count.h>

#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace alsa_test {

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fills a reference instead of returning the pointer because ASSERT_NE needs a void function. F
// carries the type the symbol is cast to.
template <typename F>
void find_function(const hw_module_t* module, const char* symbol, F& fn)
{
    fn = reinterpret_cast<F>(dlsym(module->dso, symbol));
    ASSERT_NE(fn, nullptr) << symbol << " is not exported";
}

// Removes the plain files directly in dir, then dir itself. A subdirectory would stay, and rmdir
// would then fail.
void remove_tree(const std::string& dir)
{
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                unlink((dir + "/" + name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// alsa-lib reports each failed name lookup on standard error; the tests look at results instead.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

} // namespace

std::string alsa_error(int err)
{
    return snd_strerror(err);
}

void AlsaTest::SetUp()
{
    // Counted before the set-up opens anything, to be compared once TearDown has released it all.
    fds_ = tavrin_test::open_fd_count();
    snd_lib_error_set_handler(quiet_alsa_errors);

    // On tmpfs: a 32-bit program under qemu-arm cannot read an ext4 directory, so a HOME there
    // could not be emptied again.
    char dir[] = "/dev/shm/alsa-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so dir must be a writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    if (const char* home = getenv("HOME"))
        old_home_ = home;
    // Must precede write_config and the module's first ALSA call, as alsa-lib looks for .asoundrc
    // under HOME.
    setenv("HOME", home_.c_str(), 1);
    unsetenv("TAVRIN_AUDIO_DIR");
    write_config("");

    ASSERT_EQ(hw_get_module(ALSA_HARDWARE_MODULE_ID, &module_), 0);
    // These are C++ functions, so they are found by mangled names. Those encode the parameter
    // types: changing a signature changes the string needed here.
    find_function(module_, "_ZN7android9directionEPNS_13alsa_handle_tE", fn_.direction);
    find_function(module_, "_ZN7android10streamNameEPNS_13alsa_handle_tE", fn_.streamName);
    find_function(module_, "_ZN7android10deviceNameEPNS_13alsa_handle_tEji", fn_.deviceName);
    find_function(module_, "_ZN7android17setHardwareParamsEPNS_13alsa_handle_tE", fn_.setHardwareParams);
    find_function(module_, "_ZN7android17setSoftwareParamsEPNS_13alsa_handle_tE", fn_.setSoftwareParams);

    hw_device_t* device = nullptr;
    ASSERT_EQ(module_->methods->open(module_, "", &device), 0);
    // The cast relies on common being the first member of the device record.
    device_ = reinterpret_cast<android::alsa_module_device_t*>(device);
    reset_calls();
    log_.clear();
}

void AlsaTest::TearDown()
{
    // TearDown also runs after a failed SetUp, when there may be no device.
    if (device_)
        device_->common.close(&device_->common);
    reset_calls();
    remove_tree(home_);
    if (old_home_.empty())
        unsetenv("HOME");
    else
        setenv("HOME", old_home_.c_str(), 1);
    snd_lib_error_set_handler(nullptr);
    EXPECT_EQ(tavrin_test::open_fd_count(), fds_) << "a descriptor leaked";
}

void AlsaTest::write_config(const std::string& extra, bool with_host)
{
    std::string text = read_file(TAVRIN_ALSA_CARD_CONF);
    if (with_host)
        text += read_file(TAVRIN_ALSA_HOST_CONF);
    // extra goes last so that its "!" entries override what the files before it define.
    text += extra;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // reload.
    std::ofstream(home_ + "/.asoundrc") << text;
    // alsa-lib notices a changed file only by its inode and its time in seconds: make it reload.
    snd_config_update_free_global();
}

android::alsa_handle_t AlsaTest::default_handle(int index)
{
    android::ALSAHandleList list;
    device_->init(device_, list);
    auto it = list.begin();
    for (int i = 0; i < index; i++)
        ++it;
    // Returned by value, since the list ends with this function.
    return *it;
}

snd_pcm_t* AlsaTest::open_pcm(const char* name, snd_pcm_stream_t stream)
{
    // Without this the open would be recorded as the module's, as the caller is not alsa-lib.
    TestSide own;
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, name, stream, 0);
    EXPECT_EQ(err, 0) << name << ": " << snd_strerror(err);
    return pcm;
}

} // namespace alsa_test
