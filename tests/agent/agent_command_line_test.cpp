// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The agent's command line and start-up: options, usage, lookups, registration or pairing.
#include "agent_fixture.h"

#include <fstream>
#include <iterator>
#include <ostream>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace tavrin_test {
namespace {

// Start-ups that end before the main loop. The bus address leads nowhere, so any case that
// reached for the bus would show "Can't get on system bus" instead of its own ending.
struct EarlyExit {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err; // exact; "*" for the option parser's own report, whatever its wording
};

void PrintTo(const EarlyExit& c, std::ostream* os)
{
    *os << c.name;
}

class AgentEarlyExit : public ::testing::TestWithParam<EarlyExit> {};

// Catches wrong exit statuses, usage on the wrong stream, options parsed past the
// positionals or past -h, malformed paths or text reaching libdbus (which aborts).
TEST_P(AgentEarlyExit, EndsWithItsStatusAndMessage)
{
    const EarlyExit& c = GetParam();
    ProcessOptions options;
    options.set_env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/tavrin/bus");
    ProcessResult r = run(agent_command(c.args), options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.err == "*")
        EXPECT_NE(r.err, "");
    else
        EXPECT_EQ(r.err, c.err);
}

const std::string kBadPath = "Invalid path\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    , AgentEarlyExit,
    ::testing::Values(EarlyExit{"NoArguments", {}, 1, kUsage, ""},
                      EarlyExit{"Help", {"-h"}, 0, kUsage, ""},
                      EarlyExit{"LongHelp", {"--help"}, 0, kUsage, ""},
                      EarlyExit{"RejectThenHelp", {"-r", "-h"}, 0, kUsage, ""},
                      EarlyExit{"HelpEndsParsing", {"-h", "--bogus"}, 0, kUsage, ""},
                      EarlyExit{"UnknownOptionBeforeHelp", {"-x", "-h"}, 1, "", "*"},
                      EarlyExit{"CorrectlySpeltCapabilities", {"--capabilities", "X", "1234"}, 1, "", "*"},
                      EarlyExit{"MissingOptionArgument", {"-p"}, 1, "", "*"},
                      EarlyExit{"RejectStillNeedsPasskey", {"-r"}, 1, kUsage, ""},
                      EarlyExit{"PathWithoutSlash", {"-p", "org/x", "1234"}, 1, "", kBadPath},
                      EarlyExit{"PathWithEmptyElement", {"-p", "/a//b", "1234"}, 1, "", kBadPath},
                      EarlyExit{"PathWithTrailingSlash", {"-p", "/a/", "1234"}, 1, "", kBadPath},
                      EarlyExit{"PathWithBadCharacter", {"--path", "/a-b", "1234"}, 1, "", kBadPath},
                      EarlyExit{"LaterBadPath", {"-p", "/a", "-p", "b", "1234"}, 1, "", kBadPath},
                      EarlyExit{"PasskeyNotUtf8", {"\xff\xfe"}, 1, "", "Invalid passkey: not valid UTF-8\n"},
                      EarlyExit{"CapabilityNotUtf8", {"-c", "Key\xc3", "1234"}, 1, "",
                                "Invalid capability: not valid UTF-8\n"},
                      EarlyExit{"AdapterNotUtf8", {"-a", "\xc0\x80", "1234"}, 1, "",
                                "Invalid adapter: not valid UTF-8\n"},
                      EarlyExit{"DeviceNotUtf8", {"1234", "\xed\xa0\x80"}, 1, "", "Invalid device: not valid UTF-8\n"},
                      EarlyExit{"NoBus", {"1234"}, 1, "", "Can't get on system bus"}),
    [](const ::testing::TestParamInfo<EarlyExit>& info) { return std::string(info.param.name); });
// clang-format on

// A step of the start-up that the daemon fails.
struct StartFailure {
    const char* name;
    std::string member; // scripted on the stand-in, "" for its own answer
    std::string reply;
    std::vector<std::string> args;
    std::string err; // the whole standard error, or its beginning when the detail is libdbus's
    bool exact;
};

void PrintTo(const StartFailure& c, std::ostream* os)
{
    *os << c.name;
}

class AgentStartFailure : public AgentProgram, public ::testing::WithParamInterface<StartFailure> {};

// Catches failures reported as success, missing or misordered error details, and a start-up
// that goes on after a failed step.
TEST_P(AgentStartFailure, ExitsWithMessageAndDetail)
{
    const StartFailure& c = GetParam();
    if (!c.member.empty())
        standin.set_reply(c.member, c.reply);
    ProcessOptions options;
    options.set_env.push_back(bus.environment());
    ProcessResult r = run(agent_command(c.args), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.exact) {
        EXPECT_EQ(r.err, c.err);
    } else {
        EXPECT_THAT(r.err, StartsWith(c.err));
        EXPECT_GT(r.err.size(), c.err.size()) << "no error detail";
    }
    EXPECT_FALSE(standin.wait_for_call("UnregisterAgent", 0));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    , AgentStartFailure,
    ::testing::Values(
        StartFailure{"DefaultAdapterFails", "DefaultAdapter", "error org.tamsel.Error.NoSuchAdapter No adapter present",
                     {"1234"}, "Can't get default adapter\nNo adapter present\n", true},
        StartFailure{"FindAdapterFails", "", "", {"-a", "hci9", "1234"}, "Can't find adapter hci9\nNo such adapter\n", true},
        StartFailure{"DefaultAdapterNotAPath", "DefaultAdapter", "return s:/org/tamsel/hci0", {"1234"},
                     "Can't get reply arguments\n", false},
        StartFailure{"FindAdapterEmptyReply", "FindAdapter", "return", {"--adapter", "hci0", "1234"},
                     "Can't get reply arguments\n", false},
        StartFailure{"RegisterAgentFails", "RegisterAgent", "error org.tamsel.Error.AlreadyExists Agent exists",
                     {"1234"}, "Can't register agent\nAgent exists\n", true}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.name); });
