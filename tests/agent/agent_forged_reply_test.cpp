// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Replies slipped in by another connection ahead of the real answers, on a bus that lets such
// replies through: the agent takes each answer only from the one it called.
#include "agent_fixture.h"
#include "bus_proxy.h"

#include <ostream>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace tavrin_test {
namespace {

const char kNoSuchAgent[] = "error org.tamsel.Error.DoesNotExist No such agent";

struct ForgedAnswer {
    const char* name;
    std::string member;                 // the call answered ahead of the bus or the daemon
    std::vector<std::string> args;      // the agent's
    std::vector<std::string> forged;    // the forged reply's arguments; "$FORGER" is its sender
    const char* forged_error = nullptr; // the forged reply is this error instead
};

void PrintTo(const ForgedAnswer& c, std::ostream* os)
{
    *os << c.name;
}

class AgentForgedAnswer : public AgentProgram, public ::testing::WithParamInterface<ForgedAnswer> {
protected:
    // The forger's reply to the held call reaches the agent ahead of the real answer: the bus
    // has passed it on once it has answered the forger's next call.
    void forge_ahead(const ForgedAnswer& c)
    {
        dbus_uint32_t serial = 0;
        std::string agent_name;
        ASSERT_TRUE(proxy.wait_held(kStartTimeout, &serial, &agent_name)) << agent.err();
        std::vector<std::string> forged;
        for (const std::string& arg : c.forged)
            forged.push_back(arg == "s:$FORGER" ? "s:" + client.unique_name() : arg);
        ASSERT_TRUE(client.send_reply_to(agent_name, serial, forged, c.forged_error));
        ASSERT_EQ(client.call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_PEER, "Ping"), "return");
        proxy.release();
    }

    BusProxy proxy;
};

// Each call of the start-up and the shutdown in turn. The agent goes on waiting for the real
// answer: it registers with the daemon, answers it, and refuses the forger.
TEST_P(AgentForgedAnswer, IsIgnoredForTheRealOne)
{
    const ForgedAnswer& c = GetParam();
    const bool at_shutdown = c.member == "UnregisterAgent";
    // The daemon's real answer differs from the forged one, so that taking the forgery shows.
    if (at_shutdown)
        standin.set_reply(c.member, kNoSuchAgent);
    ASSERT_TRUE(proxy.start(bus.address()));
    proxy.hold(c.member);
    ProcessOptions options;
    options.set_env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + proxy.address());
    ASSERT_TRUE(agent.start(agent_command(c.args), options));
    if (!at_shutdown) {
        ASSERT_NO_FATAL_FAILURE(forge_ahead(c));
    }
    ASSERT_NO_FATAL_FAILURE(wait_until_running());

    const std::string agent_name = standin.agent_name();
    const std::string path = agent_path();
    const std::string device = std::string("o:") + kDevice;
    EXPECT_EQ(standin.call_agent("RequestPinCode", {device}), "return s:1234");
    std::string forger_asks = client.call(agent_name, path, "org.tamsel.Agent", "RequestPinCode", {device});
    EXPECT_THAT(forger_asks, StartsWith(kAccessDenied));
    EXPECT_THAT(forger_asks, Not(HasSubstr("1234")));

    agent.send_signal(SIGTERM);
    if (at_shutdown) {
        ASSERT_NO_FATAL_FAILURE(forge_ahead(c));
    }
    ProcessResult r = agent.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, at_shutdown ? "Can't unregister agent\nNo such agent\n" : "");
    EXPECT_EQ(standin.calls().back(), std::string("UnregisterAgent@") + kAdapterPath + " o:" + path);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    , AgentForgedAnswer,
    ::testing::Values(ForgedAnswer{"GetNameOwnerNamingTheForger", "GetNameOwner", {"1234"}, {"s:$FORGER"}},
                      ForgedAnswer{"DefaultAdapter", "DefaultAdapter", {"1234"}, {}},
                      ForgedAnswer{"DefaultAdapterElsewhere", "DefaultAdapter", {"1234"}, {"o:/forged"}},
                      ForgedAnswer{"FindAdapter", "FindAdapter", {"-a", "hci0", "1234"}, {}},
                      ForgedAnswer{"RegisterAgentRefused", "RegisterAgent", {"1234"}, {"s:Refused"},
                                   "org.tamsel.Error.Failed"},
                      ForgedAnswer{"UnregisterAgent", "UnregisterAgent", {"1234"}, {}}),
    [](const ::testing::TestParamInfo<ForgedAnswer>& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace tavrin_test
