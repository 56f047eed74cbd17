// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Round trip of a "RequestPinCode" call through the real agent program, against a bare libdbus
// service in a child process that answers the same call with the same PIN, both on one
// private bus and called by the connection that owns the daemon's name (the only caller the
// agent answers). The agent's request lines go to /dev/null.
#include "agent_harness.h"
#include "monotonic_clock.h"

#include <benchmark/benchmark.h>
#include <dbus/dbus.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Measures the agent's share of a PIN request by timing the same call against two peers over one
// connection. main brings up the bus, the echo child, the connection that owns "org.tamsel" and
// last the agent, whose start-up calls that connection has to answer. Both benchmarks then run one
// shared loop and differ only in the Peer they address, which main fills in beforehand. Nothing
// answers calls to the daemon in the background: serve_daemon_until must be running whenever the
// agent waits for a reply, at registration and again at shutdown.
extern char** environ;

namespace {

constexpr char kAdapterPath[] = "/org/tamsel/hci0";
constexpr char kDevice[] = "/org/tamsel/hci0/dev_00_11_22_33_44_55";
constexpr char kPasskey[] = "123456";
constexpr int kTimeout = 20000; /* ms */

struct Peer {
    std::string name; // unique name on the bus
    std::string path; // object served
};

DBusConnection* connect(const std::string& address)
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    // Registering says Hello to the bus, which assigns the unique name. On failure the connection
    // is closed before the unref, as libdbus requires of the owner of a private connection.
    if (connection && !dbus_bus_register(connection, &error)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        connection = nullptr;
    }
    dbus_error_free(&error);
    return connection;
}

// What the daemon answers while the agent starts and stops: the default adapter, and an
// empty return to everything else. True once `member` has been answered.
bool serve_daemon_until(DBusConnection* daemon, const char* member, std::string* caller = nullptr)
{
    using tavrin_test::now_ms;
    // The deadline is looked at only between reads, so the wait can overrun its 20 seconds by
    // about one 100 ms read.
    for (long long deadline = now_ms() + kTimeout; now_ms() < deadline;) {
        dbus_connection_read_write(daemon, 100);
        // One read can bring in several messages, so the queue is drained before reading again.
        // Signals and stray replies are dropped unanswered.
        while (DBusMessage* call = dbus_connection_pop_message(daemon)) {
            bool done = false;
            if (dbus_message_get_type(call) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                DBusMessage* reply = dbus_message_new_method_return(call);
                if (dbus_message_is_method_call(call, "org.tamsel.Manager", "DefaultAdapter")) {
                    const char* path = kAdapterPath;
                    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
                }
                dbus_connection_send(daemon, reply, nullptr);
                // Sending only queues the reply. It has to be written out here, because after the
                // last call main goes on to block in waitpid and nothing would push it out.
                dbus_connection_flush(daemon);
                dbus_message_unref(reply);
                done = strcmp(dbus_message_get_member(call), member) == 0;
                // The sender string belongs to the call, so it is copied before the unref below.
                if (done && caller)
                    *caller = dbus_message_get_sender(call);
            }
            dbus_message_unref(call);
            if (done)
                return true;
        }
    }
    return false;
}

// The agent program, with its request lines thrown away.
pid_t start_agent(const tavrin_test::TestBus& bus, const std::string& path)
{
    std::vector<std::string> args = tavrin_test::target_command(tavrin_test::build_path("system/bin/agent"));
    args.insert(args.end(), {"-p", path, kPasskey});
    // These pointers lead into the strings of args, which must not be changed or destroyed until
    // the spawn is done.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // An inherited bus address is left out so that it cannot clash with the harness's entry. The
    // 24 characters compared include the equals sign, so a variable whose name merely starts the
    // same way is kept.
    std::vector<std::string> env_text = {bus.environment()};
    for (char** e = environ; *e; e++)
        if (strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0)
            env_text.push_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text)
        env.push_back(&e[0]);
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number and may leave pid unspecified on failure, hence the
    // reset to -1 that main tests for.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Installed as a filter, it sees messages before any object path is looked up, so it answers on
// whatever path the call names. Other messages are left to libdbus.
DBusHandlerResult echo_pin_code(DBusConnection* connection, DBusMessage* call, void*)
{
    if (!dbus_message_is_method_call(call, "org.tamsel.Agent", "RequestPinCode"))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* device;
    if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_INVALID))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    DBusMessage* reply = dbus_message_new_method_return(call);
    const char* pin = kPasskey;
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &pin, DBUS_TYPE_INVALID);
    dbus_connection_send(connection, reply, nullptr);
    dbus_connection_flush(connection);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

