// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The service manager process: registrations over the lives of the hosts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "binder_fixture.h"

namespace tavrin_test {
namespace {

using ServiceManager = BinderFixture;

// A name registered again by its own process takes the new service in its place; a host
// that goes takes its services along.
TEST_F(ServiceManager, NamesFollowTheirHosts)
{
    start_manager();
    Child& first = start_host(
        {{"echo", "a", "tavrin.test.IOld"}, {"echo", "b", "tavrin.test.IB"}, {"echo", "a", "tavrin.test.INew"}});
    Child& second = start_host({{"echo", "c", "tavrin.test.IC"}});
    EXPECT_EQ(run_tool({"list"}).out,
              "Found 3 services:\n0\ta: [tavrin.test.INew]\n1\tb: [tavrin.test.IB]\n2\tc: [tavrin.test.IC]\n");

    stop_host(second);
    EXPECT_EQ(run_tool({"list"}).out, "Found 2 services:\n0\ta: [tavrin.test.INew]\n1\tb: [tavrin.test.IB]\n");
    stop_host(first);
    EXPECT_EQ(run_tool({"check", "b"}).out, "Service b: not found\n");
}

// Another process cannot take a live process's name: the host that tries is refused.
TEST_F(ServiceManager, NameOfALiveProcessIsItsOwn)
{
    start_manager();
    start_host({{"echo", "a", "tavrin.test.IFirst"}});
    std::vector<std::string> argv = target_command(build_path("tests/service/test_service_host"));
    argv.insert(argv.end(), {"echo", "a", "tavrin.test.ISecond"});
    ProcessResult second = run(argv, env_);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "cannot register echo a (-1)\n");
    EXPECT_EQ(run_tool({"list"}).out, "Found 1 services:\n0\ta: [tavrin.test.IFirst]\n");
}

// Without TAVRIN_BINDER_PATH the socket lives in the user's runtime folder, which must be the
// user's own and closed to everyone else: whoever else could write there could pose as the
// manager. Both the manager and its clients refuse any other folder.
TEST_F(ServiceManager, DefaultRendezvousIsPrivate)
{
    const std::string runtime = dir_ + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    rendezvous_ = runtime + "/binder";
    env_.set_env = {"XDG_RUNTIME_DIR=" + runtime};
    env_.unset_env = {"TAVRIN_BINDER_PATH"};
    start_manager();
    EXPECT_EQ(run_tool({"list"}).out, "Found 0 services:\n");

    const std::string refused = "cannot listen on " + rendezvous_ + " (Operation not permitted)";
    struct Folder {
        const char* name;
        mode_t mode;
        uid_t owner;
    };
    std::vector<Folder> folders{{"open to others", 0755, getuid()}};
    // Only a privileged test can hand the folder to another user.
    if (geteuid() == 0)
        folders.push_back({"another user's", 0700, 65534});
    for (const Folder& f : folders) {
        ASSERT_EQ(chmod(runtime.c_str(), f.mode), 0);
        ASSERT_EQ(chown(runtime.c_str(), f.owner, static_cast<gid_t>(-1)), 0);
        ProcessResult tool = run_tool({"list"});
        EXPECT_EQ(tool.err, "service: Unable to get default service manager!\n") << f.name;
        EXPECT_EQ(tool.status, 20) << f.name;
        ProcessResult second = run(target_command(build_path("system/bin/servicemanager")), env_);
        EXPECT_EQ(second.status, 1) << f.name;
        EXPECT_NE(second.err.find(refused), std::string::npos) << f.name << ": " << second.err;
    }
    ASSERT_EQ(chown(runtime.c_str(), getuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
}

} // namespace
} // namespace tavrin_test
