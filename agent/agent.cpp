// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Pairing agent: command line, adapter lookup, registration or pairing request, main loop.
#include "agent.h"

#include <getopt.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr char kVersion[] = "4.47";
constexpr char kDefaultCapability[] = "DisplayYesNo";
constexpr size_t kAgentPathSize = 128; /* bytes */
constexpr size_t kMatchRuleSize = 128; /* bytes */
constexpr int kDispatchTimeout = 500;  /* ms */
constexpr int kReplyTimeout = 25000;   /* ms; the library's default */
constexpr char kUnregisterFailed[] = "Can't unregister agent\n";

// Set while the shutdown waits for the daemon's answer to "UnregisterAgent".
volatile sig_atomic_t unregistering = 0;

const DBusObjectPathVTable agent_object_vtable = {
    nullptr, handle_agent_method, nullptr, nullptr, nullptr, nullptr,
};

// "capabilites" keeps the spelling that existing scripts use.
const struct option kLongOptions[] = {
    {"adapter", required_argument, nullptr, 'a'},
    {"path", required_argument, nullptr, 'p'},
    {"capabilites", required_argument, nullptr, 'c'},
    {"reject", no_argument, nullptr, 'r'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

void print_usage()
{
    printf("Bluetooth agent ver %s\n\n", kVersion);
    printf(
        "Usage:\n"
        "\tagent [--adapter adapter-path] [--path agent-path] <passkey> [<device>]\n"
        "\n");
}

// Writes the error's text, if there is one, and frees it.
void print_error_detail(DBusError* error)
{
    if (!dbus_error_is_set(error))
        return;
    fprintf(stderr, "%s\n", error->message);
    dbus_error_free(error);
}

DBusMessage* new_daemon_call(const char* path, const char* interface, const char* member)
{
    DBusMessage* call = dbus_message_new_method_call(kDaemonBusName, path, interface, member);
    if (!call)
        fprintf(stderr, "Can't allocate new method call\n");
    return call;
}

long long now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Sends the call (released here) and waits for its answer from `sender` alone, or for the bus's
// error answer when `sender` left without replying; null on no reply, an error reply or a lost
// connection, with the reason left in `error`. The library's own wait takes any reply that
// carries the call's serial, whoever sent it, and serials are easy to guess: a reply from
// anyone else is dropped here and the wait goes on. The library
// looks past a queued message only by dispatching it, so whatever else comes meanwhile is
// dispatched as it comes.
DBusMessage* call_and_wait(DBusConnection* connection, DBusMessage* call, const char* sender, DBusError* error)
{
    dbus_uint32_t serial = 0;
    dbus_bool_t queued = dbus_connection_send(connection, call, &serial);
    dbus_message_unref(call);
    if (!queued) {
        dbus_set_error(error, DBUS_ERROR_NO_MEMORY, "Not enough memory to send the call");
        return nullptr;
    }
    const long long deadline = now_ms() + kReplyTimeout;
    for (;;) {
        DBusMessage* message = dbus_connection_borrow_message(connection);
        if (!message) {
            long long left = deadline - now_ms();
            if (left <= 0) {
                dbus_set_error(error, DBUS_ERROR_NO_REPLY, "No reply within %d ms", kReplyTimeout);
                return nullptr;
            }
            if (!dbus_connection_read_write(connection, static_cast<int>(left))) {
                dbus_set_error(error, DBUS_ERROR_DISCONNECTED, "Disconnected before the reply came");
                return nullptr;
            }
            continue;
        }
        if (dbus_message_get_reply_serial(message) != serial) {
            dbus_connection_return_message(connection, message);
            dbus_connection_dispatch(connection);
            continue;
        }
        dbus_connection_steal_borrowed_message(connection, message);
        // The bus answers with an error for a callee that left without replying; only the bus
        // can send as itself.
        const bool from_bus_for_callee = dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_ERROR &&
                                         dbus_message_has_sender(message, DBUS_SERVICE_DBUS);
        if (!dbus_message_has_sender(message, sender) && !from_bus_for_callee) {
            dbus_message_unref(message);
            continue;
        }
        if (dbus_set_error_from_message(error, message)) {
            dbus_message_unref(message);
            return nullptr;
        }
        return message;
    }
}

// The unique name that owns the daemon's bus name, as an owned copy, asked of the bus itself.
char* fetch_daemon_owner(DBusConnection* connection, DBusError* error)
{
    DBusMessage* call =
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
    if (!call) {
        fprintf(stderr, "Can't allocate new method call\n");
        return nullptr;
    }
    const char* name = kDaemonBusName;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage* reply = call_and_wait(connection, call, DBUS_SERVICE_DBUS, error);
    if (!reply)
        return nullptr;
    const char* owner;
    char* copy = nullptr;
    if (dbus_message_get_args(reply, error, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID))
        copy = strdup(owner);
    dbus_message_unref(reply);
    return copy;
}

// Sends a call to the daemon (released here) and waits for the answer of the connection that
// owns its name, as the bus tells it: asked of the bus while none is known, and followed
// through the owner changes the bus announces.
DBusMessage* call_daemon(DBusConnection* connection, DBusMessage* call, DBusError* error)
{
    // A copy: an owner change dispatched during the wait replaces the recorded name.
    const char* known = agent_daemon_owner();
    char* owner = known ? strdup(known) : fetch_daemon_owner(connection, error);
    if (!owner) {
        dbus_message_unref(call);
        return nullptr;
    }
    if (!known)
        agent_set_daemon_owner(owner);
    DBusMessage* reply = call_and_wait(connection, call, owner, error);
    free(owner);
    return reply;
}

// The adapter path a lookup replied with, as an owned copy; null when the reply holds none.
char* adapter_path_from_reply(DBusConnection* connection, DBusMessage* reply, DBusError* error)
{
    const char* path;
    char* copy = nullptr;
    if (dbus_message_get_args(reply, error, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
        copy = strdup(path);
    } else {
        fprintf(stderr, "Can't get reply arguments\n");
        print_error_detail(error);
    }
    dbus_message_unref(reply);
    if (copy)
        dbus_connection_flush(connection);
    return copy;
}

char* fetch_default_adapter_path(DBusConnection* connection)
{
    DBusMessage* call = new_daemon_call("/", kManagerInterface, "DefaultAdapter");
    if (!call)
        return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = call_daemon(connection, call, &error);
    if (!reply) {
        fprintf(stderr, "Can't get default adapter\n");
        print_error_detail(&error);
        return nullptr;
    }
    return adapter_path_from_reply(connection, reply, &error);
}

char* find_adapter_path(DBusConnection* connection, const char* adapter)
{
    if (!adapter)
        return fetch_default_adapter_path(connection);
    DBusMessage* call = new_daemon_call("/", kManagerInterface, "FindAdapter");
    if (!call)
        return nullptr;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &adapter, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = call_daemon(connection, call, &error);
    if (!reply) {
        fprintf(stderr, "Can't find adapter %s\n", adapter);
        print_error_detail(&error);
        return nullptr;
    }
    return adapter_path_from_reply(connection, reply, &error);
}

int register_with_adapter(DBusConnection* connection, const char* adapter_path, const char* agent_path,
                          const char* capability)
{
    if (!dbus_connection_register_object_path(connection, agent_path, &agent_object_vtable, nullptr)) {
        fprintf(stderr, "Can't register object path for agent\n");
        return -1;
    }
    DBusMessage* call = new_daemon_call(adapter_path, kAdapterInterface, "RegisterAgent");
    if (!call)
        return -1;
    dbus_message_append_args(call, DBUS_TYPE_OBJECT_PATH, &agent_path, DBUS_TYPE_STRING, &capability,
                             DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = call_daemon(connection, call, &error);
    if (!reply) {
        fprintf(stderr, "Can't register agent\n");
        print_error_detail(&error);
        return -1;
    }
    dbus_message_unref(reply);
    dbus_connection_flush(connection);
    return 0;
}

int send_create_paired_device(DBusConnection* connection, const char* adapter_path, const char* agent_path,
                              const char* capability, const char* device)
{
    DBusMessage* call = new_daemon_call(adapter_path, kAdapterInterface, "CreatePairedDevice");
    if (!call)
        return -1;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &device, DBUS_TYPE_OBJECT_PATH, &agent_path, DBUS_TYPE_STRING,
                             &capability, DBUS_TYPE_INVALID);
    dbus_bool_t queued = dbus_connection_send(connection, call, nullptr);
    dbus_message_unref(call);
    if (!queued) {
        fprintf(stderr, "Not enough memory for message send\n");
        return -1;
    }
    dbus_connection_flush(connection);
    return 0;
}

int unregister_from_adapter(DBusConnection* connection, const char* adapter_path, const char* agent_path)
{
    DBusMessage* call = new_daemon_call(adapter_path, kAdapterInterface, "UnregisterAgent");
    if (!call)
        return -1;
    dbus_message_append_args(call, DBUS_TYPE_OBJECT_PATH, &agent_path, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = call_daemon(connection, call, &error);
    if (!reply) {
        fprintf(stderr, "%s", kUnregisterFailed);
        print_error_detail(&error);
        return -1;
    }
    dbus_message_unref(reply);
    dbus_connection_flush(connection);
    dbus_connection_unregister_object_path(connection, agent_path);
    return 0;
}

// A stop signal while the shutdown waits for the daemon (at most kReplyTimeout when the daemon
// does not answer) gives up the unregistration and ends the agent.
void handle_terminate_signal(int)
{
    if (unregistering) {
        if (write(STDERR_FILENO, kUnregisterFailed, sizeof(kUnregisterFailed) - 1) < 0) {
            // Nothing is left to tell.
        }
        _exit(0);
    }
    terminate_requested = 1;
}

// libdbus aborts the process on text that is not UTF-8; such an argument is refused up front.
bool valid_utf8_argument(const char* what, const char* text)
{
    if (!text || dbus_validate_utf8(text, nullptr))
        return true;
    fprintf(stderr, "Invalid %s: not valid UTF-8\n", what);
    return false;
}

// Installs the stop handlers with the two signals blocked; `wait_mask` receives the mask under
// which they are let through, for the main loop's wait.
void install_terminate_handlers(sigset_t* wait_mask)
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, wait_mask);
    sigdelset(wait_mask, SIGTERM);
    sigdelset(wait_mask, SIGINT);

    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handle_terminate_signal;
    action.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Dispatches until a stop signal, the daemon's release or departure, or the end of the
// connection. libdbus restarts an interrupted wait of its own in full, so that signals coming
// faster than its timeout would hold the loop for ever: the stop signals are blocked except in
// this loop's own wait, which they cut short.
void run_main_loop(DBusConnection* connection, const sigset_t* wait_mask)
{
    while (!terminate_requested && !agent_released) {
        int fd;
        int timeout = kDispatchTimeout;
        if (dbus_connection_get_unix_fd(connection, &fd)) {
            bool queued = dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_DATA_REMAINS;
            short events = POLLIN | (dbus_connection_has_messages_to_send(connection) ? POLLOUT : 0);
            pollfd ready{fd, events, 0};
            timespec wait{0, queued ? 0 : kDispatchTimeout * 1000000L};
            if (ppoll(&ready, 1, &wait, wait_mask) < 0)
                continue; // a signal: the flags are tested again
            timeout = 0;
        }
        if (!dbus_connection_read_write_dispatch(connection, timeout))
            break;
    }
}

// The shutdown's unregistration, with the stop signals let through: one that comes (or came
// since the loop ended) while the agent waits for the daemon's answer ends the agent.
void unregister_on_shutdown(DBusConnection* connection, const char* adapter_path, const char* agent_path,
                            const sigset_t* wait_mask)
{
    sigset_t blocked;
    unregistering = 1;
    sigprocmask(SIG_SETMASK, wait_mask, &blocked);
    unregister_from_adapter(connection, adapter_path, agent_path);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    unregistering = 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Request lines are read by other programs through pipes, as they happen.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    char default_path[kAgentPathSize];
    snprintf(default_path, sizeof(default_path), "/org/tamsel/agent_%d", static_cast<int>(getpid()));
    const char* capability = kDefaultCapability;
    const char* adapter = nullptr;
    char* agent_path = nullptr;

    int opt;
    while ((opt = getopt_long(argc, argv, "+a:p:c:rh", kLongOptions, nullptr)) != -1) {
        switch (opt) {
        case 'a':
            adapter = optarg;
            break;
        case 'c':
            capability = optarg;
            break;
        case 'p':
            // libdbus aborts the process on a malformed object path.
            if (optarg[0] != '/' || !dbus_validate_path(optarg, nullptr)) {
                fprintf(stderr, "Invalid path\n");
                exit(1);
            }
            free(agent_path);
            agent_path = strdup(optarg);
            break;
        case 'r':
            reject_mode = 1;
            break;
        case 'h':
            print_usage();
            exit(0);
        default:
            exit(1);
        }
    }

    int positional = argc - optind;
    if (positional < 1) {
        print_usage();
        exit(1);
    }
    // Every local user can read a program's arguments: the passkey is kept in the agent's own
    // memory only, and its argument blanked in place.
    passkey = strdup(argv[optind]);
    memset(argv[optind], 0, strlen(argv[optind]));
    char* device = positional >= 2 ? strdup(argv[optind + 1]) : nullptr;
    if (!agent_path)
        agent_path = strdup(default_path);

    if (!valid_utf8_argument("passkey", passkey) || !valid_utf8_argument("capability", capability) ||
        !valid_utf8_argument("adapter", adapter) || !valid_utf8_argument("device", device))
        exit(1);

    DBusConnection* connection = dbus_bus_get(DBUS_BUS_SYSTEM, nullptr);
    if (!connection) {
        fprintf(stderr, "Can't get on system bus");
        exit(1);
    }
    // A lost bus ends the main loop and the shutdown runs, instead of the library ending the
    // process from inside the dispatch.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);

    if (!dbus_connection_add_filter(connection, handle_name_owner_changed, nullptr, nullptr))
        fprintf(stderr, "Can't add signal filter");

    // Only the bus itself may announce owner changes; naming it keeps other senders' signals out.
    // Added before the daemon's owner is learnt (at the first call to it), so that no change of
    // owner goes unseen.
    char match_rule[kMatchRuleSize];
    snprintf(match_rule, sizeof(match_rule), "sender=%s,interface=%s,member=NameOwnerChanged,arg0=%s",
             DBUS_SERVICE_DBUS, DBUS_INTERFACE_DBUS, kDaemonBusName);
    dbus_bus_add_match(connection, match_rule, nullptr);

    char* adapter_path = find_adapter_path(connection, adapter);
    if (!adapter_path)
        exit(1);

    int ret = device ? send_create_paired_device(connection, adapter_path, agent_path, capability, device)
                     : register_with_adapter(connection, adapter_path, agent_path, capability);
    if (ret < 0) {
        dbus_connection_unref(connection);
        exit(1);
    }

    sigset_t wait_mask;
    install_terminate_handlers(&wait_mask);
    run_main_loop(connection, &wait_mask);

    if (!agent_released && !device)
        unregister_on_shutdown(connection, adapter_path, agent_path, &wait_mask);

    free(adapter_path);
    free(agent_path);
    free(device);
    free(passkey);
    passkey = nullptr;
    agent_forget_daemon_owner();
    dbus_connection_unref(connection);
    return 0;
}
