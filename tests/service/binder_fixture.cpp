// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The per-test service manager, hosts and tool runs.
#include "binder_fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace tavrin_test {

// Under qemu a start-up takes a while; these bound every wait.
constexpr int kStartTimeout = 15000; /* ms */

const char* const kUsage =
    "Usage: service [-h|-?]\n"
    "       service list\n"
    "       service check SERVICE\n"
    "       service call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

namespace {

// The emulator is named without a folder and the child is started with execve, which does
// not search PATH: look it up here.
std::vector<std::string> command_for(const std::string& relative)
{
    return target_command(build_path(relative));
}

} // namespace

void BinderFixture::SetUp()
{
    char pattern[] = "/tmp/tavrin-binder-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    rendezvous_ = dir_ + "/binder";
    env_.set_env = {"TAVRIN_BINDER_PATH=" + rendezvous_};
}

void BinderFixture::TearDown()
{
    hosts_.clear();
    if (manager_) {
        manager_->send_signal(SIGTERM);
        ProcessResult r = manager_->wait(kStartTimeout);
        EXPECT_EQ(r.status, 0) << r.err;
        // The manager removes its socket when it stops.
        EXPECT_FALSE(std::filesystem::exists(rendezvous_));
    }
    std::filesystem::remove_all(dir_);
}

void BinderFixture::start_manager()
{
    manager_ = std::make_unique<Child>();
    // Under the address sanitizer freed memory would wait in quarantine: have it handed back
    // at once, so that the manager's memory can be measured. Other builds ignore the setting.
    ProcessOptions options = env_;
    const char* asan = getenv("ASAN_OPTIONS");
    options.set_env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                              "quarantine_size_mb=0:allocator_release_to_os_interval_ms=0");
    ASSERT_TRUE(manager_->start(command_for("system/bin/servicemanager"), options));
    ASSERT_TRUE(manager_->wait_for_output("listening on " + rendezvous_, kStartTimeout, true)) << manager_->err();
}

pid_t BinderFixture::manager_pid() const
{
    return manager_ ? manager_->pid() : -1;
}

const std::string& BinderFixture::manager_log()
{
    // Collects what is there without waiting for anything.
    manager_->wait_for_output(std::string(1, '\0'), 20, true);
    return manager_->err();
}

Child& BinderFixture::start_host(const std::vector<HostedService>& services)
{
    std::vector<std::string> argv = command_for("tests/service/test_service_host");
    for (const HostedService& s : services)
        argv.insert(argv.end(), {s.kind, s.name, s.descriptor});
    hosts_.push_back(std::make_unique<Child>());
    Child& host = *hosts_.back();
    EXPECT_TRUE(host.start(argv, env_));
    EXPECT_TRUE(host.wait_for_output("ready\n", kStartTimeout)) << host.err();
    return host;
}

void BinderFixture::stop_host(Child& host)
{
    host.send_signal(SIGKILL);
    host.wait(kStartTimeout);
}

ProcessResult BinderFixture::run_tool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = command_for("system/bin/service");
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env_);
}

} // namespace tavrin_test
