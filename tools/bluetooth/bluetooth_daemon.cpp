// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Stand-in Bluetooth daemon, for the demo and the agent's tests: owns "org.tamsel" on the bus
// it is pointed at (DBUS_SYSTEM_BUS_ADDRESS), serves the manager and adapter calls the agent
// makes, records them, and drives the agent on request through its control interface.
//
// Usage: bluetooth-daemon [--pair DEVICE]
// With --pair, once an agent has registered, the daemon plays the pairing of the remote device
// at the object path DEVICE with it: a PIN request, a passkey request, an authorisation, a
// cancel and the release. It prints the dialogue as it goes, waits for the agent to leave the
// bus, tells whether the agent unregistered, and ends.
//
// Standard output: "owner <unique name>" once it owns the name, "queued <unique name>" while
// it waits in the name's queue behind another owner; with --pair, the dialogue.
//
// Control interface "org.tamsel.Test" at "/org/tamsel/test":
//   SetReply(s member, s reply)   answer `member` from now on as `reply` says ("return o:/x",
//                                 "error org.tamsel.Error.Failed Some text"), or not at all
//                                 ("hold")
//   Calls() -> s                  every manager and adapter call so far, one a line:
//                                 "Member@path t:arg ..."
//   Agent() -> s                  unique name of the agent that registered or asked to pair
//   SetAgent(s name, s path)      the agent to drive, when it registered with another daemon
//   CallAgent(s interface, s member, as args) -> s
//                                 calls the agent at its path and returns the reply's text
//   SendToAgent(s member)         calls the agent's `member` without waiting for the answer;
//                                 returns once the bus has passed the call on
//   ReleaseName()                 gives up "org.tamsel"
#include "message_text.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

using namespace bus_text;

