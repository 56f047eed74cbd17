// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fixture of the agent's tests: a private bus with the stand-in daemon on it, and the agent
// program started against them.
#pragma once

#include "agent_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tavrin_test {

inline const char kUsage[] =
    "Bluetooth agent ver 4.47\n\n"
    "Usage:\n"
    "\tagent [--adapter adapter-path] [--path agent-path] <passkey> [<device>]\n"
    "\n";
inline const char kAdapterPath[] = "/org/tamsel/hci0";
inline const char kDevice[] = "/org/tamsel/hci0/dev_00_11_22_33_44_55";
inline const char kAccessDenied[] = "error org.freedesktop.DBus.Error.AccessDenied";

inline std::vector<std::string> agent_command(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = target_command(build_path("system/bin/agent"));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

class AgentProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string problem;
        if (access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "needs the host's /usr/bin/dbus-daemon";
        ASSERT_TRUE(bus.start(&problem, policy)) << problem;
        ASSERT_TRUE(client.connect(bus.address()));
        ASSERT_TRUE(standin.start(bus, &client)) << standin.process().err();
    }

    void start_agent(const std::vector<std::string>& args)
    {
        ProcessOptions options;
        options.set_env.push_back(bus.environment());
        ASSERT_TRUE(agent.start(agent_command(args), options));
    }

    // Waits until the agent has made `call` and dispatches in its main loop: the ping, sent once
    // the daemon has answered `call`, is answered only from there, after the signal handlers
    // are in place.
    void wait_until_running(const std::string& call = "RegisterAgent")
    {
        ASSERT_TRUE(standin.wait_for_call(call)) << agent.err();
        ASSERT_EQ(client.call(standin.agent_name(), "/", "org.freedesktop.DBus.Peer", "Ping"), "return");
    }

    void start_running(const std::vector<std::string>& args, const std::string& call = "RegisterAgent")
    {
        ASSERT_NO_FATAL_FAILURE(start_agent(args));
        ASSERT_NO_FATAL_FAILURE(wait_until_running(call));
    }

    std::string agent_path() const { return "/org/tamsel/agent_" + std::to_string(agent.pid()); }

    bool unregistered()
    {
        for (const std::string& call : standin.calls())
            if (call.compare(0, 15, "UnregisterAgent") == 0)
                return true;
        return false;
    }

    TestBus::Policy policy = TestBus::Policy::Permissive;
    TestBus bus;
    BusClient client;
    Standin standin;
    Child agent;
};

} // namespace tavrin_test
