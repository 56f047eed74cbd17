// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fixture of the ALSA module's tests: a temporary HOME with the ALSA configuration, the module
// loaded by the platform's loader, its device open and its log captured.
#pragma once

#include "alsa_interpose.h"

#include "captured_log.h"
#include <hardware/alsa.h>
#include <log/log.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ostream>

namespace tavrin_test {

inline void PrintTo(const LogLine& line, std::ostream* out)
{
    *out << line.prio << "/" << line.tag << ": \"" << line.text << "\"";
}

} // namespace tavrin_test

namespace alsa_test {

// The module's exported functions, found by their names.
struct ModuleFunctions {
    int (*direction)(android::alsa_handle_t*);
    const char* (*streamName)(android::alsa_handle_t*);
    char* (*deviceName)(android::alsa_handle_t*, unsigned int, int);
    int (*setHardwareParams)(android::alsa_handle_t*);
    int (*setSoftwareParams)(android::alsa_handle_t*);
};

// The error text alsa-lib gives for err.
std::string alsa_error(int err);

class AlsaTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces $HOME/.asoundrc with the simulated cards, then the host configuration (unless
    // with_host is false), then extra.
    void write_config(const std::string& extra, bool with_host = true);
    // Copies of the default output and input handles, as init makes them.
    android::alsa_handle_t default_handle(int index);
    // Opens a PCM of the configuration outside the module, for the parameter passes.
    snd_pcm_t* open_pcm(const char* name, snd_pcm_stream_t stream);
    // The module's log lines (tag "ALSAModule").
    std::vector<tavrin_test::LogLine> module_log() const { return log_.lines("ALSAModule"); }
    void clear_log() { log_.clear(); }

    std::string home_;
    const hw_module_t* module_ = nullptr;
    android::alsa_module_device_t* device_ = nullptr;
    ModuleFunctions fn_ = {};

private:
    std::string old_home_;
    int fds_ = 0;
    tavrin_test::LogCapture log_;
};

} // namespace alsa_test
