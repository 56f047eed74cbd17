// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fuzz target: D-Bus messages from the bus handed to the pairing agent's handlers.
//
// Input: one byte of agent state, then a marshalled D-Bus message.
//   bit 0     reject mode
//   bit 1     no passkey
//   bits 2-4  which passkey (kPasskeys)
//   bits 5-6  who owns the daemon's name: nobody, the message's sender, another connection
//   bit 7     the agent is being stopped
// Replies go out on a real private connection whose far end, in this process, reads them: a
// request from anyone but the daemon must get exactly one AccessDenied error, the daemon none.
#include "agent.h"
#include "fuzz_fail.h"

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// Each one valid UTF-8, as the command line makes sure; chosen for how strtoul reads them.
const char* const kPasskeys[] = {"1234", "0000", "letters", "12ab", "-1", "4294967296", " +42", ""};

// A client connection and its far end, linked once through a server that is gone afterwards.
class PeerLink {
public:
    PeerLink()
    {
        char folder[] = "/tmp/tavrin-fuzz-XXXXXX";
        if (!mkdtemp(folder))
            fuzz_fail("cannot make a temporary folder");
        std::string path = std::string(folder) + "/agent";
        std::string address = "unix:path=" + path;

        DBusError error;
        dbus_error_init(&error);
        DBusServer* server = dbus_server_listen(address.c_str(), &error);
        if (!server)
            fuzz_fail("%s", error.message);
        dbus_server_set_new_connection_function(server, accept_peer, this, nullptr);
        dbus_server_set_watch_functions(server, keep_watch, forget_watch, nullptr, this, nullptr);
        client_ = dbus_connection_open_private(address.c_str(), &error);
        if (!client_)
            fuzz_fail("%s", error.message);
        while (!peer_)
            serve_server_watch();
        dbus_server_disconnect(server);
        dbus_server_unref(server);
        unlink(path.c_str());
        rmdir(folder);

        while (!dbus_connection_get_is_authenticated(client_) || !dbus_connection_get_is_authenticated(peer_)) {
            dbus_connection_read_write(client_, 10);
            dbus_connection_read_write(peer_, 10);
        }
        if (!dbus_connection_get_unix_fd(peer_, &peer_fd_))
            fuzz_fail("the far end has no descriptor");
    }

    DBusConnection* client() const { return client_; }

    struct Replies {
        int count = 0;
        int refusals = 0; // AccessDenied errors
    };

    // Reads what the handlers sent.
    Replies drain_replies()
    {
        pollfd ready{peer_fd_, POLLIN, 0};
        while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN))
            dbus_connection_read_write(peer_, 0);
        Replies replies;
        while (DBusMessage* reply = dbus_connection_pop_message(peer_)) {
            replies.refusals += dbus_message_is_error(reply, DBUS_ERROR_ACCESS_DENIED);
            dbus_message_unref(reply);
            replies.count++;
        }
        return replies;
    }

private:
    static void accept_peer(DBusServer*, DBusConnection* connection, void* self)
    {
        static_cast<PeerLink*>(self)->peer_ = dbus_connection_ref(connection);
    }

    static dbus_bool_t keep_watch(DBusWatch* watch, void* self)
    {
        static_cast<PeerLink*>(self)->watch_ = watch;
        return TRUE;
    }

    static void forget_watch(DBusWatch* watch, void* self)
    {
        auto* link = static_cast<PeerLink*>(self);
        if (link->watch_ == watch)
            link->watch_ = nullptr;
    }

    void serve_server_watch()
    {
        if (!watch_)
            fuzz_fail("the server has no watch");
        pollfd ready{dbus_watch_get_unix_fd(watch_), POLLIN, 0};
        if (poll(&ready, 1, 1000) <= 0)
            fuzz_fail("the client did not connect");
        dbus_watch_handle(watch_, DBUS_WATCH_READABLE);
    }

    DBusConnection* client_ = nullptr;
    DBusConnection* peer_ = nullptr;
    DBusWatch* watch_ = nullptr;
    int peer_fd_ = -1;
};

// One of the five requests the agent object serves.
bool is_agent_request(DBusMessage* message)
{
    for (const char* member : {"RequestPinCode", "RequestPasskey", "Cancel", "Release", "Authorize"})
        if (dbus_message_is_method_call(message, kAgentInterface, member))
            return true;
    return false;
}

// Sets the agent state the first byte describes; true when the message's sender is then the
// daemon the agent answers.
bool set_agent_state(uint8_t bits, DBusMessage* message)
{
    free(passkey);
    passkey = (bits & 0x02) ? nullptr : strdup(kPasskeys[(bits >> 2) & 0x07]);
    reject_mode = bits & 0x01;
    terminate_requested = (bits & 0x80) != 0;
    agent_released = 0;
    const char* sender = dbus_message_get_sender(message);
    switch ((bits >> 5) & 0x03) {
    case 1:
        agent_set_daemon_owner(sender);
        return sender && *sender;
    case 2:
        agent_set_daemon_owner(":1.4242");
        return sender && strcmp(sender, ":1.4242") == 0;
    default:
        agent_forget_daemon_owner();
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static PeerLink link;
    if (size < 1)
        return -1;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* message =
        dbus_message_demarshal(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1), &error);
    dbus_error_free(&error);
    if (!message)
        return -1;
    int type = dbus_message_get_type(message);
    if (type != DBUS_MESSAGE_TYPE_METHOD_CALL && type != DBUS_MESSAGE_TYPE_SIGNAL) {
        dbus_message_unref(message);
        return -1;
    }
    // The filter changes the owner only on a signal, never taken as a request.
    const bool from_daemon = set_agent_state(data[0], message);

    // The library runs the filter first, then the object's handler, as the agent's loop does.
    if (handle_name_owner_changed(link.client(), message, nullptr) != DBUS_HANDLER_RESULT_NOT_YET_HANDLED)
        fuzz_fail("the filter took a message");
    if (link.drain_replies().count != 0)
        fuzz_fail("the filter sent a message");
    if (agent_released && !dbus_message_has_sender(message, DBUS_SERVICE_DBUS))
        fuzz_fail("a signal not sent by the bus ended the agent");

    DBusHandlerResult result = handle_agent_method(link.client(), message, nullptr);
    PeerLink::Replies replies = link.drain_replies();
    if (result == DBUS_HANDLER_RESULT_HANDLED && replies.count != 1)
        fuzz_fail("a handled request was not answered exactly once");
    if (result != DBUS_HANDLER_RESULT_HANDLED && replies.count != 0)
        fuzz_fail("a request that was not handled was answered");
    if (type != DBUS_MESSAGE_TYPE_METHOD_CALL && result != DBUS_HANDLER_RESULT_NOT_YET_HANDLED)
        fuzz_fail("a signal was taken as a request");
    if (is_agent_request(message) && !from_daemon && (result != DBUS_HANDLER_RESULT_HANDLED || replies.refusals != 1))
        fuzz_fail("a request from another connection got something but a refusal");
    if (from_daemon && replies.refusals != 0)
        fuzz_fail("the daemon's request was refused");

    dbus_message_unref(message);
    return 0;
}
