// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A private service manager per test (its own rendezvous path in a temporary folder), test
// service hosts, and runs of the service tool against them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace tavrin_test {

// A service of the test host: kind ("echo", "code" or "fail"), name and descriptor; see
// test_service_host.cpp.
struct HostedService {
    std::string kind;
    std::string name;
    std::string descriptor;
};

class BinderFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the service manager and waits until it listens.
    void start_manager();
    pid_t manager_pid() const;
    // What the manager has logged so far.
    const std::string& manager_log();
    // Starts a host that registers `services` in order; waits until they are registered.
    Child& start_host(const std::vector<HostedService>& services);
    // Kills a host and waits for it; its services are gone once the manager notices.
    void stop_host(Child& host);
    ProcessResult run_tool(const std::vector<std::string>& args);

    std::string dir_;
    std::string rendezvous_;
    ProcessOptions env_;

private:
    std::unique_ptr<Child> manager_;
    std::vector<std::unique_ptr<Child>> hosts_;
};

// The usage text of the tool, exactly.
extern const char* const kUsage;

} // namespace tavrin_test
