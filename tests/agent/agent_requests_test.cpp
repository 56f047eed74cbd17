// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The running agent: its answers to the daemon, the ends of its main loop, and who it answers.
#include "agent_fixture.h"

#include <ostream>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace tavrin_test {
namespace {

const char kUnknownMethod[] = "error org.freedesktop.DBus.Error.UnknownMethod";
const char kRejected[] = "error org.tamsel.Error.Rejected: ";

struct Request {
    std::string member;
    std::vector<std::string> args;
    std::string reply;
    std::string line; // on standard output
};

TEST_F(AgentProgram, AnswersTheDaemonsRequests)
{
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    const std::string device = kDevice;
    const Request requests[] = {
        {"RequestPinCode", {"o:" + device}, "return s:1234", "Pincode request for device " + device + "\n"},
        {"RequestPasskey", {"o:" + device}, "return u:1234", "Passkey request for device " + device + "\n"},
        {"Authorize",
         {"o:" + device, "s:0000111f-0000-1000-8000-00805f9b34fb"},
         "return",
         "Authorizing request for " + device + "\n"},
        {"Cancel", {}, "return", "Request canceled\n"},
    };
    std::string out;
    for (const Request& q : requests) {
        SCOPED_TRACE(q.member);
        EXPECT_EQ(standin.call_agent(q.member, q.args), q.reply);
        out += q.line;
        EXPECT_TRUE(agent.wait_for_output(out, kCallTimeout));
        EXPECT_EQ(agent.out(), out);
    }
    EXPECT_EQ(agent.err(), "");
}

struct PasskeyCase {
    const char* name;
    std::string passkey;
    std::string number;
};

void PrintTo(const PasskeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class AgentPasskey : public AgentProgram, public ::testing::WithParamInterface<PasskeyCase> {};

// The PIN is the text as typed; the passkey is that text read as an unsigned 32-bit decimal.
// Catches a signed or 64-bit conversion, and a PIN rewritten from the number.
TEST_P(AgentPasskey, AnswersTextAndNumber)
{
    const PasskeyCase& c = GetParam();
    // "--" lets a passkey begin with "-".
    ASSERT_NO_FATAL_FAILURE(start_running({"--", c.passkey}));
    EXPECT_EQ(standin.call_agent("RequestPinCode", {std::string("o:") + kDevice}), "return s:" + c.passkey);
    EXPECT_EQ(standin.call_agent("RequestPasskey", {std::string("o:") + kDevice}), "return u:" + c.number);
}

INSTANTIATE_TEST_SUITE_P(
    , AgentPasskey,
    ::testing::Values(PasskeyCase{"Digits", "004711", "4711"}, PasskeyCase{"Letters", "abcd", "0"},
                      PasskeyCase{"DigitsThenLetters", "12ab", "12"}, PasskeyCase{"MinusOne", "-1", "4294967295"},
                      PasskeyCase{"Minus", "-5", "4294967291"}, PasskeyCase{"JustTooLarge", "4294967296", "4294967295"},
                      PasskeyCase{"FarTooLarge", "99999999999999", "4294967295"},
                      PasskeyCase{"LeadingBlanks", " \t42", "42"}),
    [](const ::testing::TestParamInfo<PasskeyCase>& info) { return std::string(info.param.name); });

TEST_F(AgentProgram, RejectModeRefusesButCancelsAndReleases)
{
    ASSERT_NO_FATAL_FAILURE(start_running({"-r", "1234"}));
    const std::string device = std::string("o:") + kDevice;
    EXPECT_EQ(standin.call_agent("RequestPinCode", {device}), kRejected);
    EXPECT_EQ(standin.call_agent("RequestPasskey", {device}), kRejected);
    EXPECT_EQ(standin.call_agent("Authorize", {device, "s:0000111f-0000-1000-8000-00805f9b34fb"}), kRejected);
    EXPECT_EQ(standin.call_agent("Cancel"), "return");
    EXPECT_EQ(standin.call_agent("Release"), "return");
    ProcessResult r = agent.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Request canceled\n");
    EXPECT_EQ(r.err, "Agent has been released\n");
}

// Calls that the agent leaves to the library, which answers them as unknown methods.
TEST_F(AgentProgram, LeavesCallsItDoesNotTake)
{
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    const struct {
        std::string interface;
        std::string member;
        std::vector<std::string> args;
        std::string err; // written by the agent
    } calls[] = {
        {"org.tamsel.Agent", "RequestPinCode", {"s:/dev"}, "Invalid arguments for RequestPinCode method"},
        {"org.tamsel.Agent", "RequestPasskey", {}, "Invalid arguments for RequestPasskey method"},
        {"org.tamsel.Agent", "Authorize", {"o:/dev"}, "Invalid arguments for Authorize method"},
        {"org.tamsel.Agent", "Authorize", {"s:/dev", "s:uuid"}, "Invalid arguments for Authorize method"},
        {"org.tamsel.Other", "RequestPinCode", {"o:/dev"}, ""},
        {"org.tamsel.Agent", "RequestPin", {"o:/dev"}, ""},
    };
    std::string err;
    for (const auto& c : calls) {
        SCOPED_TRACE(c.interface + "." + c.member);
        EXPECT_THAT(standin.call_agent(c.member, c.args, c.interface), StartsWith(kUnknownMethod));
        err += c.err;
        EXPECT_TRUE(agent.wait_for_output(err, kCallTimeout, true));
        EXPECT_EQ(agent.err(), err);
    }
    EXPECT_EQ(agent.out(), "");
}

struct Ending {
    const char* name;
    bool daemon_left; // the daemon gives its name up instead of releasing the agent
    std::string err;
};

void PrintTo(const Ending& c, std::ostream* os)
{
    *os << c.name;
}

class AgentEnding : public AgentProgram, public ::testing::WithParamInterface<Ending> {};

// A release or the daemon's departure ends the agent without "UnregisterAgent".
TEST_P(AgentEnding, EndsWithoutUnregistering)
{
    const Ending& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    if (c.daemon_left)
        standin.release_name();
    else
        EXPECT_EQ(standin.call_agent("Release"), "return");
    ProcessResult r = agent.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(unregistered());
}

INSTANTIATE_TEST_SUITE_P(, AgentEnding,
                         ::testing::Values(Ending{"Release", false, "Agent has been released\n"},
                                           Ending{"DaemonLeaves", true, "Agent has been terminated\n"}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

class AgentSignal : public AgentProgram, public ::testing::WithParamInterface<int> {};

TEST_P(AgentSignal, UnregistersAndExits)
{
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    const std::string path = agent_path();
    agent.send_signal(GetParam());
    ProcessResult r = agent.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(standin.calls().back(), "UnregisterAgent@/org/tamsel/hci0 o:" + path);
}

INSTANTIATE_TEST_SUITE_P(, AgentSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

TEST_F(AgentProgram, FailedUnregistrationStillExitsZero)
{
    standin.set_reply("UnregisterAgent", "error org.tamsel.Error.DoesNotExist No such agent");
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    agent.send_signal(SIGTERM);
    ProcessResult r = agent.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Can't unregister agent\nNo such agent\n");
}

// Losing the bus ends the main loop like any other cause, rather than the process inside
// the library; the unregistration then fails for want of a bus.
TEST_F(AgentProgram, LostBusEndsTheLoop)
{
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    // Killed, the bus says no goodbyes: no word of the daemon leaving reaches the agent.
    bus.stop(SIGKILL);
    ProcessResult r = agent.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Can't unregister agent\nDisconnected before the reply came\n");
}

TEST_F(AgentProgram, PairingModeServesNoAgentObject)
{
    ASSERT_NO_FATAL_FAILURE(start_running({"1234", "00:11:22:33:44:55"}, "CreatePairedDevice"));
    EXPECT_THAT(standin.call_agent("RequestPinCode", {std::string("o:") + kDevice}),
                StartsWith("error org.freedesktop.DBus.Error.Unknown"));
    EXPECT_THAT(standin.call_agent("Release"), StartsWith("error org.freedesktop.DBus.Error.Unknown"));
    agent.send_signal(SIGTERM);
    ProcessResult r = agent.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(unregistered());
}

// Any connection can call the agent object; only the daemon gets answers, and the passkey.
TEST_F(AgentProgram, RefusesRequestsFromOtherConnections)
{
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    const std::string agent_name = standin.agent_name();
    const std::string path = agent_path();
    const std::string device = std::string("o:") + kDevice;
    const std::vector<std::pair<std::string, std::vector<std::string>>> requests = {
        {"RequestPinCode", {device}},
        {"RequestPasskey", {device}},
        {"Authorize", {device, "s:uuid"}},
        {"Cancel", {}},
        {"Release", {}},
    };
    for (const auto& q : requests) {
        SCOPED_TRACE(q.first);
        std::string reply = client.call(agent_name, path, "org.tamsel.Agent", q.first, q.second);
        EXPECT_THAT(reply, StartsWith(kAccessDenied));
        EXPECT_THAT(reply, ::testing::Not(HasSubstr("1234")));
    }
    // Still registered and serving the daemon after a stranger's "Release".
    EXPECT_EQ(standin.call_agent("Cancel"), "return");
    EXPECT_TRUE(agent.wait_for_output("Request canceled\n", kCallTimeout));
    EXPECT_EQ(agent.out(), "Request canceled\n");
    EXPECT_EQ(agent.err(), "");
}

TEST_F(AgentProgram, IgnoresLookalikeNameOwnerChanged)
{
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    const std::string agent_name = standin.agent_name();
    // The bus is asked for the bus's own announcements only.
    EXPECT_THAT(client.match_rules(agent_name),
                ::testing::ElementsAre("interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                       "sender='org.freedesktop.DBus',arg0='org.tamsel'"));
    ASSERT_TRUE(client.send_signal(agent_name, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                   {"s:org.tamsel", "s:" + standin.unique_name(), "s:"}));
    // Answered after the signal from the same connection: the signal did not end the loop.
    EXPECT_EQ(client.call(agent_name, "/", "org.freedesktop.DBus.Peer", "Ping"), "return");
    agent.send_signal(SIGTERM);
    ProcessResult r = agent.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(unregistered());
}

// When the name passes to another daemon, the agent answers that one and no longer the first.
TEST_F(AgentProgram, FollowsTheDaemonsNameToItsNewOwner)
{
    ASSERT_NO_FATAL_FAILURE(start_running({"1234"}));
    Standin successor;
    ASSERT_TRUE(successor.start(bus, &client, true)) << successor.process().err();
    successor.set_agent(standin.agent_name(), agent_path());
    standin.release_name();
    ASSERT_TRUE(successor.process().wait_for_output("owner ", kStartTimeout));
    // The bus announces the new owner to the agent before it answers this ping.
    EXPECT_EQ(client.call(standin.agent_name(), "/", "org.freedesktop.DBus.Peer", "Ping"), "return");

    const std::string device = std::string("o:") + kDevice;
    EXPECT_THAT(standin.call_agent("RequestPinCode", {device}), StartsWith(kAccessDenied));
    EXPECT_EQ(successor.call_agent("RequestPinCode", {device}), "return s:1234");
    EXPECT_EQ(agent.err(), "");
}

} // namespace
} // namespace tavrin_test
