// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated kernel set up from the environment alone, in a program that never calls it.
#include "process.h"

#include <gtest/gtest.h>

namespace {

using tavrin_test::run;
using tavrin_test::target_command;

// Makes sure the settings and faults of the environment take effect at the program's first
// call, and that without them every call passes straight through.
TEST(SimkernelEnvironment, FaultsFromTheEnvironmentApply)
{
    struct Case {
        std::vector<std::string> env;
        int status;
        std::string out;
        std::string err; // a line the trace must show
    } cases[] = {
        {{}, 0, "opened\n", ""},
        {{"TAVRIN_SIMKERNEL_FAULTS=open:/dev/null:13"}, 0, "opened\n", ""}, // off without TAVRIN_SIMKERNEL
        {{"TAVRIN_SIMKERNEL=1", "TAVRIN_SIMKERNEL_FAULTS=open:/dev/null:13"}, 1, "errno 13\n", ""},
        {{"TAVRIN_SIMKERNEL=1", "TAVRIN_SIMKERNEL_FAULTS=open:/dev/zero:13"}, 0, "opened\n", ""},
        {{"TAVRIN_SIMKERNEL=1", "TAVRIN_SIMKERNEL_FAULTS=open:/dev/null:13:1:1"}, 0, "opened\n", ""}, // skipped
        {{"TAVRIN_SIMKERNEL=1", "TAVRIN_SIMKERNEL_FAULTS=close:-:5 open:*:13:0:1", "TAVRIN_SIMKERNEL_TRACE=fault"},
         1,
         "errno 13\n",
         "simkernel[fault]: injected: open(/dev/null) fails with errno 13"},
    };
    for (const Case& c : cases) {
        tavrin_test::ProcessOptions options;
        options.set_env = c.env;
        options.unset_env = {"TAVRIN_SIMKERNEL", "TAVRIN_SIMKERNEL_FAULTS", "TAVRIN_SIMKERNEL_TRACE"};
        std::vector<std::string> argv = target_command(ENV_PROBE);
        argv.push_back("/dev/null");
        tavrin_test::ProcessResult r = run(argv, options, 30000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_EQ(c.out, r.out);
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }
}

// The platform's region is the ashmem driver's with the simulated kernel on; without it, a memfd
// sealed at its size, which no holder can shrink or grow.
TEST(SimkernelEnvironment, PlatformRegionsWithAndWithoutTheDriver)
{
    struct Case {
        std::vector<std::string> env;
        std::string out;
    } cases[] = {
        {{"TAVRIN_SIMKERNEL=1"}, "device of 8192 bytes\n"},
        {{}, "file of 8192 bytes, seals 0x7\n"}, // F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW
    };
    for (const Case& c : cases) {
        tavrin_test::ProcessOptions options;
        options.set_env = c.env;
        options.unset_env = {"TAVRIN_SIMKERNEL", "TAVRIN_SIMKERNEL_FAULTS", "TAVRIN_SIMKERNEL_TRACE"};
        tavrin_test::ProcessResult r = run(target_command(REGION_PROBE), options, 30000);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(c.out, r.out);
    }
}

} // namespace