namespace {

constexpr char kBusName[] = "org.tamsel";
constexpr char kControlInterface[] = "org.tamsel.Test";
constexpr int kAgentCallTimeout = 5000; /* ms */
constexpr char kHold[] = "hold";
// The service the remote device asks to use: an audio sink.
constexpr char kAudioSinkUuid[] = "0000110b-0000-1000-8000-00805f9b34fb";

struct Daemon {
    DBusConnection* connection = nullptr;
    std::vector<std::string> calls;
    std::map<std::string, std::string> replies;
    std::string agent_name;
    std::string agent_path;
    std::string pair_device;  // --pair: the remote device, an object path
    bool pairing_due = false; // an agent registered: play the pairing
    bool agent_left = false;
};

// What the daemon answers unless a test scripted otherwise.
std::string default_reply(DBusMessage* call)
{
    const std::string member = dbus_message_get_member(call);
    if (member == "DefaultAdapter")
        return "return o:/org/tamsel/hci0";
    if (member == "FindAdapter") {
        std::vector<std::string> args = text_args(call);
        if (args.size() == 1 && args[0] == "s:hci0")
            return "return o:/org/tamsel/hci0";
        return "error org.tamsel.Error.NoSuchAdapter No such adapter";
    }
    return "return";
}

// Sends and releases `message`; false when there is none.
bool send_message(Daemon& daemon, DBusMessage* message)
{
    if (!message)
        return false;
    dbus_connection_send(daemon.connection, message, nullptr);
    dbus_connection_flush(daemon.connection);
    dbus_message_unref(message);
    return true;
}

DBusHandlerResult serve_daemon_call(Daemon& daemon, DBusMessage* call)
{
    const std::string member = dbus_message_get_member(call);
    static const char* const kMembers[] = {"DefaultAdapter", "FindAdapter", "RegisterAgent", "UnregisterAgent",
                                           "CreatePairedDevice"};
    bool known = false;
    for (const char* m : kMembers)
        known |= member == m;
    if (!known)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

    std::vector<std::string> args = text_args(call);
    std::string record = member + "@" + dbus_message_get_path(call);
    for (const std::string& arg : args)
        record += " " + arg;
    daemon.calls.push_back(record);

    // The agent's own path is the first object path it sends.
    if (member == "RegisterAgent" || member == "CreatePairedDevice") {
        daemon.agent_name = dbus_message_get_sender(call);
        for (const std::string& arg : args)
            if (arg.compare(0, 2, "o:") == 0) {
                daemon.agent_path = arg.substr(2);
                break;
            }
    }
    if (member == "RegisterAgent" && !daemon.pair_device.empty())
        daemon.pairing_due = true;
    auto scripted = daemon.replies.find(member);
    std::string text = scripted != daemon.replies.end() ? scripted->second : default_reply(call);
    if (text == kHold)
        return DBUS_HANDLER_RESULT_HANDLED;
    return send_message(daemon, reply_from_text(call, text)) ? DBUS_HANDLER_RESULT_HANDLED
                                                             : DBUS_HANDLER_RESULT_NEED_MEMORY;
}

// Reads the (s interface, s member, as args) of CallAgent into a call to the agent.
DBusMessage* agent_call_from(Daemon& daemon, DBusMessage* control)
{
    DBusMessageIter iter, array;
    const char* interface;
    const char* member;
    if (!dbus_message_iter_init(control, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING)
        return nullptr;
    dbus_message_iter_get_basic(&iter, &interface);
    if (!dbus_message_iter_next(&iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING)
        return nullptr;
    dbus_message_iter_get_basic(&iter, &member);
    if (!dbus_message_iter_next(&iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
        return nullptr;
    std::vector<std::string> args;
    dbus_message_iter_recurse(&iter, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
        const char* arg;
        dbus_message_iter_get_basic(&array, &arg);
        args.push_back(arg);
        dbus_message_iter_next(&array);
    }
    if (daemon.agent_name.empty() || !dbus_validate_interface(interface, nullptr) ||
        !dbus_validate_member(member, nullptr))
        return nullptr;
    DBusMessage* call =
        dbus_message_new_method_call(daemon.agent_name.c_str(), daemon.agent_path.c_str(), interface, member);
    if (call && !append_text_args(call, args)) {
        dbus_message_unref(call);
        return nullptr;
    }
    return call;
}

std::string call_agent(Daemon& daemon, DBusMessage* call)
{
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(daemon.connection, call, kAgentCallTimeout, &error);
    dbus_message_unref(call);
    std::string text;
    if (reply) {
        text = describe_reply(reply);
        dbus_message_unref(reply);
    } else {
        text = describe_error(error);
        dbus_error_free(&error);
    }
    return text;
}

// The bus handles one connection's messages in order: once it answered this, it has passed on
// everything sent before.
void wait_for_bus(Daemon& daemon)
{
    DBusMessage* ping = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_PEER, "Ping");
    if (!ping)
        return;
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(daemon.connection, ping, kAgentCallTimeout, nullptr);
    dbus_message_unref(ping);
    if (reply)
        dbus_message_unref(reply);
}

bool unregistered(const Daemon& daemon)
{
    for (const std::string& call : daemon.calls)
        if (call.compare(0, strlen("UnregisterAgent@"), "UnregisterAgent@") == 0)
            return true;
    return false;
}

// The dialogue of one remote device's pairing, each request answered before the next.
void play_pairing(Daemon& daemon)
{
    const std::string device = "o:" + daemon.pair_device;
    const std::pair<const char*, std::vector<std::string>> requests[] = {
        {"RequestPinCode", {device}},
        {"RequestPasskey", {device}},
        {"Authorize", {device, std::string("s:") + kAudioSinkUuid}},
        {"Cancel", {}},
        {"Release", {}},
    };
    printf("pairing %s with the agent %s at %s\n", daemon.pair_device.c_str(), daemon.agent_name.c_str(),
           daemon.agent_path.c_str());
    // Told when the agent leaves, whatever it does with the release.
    const std::string rule =
        "type='signal',interface='" DBUS_INTERFACE_DBUS "',member='NameOwnerChanged',arg0='" + daemon.agent_name + "'";
    dbus_bus_add_match(daemon.connection, rule.c_str(), nullptr);
    for (const auto& [member, args] : requests) {
        std::string asked = member;
        for (const std::string& arg : args)
            asked += " " + arg;
        printf("daemon -> agent   %s\n", asked.c_str());
        DBusMessage* call = dbus_message_new_method_call(daemon.agent_name.c_str(), daemon.agent_path.c_str(),
                                                         "org.tamsel.Agent", member);
        if (call && !append_text_args(call, args)) {
            dbus_message_unref(call);
            call = nullptr;
        }
        printf("agent  -> daemon  %s\n", call ? call_agent(daemon, call).c_str() : "(no call: out of memory)");
    }
}

std::string joined_calls(const Daemon& daemon)
{
    std::string out;
    for (const std::string& call : daemon.calls)
        out += call + "\n";
    return out;
}

DBusMessage* return_string(DBusMessage* control, const std::string& value)
{
    DBusMessage* reply = dbus_message_new_method_return(control);
    const char* text = value.c_str();
    if (reply)
        dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    return reply;
}

DBusHandlerResult serve_control(Daemon& daemon, DBusMessage* control)
{
    const std::string member = dbus_message_get_member(control);
    DBusMessage* reply = nullptr;
    if (member == "SetReply") {
        const char* name;
        const char* text;
        if (dbus_message_get_args(control, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &text,
                                  DBUS_TYPE_INVALID)) {
            daemon.replies[name] = text;
            reply = dbus_message_new_method_return(control);
        }
    } else if (member == "Calls") {
        reply = return_string(control, joined_calls(daemon));
    } else if (member == "Agent") {
        reply = return_string(control, daemon.agent_name);
    } else if (member == "SetAgent") {
        const char* name;
        const char* path;
        if (dbus_message_get_args(control, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &path,
                                  DBUS_TYPE_INVALID) &&
            dbus_validate_path(path, nullptr)) {
            daemon.agent_name = name;
            daemon.agent_path = path;
            reply = dbus_message_new_method_return(control);
        }
    } else if (member == "CallAgent") {
        if (DBusMessage* call = agent_call_from(daemon, control))
            reply = return_string(control, call_agent(daemon, call));
    } else if (member == "SendToAgent") {
        const char* name;
        if (dbus_message_get_args(control, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) &&
            dbus_validate_member(name, nullptr) && !daemon.agent_name.empty()) {
            DBusMessage* call = dbus_message_new_method_call(daemon.agent_name.c_str(), daemon.agent_path.c_str(),
                                                             "org.tamsel.Agent", name);
            if (call && send_message(daemon, call)) {
                wait_for_bus(daemon);
                reply = dbus_message_new_method_return(control);
            }
        }
    } else if (member == "ReleaseName") {
        dbus_bus_release_name(daemon.connection, kBusName, nullptr);
        reply = dbus_message_new_method_return(control);
    } else {
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (!reply)
        reply = dbus_message_new_error(control, DBUS_ERROR_INVALID_ARGS, "Malformed control call");
    send_message(daemon, reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

DBusHandlerResult filter(DBusConnection* connection, DBusMessage* message, void* data)
{
    Daemon& daemon = *static_cast<Daemon*>(data);
    if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
        const char* name;
        const char* old_owner;
        const char* new_owner;
        if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
                                  DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
            !daemon.pair_device.empty() && daemon.agent_name == name && !*new_owner) {
            printf("the agent left the bus %s\n",
                   unregistered(daemon) ? "after UnregisterAgent" : "without UnregisterAgent");
            daemon.agent_left = true;
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameAcquired")) {
        const char* name;
        if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) &&
            strcmp(name, kBusName) == 0)
            printf("owner %s\n", dbus_bus_get_unique_name(connection));
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* interface = dbus_message_get_interface(message);
    if (!interface)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (strcmp(interface, "org.tamsel.Manager") == 0 || strcmp(interface, "org.tamsel.Adapter") == 0)
        return serve_daemon_call(daemon, message);
    if (strcmp(interface, kControlInterface) == 0)
        return serve_control(daemon, message);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Daemon daemon;
    if (argc == 3 && strcmp(argv[1], "--pair") == 0 && dbus_validate_path(argv[2], nullptr)) {
        daemon.pair_device = argv[2];
    } else if (argc != 1) {
        fprintf(stderr, "usage: bluetooth-daemon [--pair DEVICE]\n");
        return 2;
    }
    DBusError error;
    dbus_error_init(&error);
    daemon.connection = dbus_bus_get(DBUS_BUS_SYSTEM, &error);
    if (!daemon.connection) {
        fprintf(stderr, "bluetooth-daemon: no bus: %s\n", error.message);
        return 1;
    }
    dbus_connection_add_filter(daemon.connection, filter, &daemon, nullptr);
    int result = dbus_bus_request_name(daemon.connection, kBusName, 0, &error);
    if (result < 0) {
        fprintf(stderr, "bluetooth-daemon: can't request %s: %s\n", kBusName, error.message);
        return 1;
    }
    // The owner line comes with the bus's NameAcquired signal.
    if (result == DBUS_REQUEST_NAME_REPLY_IN_QUEUE)
        printf("queued %s\n", dbus_bus_get_unique_name(daemon.connection));
    // With --pair the daemon's part ends once the agent has gone.
    while (!daemon.agent_left && dbus_connection_read_write_dispatch(daemon.connection, -1)) {
        if (daemon.pairing_due) {
            daemon.pairing_due = false;
            play_pairing(daemon);
        }
    }
    return 0;
}
