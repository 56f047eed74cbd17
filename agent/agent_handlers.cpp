// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Pairing agent: the agent object's requests and the watch on the daemon's bus name.
#include "agent.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Unique name of the connection that owns kDaemonBusName; null while unknown or unowned.
char* daemon_owner = nullptr;

// Sends a reply the fixed way: queue, flush, release. A reply that could not be built
// means the library is out of memory and is asked to retry later.
DBusHandlerResult send_reply(DBusConnection* connection, DBusMessage* reply)
{
    if (!reply) {
        fprintf(stderr, "Can't create reply message\n");
        return DBUS_HANDLER_RESULT_NEED_MEMORY;
    }
    dbus_connection_send(connection, reply, nullptr);
    dbus_connection_flush(connection);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

DBusMessage* new_rejection(DBusMessage* message)
{
    return dbus_message_new_error(message, kRejectedError, "");
}

// A method return carrying one value; null when it cannot be built.
DBusMessage* new_return_with(DBusMessage* message, int type, const void* value)
{
    DBusMessage* reply = dbus_message_new_method_return(message);
    if (reply && !dbus_message_append_args(reply, type, value, DBUS_TYPE_INVALID)) {
        dbus_message_unref(reply);
        return nullptr;
    }
    return reply;
}

DBusHandlerResult handle_request_pin_code(DBusConnection* connection, DBusMessage* message)
{
    if (!passkey)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* device;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Invalid arguments for RequestPinCode method");
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (reject_mode)
        return send_reply(connection, new_rejection(message));
    printf("Pincode request for device %s\n", device);
    return send_reply(connection, new_return_with(message, DBUS_TYPE_STRING, &passkey));
}

DBusHandlerResult handle_request_passkey(DBusConnection* connection, DBusMessage* message)
{
    if (!passkey)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* device;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Invalid arguments for RequestPasskey method");
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (reject_mode)
        return send_reply(connection, new_rejection(message));
    // Leading blanks and a sign are taken, trailing text is ignored, too large saturates.
    dbus_uint32_t value = static_cast<dbus_uint32_t>(strtoul(passkey, nullptr, 10));
    printf("Passkey request for device %s\n", device);
    return send_reply(connection, new_return_with(message, DBUS_TYPE_UINT32, &value));
}

DBusHandlerResult handle_cancel(DBusConnection* connection, DBusMessage* message)
{
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Invalid arguments for Cancel method");
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    printf("Request canceled\n");
    return send_reply(connection, dbus_message_new_method_return(message));
}

DBusHandlerResult handle_release(DBusConnection* connection, DBusMessage* message)
{
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Invalid arguments for Release method");
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    // Being stopped already, the agent goes quietly.
    if (!terminate_requested)
        fprintf(stderr, "Agent has been released\n");
    // Before the reply, so that the loop ends even if the reply cannot be built.
    agent_released = 1;
    return send_reply(connection, dbus_message_new_method_return(message));
}

DBusHandlerResult handle_authorize(DBusConnection* connection, DBusMessage* message)
{
    const char* device;
    const char* uuid;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_STRING, &uuid,
                               DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Invalid arguments for Authorize method");
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (reject_mode)
        return send_reply(connection, new_rejection(message));
    printf("Authorizing request for %s\n", device);
    return send_reply(connection, dbus_message_new_method_return(message));
}

// Any connection on the bus can address the agent object; only the daemon may have answers,
// above all the passkey.
bool sent_by_daemon(DBusMessage* message)
{
    const char* sender = dbus_message_get_sender(message);
    return daemon_owner && sender && strcmp(sender, daemon_owner) == 0;
}

DBusHandlerResult refuse_caller(DBusConnection* connection, DBusMessage* message)
{
    return send_reply(connection, dbus_message_new_error(message, DBUS_ERROR_ACCESS_DENIED,
                                                         "Only the Bluetooth daemon may call the agent"));
}

} // namespace

void agent_set_daemon_owner(const char* unique_name)
{
    agent_forget_daemon_owner();
    // Out of memory leaves no owner, so that every request is refused rather than answered.
    if (unique_name && *unique_name)
        daemon_owner = strdup(unique_name);
}

const char* agent_daemon_owner()
{
    return daemon_owner;
}

void agent_forget_daemon_owner()
{
    free(daemon_owner);
    daemon_owner = nullptr;
}

DBusHandlerResult handle_agent_method(DBusConnection* connection, DBusMessage* message, void* /*user_data*/)
{
    using Handler = DBusHandlerResult (*)(DBusConnection*, DBusMessage*);
    static const struct {
        const char* member;
        Handler handler;
    } kMethods[] = {
        {"RequestPinCode", handle_request_pin_code},
        {"RequestPasskey", handle_request_passkey},
        {"Cancel", handle_cancel},
        {"Release", handle_release},
        {"Authorize", handle_authorize},
    };
    for (const auto& method : kMethods) {
        if (!dbus_message_is_method_call(message, kAgentInterface, method.member))
            continue;
        if (!sent_by_daemon(message))
            return refuse_caller(connection, message);
        return method.handler(connection, message);
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

DBusHandlerResult handle_name_owner_changed(DBusConnection* /*connection*/, DBusMessage* message, void* /*user_data*/)
{
    if (!dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged"))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // Any connection can address a look-alike signal to the agent; only the bus speaks for
    // name ownership.
    if (!dbus_message_has_sender(message, DBUS_SERVICE_DBUS))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* name;
    const char* old_owner;
    const char* new_owner;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
                               DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Invalid arguments for NameOwnerChanged signal");
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (strcmp(name, kDaemonBusName) != 0)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (*new_owner == '\0') {
        fprintf(stderr, "Agent has been terminated\n");
        agent_released = 1;
    }
    // A daemon that took the name over is the one the agent answers from now on.
    agent_set_daemon_owner(new_owner);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}