// clang-format on

// With nobody owning the daemon's name the bus names no owner: the lookup fails with the
// bus's answer as its detail.
TEST_F(AgentProgram, NoDaemonIsNoAdapter)
{
    standin.release_name();
    ProcessOptions options;
    options.set_env.push_back(bus.environment());
    ProcessResult r = run(agent_command({"1234"}), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Can't get default adapter\nCould not get owner of name 'org.tamsel': no such name\n");
}

// Command lines that start the agent; "$AGENT" stands for the default agent path.
struct Accepted {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> calls; // until the agent is running
    bool register_mode;
    std::string agent_path = "$AGENT"; // the one it registered
};

void PrintTo(const Accepted& c, std::ostream* os)
{
    *os << c.name;
}

class AgentAccepted : public AgentProgram, public ::testing::WithParamInterface<Accepted> {
protected:
    std::string expand(std::string text, const std::string& path)
    {
        size_t at = text.find("$AGENT");
        if (at != std::string::npos)
            text.replace(at, 6, path);
        return text;
    }
};

// Catches options read wrongly (prefixes, last one counting, positionals after the passkey),
// the wrong call order or arguments, and unregistration in the wrong mode.
TEST_P(AgentAccepted, CallsTheDaemonAndStopsOnSignal)
{
    const Accepted& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_running(c.args, c.register_mode ? "RegisterAgent" : "CreatePairedDevice"));
    const std::string path = agent_path();
    std::vector<std::string> expected;
    for (const std::string& call : c.calls)
        expected.push_back(expand(call, path));
    EXPECT_EQ(standin.calls(), expected);

    agent.send_signal(SIGTERM);
    ProcessResult r = agent.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (c.register_mode)
        expected.push_back(expand("UnregisterAgent@/org/tamsel/hci0 o:" + c.agent_path, path));
    EXPECT_EQ(standin.calls(), expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    , AgentAccepted,
    ::testing::Values(
        Accepted{"PasskeyOnly",
                 {"1234"},
                 {"DefaultAdapter@/", "RegisterAgent@/org/tamsel/hci0 o:$AGENT s:DisplayYesNo"},
                 true},
        Accepted{"CapabilityPrefix",
                 {"--capab", "NoInputNoOutput", "1234"},
                 {"DefaultAdapter@/", "RegisterAgent@/org/tamsel/hci0 o:$AGENT s:NoInputNoOutput"},
                 true},
        Accepted{"RootPath", {"-p", "/", "1234"}, {"DefaultAdapter@/", "RegisterAgent@/org/tamsel/hci0 o:/ s:DisplayYesNo"}, true, "/"},
        Accepted{"LastPathCounts",
                 {"-p", "/a", "--path", "/b/c", "1234"},
                 {"DefaultAdapter@/", "RegisterAgent@/org/tamsel/hci0 o:/b/c s:DisplayYesNo"},
                 true,
                 "/b/c"},
        Accepted{"AdapterByName",
                 {"-a", "hci0", "1234"},
                 {"FindAdapter@/ s:hci0", "RegisterAgent@/org/tamsel/hci0 o:$AGENT s:DisplayYesNo"},
                 true},
        Accepted{"OptionAfterPasskeyIsDevice",
                 {"1234", "-r"},
                 {"DefaultAdapter@/", "CreatePairedDevice@/org/tamsel/hci0 s:-r o:$AGENT s:DisplayYesNo"},
                 false},
        Accepted{"PairingWithOptions",
                 {"-c", "KeyboardOnly", "-p", "/pair", "1234", "00:11:22:33:44:55", "ignored"},
                 {"DefaultAdapter@/", "CreatePairedDevice@/org/tamsel/hci0 s:00:11:22:33:44:55 o:/pair s:KeyboardOnly"},
                 false}),
    [](const ::testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });
// clang-format on

// Every local user reads a program's arguments from /proc: the running agent's show no passkey,
// and it still answers with it.
TEST_F(AgentProgram, ProcessListShowsNoPasskey)
{
    if (target_command("agent").size() > 1)
        GTEST_SKIP() << "under an emulator /proc shows the emulator's own arguments";
    ASSERT_NO_FATAL_FAILURE(start_running({"-c", "KeyboardOnly", "918273"}));
    std::ifstream in("/proc/" + std::to_string(agent.pid()) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(cmdline, HasSubstr("KeyboardOnly"));
    EXPECT_THAT(cmdline, Not(HasSubstr("918273")));
    EXPECT_EQ(standin.call_agent("RequestPinCode", {std::string("o:") + kDevice}), "return s:918273");
}

} // namespace
} // namespace tavrin_test
