// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Pairing agent: names on the bus, the process-wide agent state and the request handlers.
#pragma once

#include <dbus/dbus.h>
#include <signal.h>

// The Bluetooth daemon's names.
inline constexpr char kDaemonBusName[] = "org.tamsel";
inline constexpr char kManagerInterface[] = "org.tamsel.Manager";
inline constexpr char kAdapterInterface[] = "org.tamsel.Adapter";
inline constexpr char kAgentInterface[] = "org.tamsel.Agent";
inline constexpr char kRejectedError[] = "org.tamsel.Error.Rejected";

// Set by the SIGTERM/SIGINT handler, read by the main loop and the "Release" handler.
extern volatile sig_atomic_t terminate_requested;
// The answer to every PIN and passkey request; owned, freed at shutdown.
extern char* passkey;
// When set, PIN, passkey and authorisation requests are refused.
extern int reject_mode;
// Set when the daemon released the agent or left the bus; ends the main loop.
extern int agent_released;

// Records which connection owns the daemon's bus name (a unique name, or null/empty when
// nobody does); only that connection's agent requests are answered.
void agent_set_daemon_owner(const char* unique_name);
// The unique name recorded by agent_set_daemon_owner, or null.
const char* agent_daemon_owner();
// Frees what agent_set_daemon_owner keeps.
void agent_forget_daemon_owner();

// Message function of the agent object.
DBusHandlerResult handle_agent_method(DBusConnection* connection, DBusMessage* message, void* user_data);
// Connection filter that notices the daemon leaving the bus.
DBusHandlerResult handle_name_owner_changed(DBusConnection* connection, DBusMessage* message, void* user_data);
