// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The agent's request handlers driven in this process, for what the running program cannot be
// brought to show from outside: it dispatches a message only in the loop turn after the one
// that read it, so a stop signal always ends the loop before a "Release" that came with it.
#include "agent.h"
#include "agent_harness.h"
#include "message_text.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace tavrin_test {
namespace {

class AgentHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "needs the host's /usr/bin/dbus-daemon";
        std::string problem;
        ASSERT_TRUE(bus.start(&problem)) << problem;
        DBusError error;
        dbus_error_init(&error);
        connection = dbus_connection_open_private(bus.address().c_str(), &error);
        ASSERT_NE(connection, nullptr) << error.message;
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        ASSERT_TRUE(dbus_bus_register(connection, &error)) << error.message;
        self = dbus_bus_get_unique_name(connection);
    }

    void TearDown() override
    {
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
        terminate_requested = 0;
        agent_released = 0;
        agent_forget_daemon_owner();
    }

    // Sends an agent call to this very connection through the bus and returns it as it
    // arrives, with the sender the bus stamped on it; the reply will complete `pending`.
    DBusMessage* loop_back(const char* member, DBusPendingCall** pending, const std::vector<std::string>& args = {})
    {
        DBusMessage* call = dbus_message_new_method_call(self.c_str(), "/org/tamsel/agent_1", kAgentInterface, member);
        if (!bus_text::append_text_args(call, args)) {
            dbus_message_unref(call);
            return nullptr;
        }
        dbus_connection_send_with_reply(connection, call, pending, kCallTimeout);
        dbus_message_unref(call);
        for (int turns = 0; turns < kCallTimeout / 100; turns++) {
            dbus_connection_read_write(connection, 100);
            while (DBusMessage* message = dbus_connection_pop_message(connection)) {
                if (dbus_message_is_method_call(message, kAgentInterface, member))
                    return message;
                dbus_message_unref(message);
            }
        }
        return nullptr;
    }

    // What `action` writes to standard error.
    static std::string stderr_of(const std::function<void()>& action)
    {
        fflush(stderr);
        FILE* capture = tmpfile();
        int saved = dup(2);
        dup2(fileno(capture), 2);
        action();
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::string text;
        rewind(capture);
        for (int c; (c = fgetc(capture)) != EOF;)
            text += static_cast<char>(c);
        fclose(capture);
        return text;
    }

    TestBus bus;
    DBusConnection* connection = nullptr;
    std::string self;
};

// A "Release" always releases the agent and is answered. After a stop signal it is quiet.
// libdbus reads "no arguments" from any message, so one with arguments is no invalid call.
TEST_F(AgentHandlers, ReleaseReleasesAndReplies)
{
    const struct {
        const char* what;
        bool stopping;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"after a stop signal", true, {}, ""},
        {"with arguments", false, {"s:extra", "u:1"}, "Agent has been released\n"},
    };
    agent_set_daemon_owner(self.c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        terminate_requested = c.stopping; // as the SIGTERM/SIGINT handler leaves it
        agent_released = 0;
        DBusPendingCall* pending = nullptr;
        DBusMessage* call = loop_back("Release", &pending, c.args);
        ASSERT_NE(call, nullptr);

        DBusHandlerResult result = DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        EXPECT_EQ(stderr_of([&] { result = handle_agent_method(connection, call, nullptr); }), c.err);
        dbus_message_unref(call);
        EXPECT_EQ(result, DBUS_HANDLER_RESULT_HANDLED);
        EXPECT_EQ(agent_released, 1);

        dbus_pending_call_block(pending);
        DBusMessage* reply = dbus_pending_call_steal_reply(pending);
        dbus_pending_call_unref(pending);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(bus_text::describe_reply(reply), "return");
        dbus_message_unref(reply);
    }
}

// Signals as the bus stamps them but with arguments it never sends: the filter says so and
// changes nothing.
TEST_F(AgentHandlers, NameOwnerChangedWithoutItsThreeNamesChangesNothing)
{
    agent_set_daemon_owner(":1.7");
    const std::vector<std::string> cases[] = {
        {}, {"s:org.tamsel", "s::1.7"}, {"s:org.tamsel", "s::1.7", "u:0"}, {"o:/org/tamsel", "s::1.7", "s:"}};
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        DBusMessage* signal = dbus_message_new_signal(DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameOwnerChanged");
        ASSERT_TRUE(dbus_message_set_sender(signal, DBUS_SERVICE_DBUS));
        ASSERT_TRUE(bus_text::append_text_args(signal, args));
        DBusHandlerResult result = DBUS_HANDLER_RESULT_HANDLED;
        EXPECT_EQ(stderr_of([&] { result = handle_name_owner_changed(connection, signal, nullptr); }),
                  "Invalid arguments for NameOwnerChanged signal");
        dbus_message_unref(signal);
        EXPECT_EQ(result, DBUS_HANDLER_RESULT_NOT_YET_HANDLED);
        EXPECT_EQ(agent_released, 0);
        EXPECT_STREQ(agent_daemon_owner(), ":1.7");
    }
}

} // namespace
} // namespace tavrin_test
