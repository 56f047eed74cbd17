// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Stop signals against the running agent: how soon they end it, whatever else is going on.
#include "agent_fixture.h"

#include <sys/wait.h>

namespace tavrin_test {
namespace {

constexpr int kSignalGap = 300; /* ms; shorter than the main loop's wait */

// Whether the child has ended, leaving it to be reaped by Child::wait.
bool has_exited(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Each signal cuts the loop's wait short instead of starting it again, so signals that come
// faster than the wait lasts do not keep the agent running.
TEST_F(AgentProgram, RepeatedSignalsDoNotHoldTheLoop)
{
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    int sent = 0;
    for (; sent < 10 && !has_exited(agent.pid()); sent++) {
        agent.send_signal(SIGINT);
        usleep(kSignalGap * 1000);
    }
    EXPECT_LE(sent, 2) << "still running after " << sent << " signals";
    ProcessResult r = agent.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(unregistered());
}

// The daemon does not answer "UnregisterAgent": a second signal gives up at once rather than
// after the library's timeout.
TEST_F(AgentProgram, SecondSignalEndsTheUnregistrationWait)
{
    standin.set_reply("UnregisterAgent", "hold");
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    agent.send_signal(SIGTERM);
    ASSERT_TRUE(standin.wait_for_call("UnregisterAgent"));
    agent.send_signal(SIGINT);
    ProcessResult r = agent.wait(kCallTimeout);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Can't unregister agent\n");
}

// The daemon gone while the agent waits for its "UnregisterAgent" answer: the bus answers for
// it at once, and the agent ends on that answer rather than on its own timeout.
TEST_F(AgentProgram, DaemonGoneDuringTheUnregistrationWaitEndsIt)
{
    standin.set_reply("UnregisterAgent", "hold");
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    agent.send_signal(SIGTERM);
    ASSERT_TRUE(standin.wait_for_call("UnregisterAgent"));
    standin.process().send_signal(SIGKILL);
    ProcessResult r = agent.wait(kCallTimeout);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Can't unregister agent\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("No reply within"), std::string::npos) << r.err;
}

// A "Release" that reaches the agent together with a stop signal: the signal ends the loop
// before the request is handled, so the agent still unregisters (and says nothing of a release).
TEST_F(AgentProgram, SignalArrivingWithAReleaseStillUnregisters)
{
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    agent.send_signal(SIGSTOP);
    standin.send_to_agent("Release");
    agent.send_signal(SIGTERM);
    agent.send_signal(SIGCONT);
    ProcessResult r = agent.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(unregistered());
}

} // namespace
} // namespace tavrin_test
