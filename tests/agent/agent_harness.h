// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The agent's test bench: a private system bus, a connection of the test's own on it, and the
// stand-in Bluetooth daemon.
#pragma once

#include "process.h"

#include <dbus/dbus.h>
#include <signal.h>

#include <string>
#include <vector>

namespace tavrin_test {

inline constexpr int kStartTimeout = 20000; /* ms; qemu-user is slow to start a program */
inline constexpr int kCallTimeout = 10000;  /* ms */

// A dbus-daemon of the system-bus type on a socket in a temporary folder. Its output goes to
// a file there, so that it never waits on a full pipe.
class TestBus {
public:
    enum class Policy {
        Permissive, // anyone may own any name, listen in and send replies nobody asked for
        System,     // the usual system policy: only the daemon's user owns its name
    };

    TestBus() = default;
    ~TestBus();
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    // False (with the reason in `problem`) when the daemon does not come up.
    bool start(std::string* problem, Policy policy = Policy::Permissive);
    // Ends the daemon with `sig`: every connection on it is lost.
    void stop(int sig = SIGTERM);
    const std::string& address() const { return address_; }
    // The environment entry that points programs at this bus.
    std::string environment() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }

private:
    std::string config_file(Policy policy);
    std::string output() const;
    std::string dir_;
    std::string address_;
    Child daemon_;
};

// A connection of the test process itself: the "other connection" of the safety checks and
// the channel to the stand-in's control interface.
class BusClient {
public:
    BusClient() = default;
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    bool connect(const std::string& address);
    std::string unique_name() const;
    // Calls and waits; the reply in text form ("return ..." or "error <name>: <message>").
    std::string call(const std::string& destination, const std::string& path, const std::string& interface,
                     const std::string& member, const std::vector<std::string>& args = {});
    // Calls with one array of strings as the last argument.
    std::string call_with_list(const std::string& destination, const std::string& path, const std::string& interface,
                               const std::string& member, const std::vector<std::string>& args,
                               const std::vector<std::string>& list);
    // Sends a signal addressed to `destination`.
    bool send_signal(const std::string& destination, const std::string& path, const std::string& interface,
                     const std::string& member, const std::vector<std::string>& args);
    // Sends `destination` a method return with `args` (in text form) for the call with
    // `serial`, one it never made to this connection; an error of that name instead when
    // `error` is given.
    bool send_reply_to(const std::string& destination, dbus_uint32_t serial, const std::vector<std::string>& args = {},
                       const char* error = nullptr);
    // The match rules the bus holds for the connection `name`.
    std::vector<std::string> match_rules(const std::string& name);

private:
    std::string wait_for_reply(DBusMessage* call);
    DBusConnection* connection_ = nullptr;
};

// The stand-in Bluetooth daemon as a child process, and its control interface.
class Standin {
public:
    // Starts it and waits until it owns "org.tamsel" (or, with `queued`, waits behind the owner).
    bool start(const TestBus& bus, BusClient* control, bool queued = false);
    Child& process() { return child_; }
    const std::string& unique_name() const { return unique_name_; }

    void set_reply(const std::string& member, const std::string& reply);
    std::vector<std::string> calls();
    // Polls the call record until a call beginning with `prefix` is in it.
    bool wait_for_call(const std::string& prefix, int timeout_ms = kStartTimeout);
    std::string agent_name();
    // Points the stand-in at an agent that registered with another daemon.
    void set_agent(const std::string& name, const std::string& path);
    // Calls the agent at its path and returns the text of its reply.
    std::string call_agent(const std::string& member, const std::vector<std::string>& args = {},
                           const std::string& interface = "org.tamsel.Agent");
    // Calls the agent without waiting; returns once the bus has passed the call on.
    void send_to_agent(const std::string& member);
    void release_name();

private:
    std::string control(const std::string& member, const std::vector<std::string>& args = {});
    Child child_;
    BusClient* control_ = nullptr;
    std::string unique_name_;
};

// The text that a call record line or reply holds after "return s:".
std::string returned_string(const std::string& reply);

} // namespace tavrin_test