// The bare service: a forked child with a connection of its own, which writes its unique name
// to `report` and answers until it is killed.
pid_t start_echo(const std::string& address, Peer* echo)
{
    int report[2];
    if (pipe(report) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        DBusConnection* connection = connect(address);
        if (!connection)
            _exit(1);
        // The filter is in place before the name is reported, so the parent cannot call a service
        // that is not ready.
        dbus_connection_add_filter(connection, echo_pin_code, nullptr, nullptr);
        std::string name = dbus_bus_get_unique_name(connection) + std::string("\n");
        if (write(report[1], name.data(), name.size()) != static_cast<ssize_t>(name.size()))
            _exit(1);
        close(report[1]);
        while (dbus_connection_read_write_dispatch(connection, -1)) {
        }
        _exit(0);
    }
    // With the parent's write end closed, a child that exits early gives the read below an end of
    // file instead of blocking it for good.
    close(report[1]);
    char buf[64] = {};
    ssize_t n = pid > 0 ? read(report[0], buf, sizeof(buf) - 1) : -1;
    close(report[0]);
    // The last byte is the newline: ":1.5" arrives as 5 bytes and 4 are kept. A failed read, an
    // end of file or a lone newline all count as failure.
    if (n <= 1)
        return -1;
    echo->name.assign(buf, static_cast<size_t>(n - 1));
    echo->path = "/echo";
    return pid;
}

bool ping(DBusConnection* connection, const std::string& name)
{
    DBusMessage* call = dbus_message_new_method_call(name.c_str(), "/", DBUS_INTERFACE_PEER, "Ping");
    // An error reply comes back as null, just like a timeout, so a non-null result means the peer
    // really answered.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, kTimeout, nullptr);
    dbus_message_unref(call);
    if (reply)
        dbus_message_unref(reply);
    return reply != nullptr;
}

DBusConnection* daemon_connection = nullptr;
Peer agent_peer;
Peer echo_peer;

// Whether `reply` is a method return of exactly the PIN.
bool returns_the_pin(DBusMessage* reply)
{
    // The string read here points into the reply, so the comparison must be finished before the
    // caller drops its reference.
    const char* pin = nullptr;
    return reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
           dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &pin, DBUS_TYPE_INVALID) &&
           strcmp(pin, kPasskey) == 0;
}

void request_pin_code(benchmark::State& state, const Peer& peer)
{
    const char* device = kDevice;
    // Building the call and checking the reply are timed too, but equally for both peers, so they
    // cancel out when the two figures are compared.
    for (auto _ : state) {
        DBusMessage* call =
            dbus_message_new_method_call(peer.name.c_str(), peer.path.c_str(), "org.tamsel.Agent", "RequestPinCode");
        dbus_message_append_args(call, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_INVALID);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(daemon_connection, call, kTimeout, nullptr);
        dbus_message_unref(call);
        bool answered = returns_the_pin(reply);
        if (reply)
            dbus_message_unref(reply);
        if (!answered) {
            state.SkipWithError("the PIN did not come back");
            break;
        }
    }
}

void BM_AgentRequestPinCode(benchmark::State& state)
{
    request_pin_code(state, agent_peer);
}
// Wall-clock time is used because this process sleeps while the peer works, and its own CPU time
// would miss that.
BENCHMARK(BM_AgentRequestPinCode)->UseRealTime();

void BM_EchoRequestPinCode(benchmark::State& state)
{
    request_pin_code(state, echo_peer);
}
BENCHMARK(BM_EchoRequestPinCode)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    tavrin_test::TestBus bus;
    std::string problem;
    if (!bus.start(&problem)) {
        fprintf(stderr, "agent_bench: %s\n", problem.c_str());
        return 1;
    }
    // Forked before the daemon's connection is opened, so the child does not inherit that socket.
    pid_t echo = start_echo(bus.address(), &echo_peer);
    daemon_connection = connect(bus.address());
    DBusError error;
    dbus_error_init(&error);
    if (echo < 0 || !daemon_connection ||
        dbus_bus_request_name(daemon_connection, "org.tamsel", 0, &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        fprintf(stderr, "agent_bench: cannot set up the bus\n");
        return 1;
    }
    agent_peer.path = "/org/tamsel/agent_bench";
    pid_t agent = start_agent(bus, agent_peer.path);
    // The agent's unique name is learned from the sender of its RegisterAgent call. The ping then
    // confirms that it is handling incoming messages before any timing starts.
    if (agent < 0 || !serve_daemon_until(daemon_connection, "RegisterAgent", &agent_peer.name) ||
        !ping(daemon_connection, agent_peer.name)) {
        fprintf(stderr, "agent_bench: the agent did not register\n");
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();

    kill(agent, SIGTERM);
    // The agent's farewell call needs an answer, so it is served before waiting for the process to
    // end.
    serve_daemon_until(daemon_connection, "UnregisterAgent");
    waitpid(agent, nullptr, 0);
    kill(echo, SIGTERM);
    waitpid(echo, nullptr, 0);
    dbus_connection_close(daemon_connection);
    dbus_connection_unref(daemon_connection);
    benchmark::Shutdown();
    return 0;
}
