// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The agent on a bus with the usual system policy, where replies pass only to the calls they
// answer and only the daemon's user owns the daemon's name.
#include "agent_fixture.h"

using ::testing::StartsWith;

namespace tavrin_test {
namespace {

class AgentSystemPolicy : public AgentProgram {
protected:
    AgentSystemPolicy() { policy = TestBus::Policy::System; }
};

TEST_F(AgentSystemPolicy, ServesTheDaemonAndUnregisters)
{
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    const std::string path = agent_path();
    const std::string device = std::string("o:") + kDevice;
    EXPECT_EQ(standin.call_agent("RequestPinCode", {device}), "return s:1234");
    EXPECT_EQ(standin.call_agent("RequestPasskey", {device}), "return u:1234");
    EXPECT_THAT(client.call(standin.agent_name(), path, "org.tamsel.Agent", "RequestPinCode", {device}),
                StartsWith(kAccessDenied));
    agent.send_signal(SIGTERM);
    ProcessResult r = agent.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(standin.calls().back(), "UnregisterAgent@/org/tamsel/hci0 o:" + path);
}

} // namespace
} // namespace tavrin_test
