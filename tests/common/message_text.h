// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Text form of D-Bus arguments and replies, shared by the stand-in Bluetooth daemon and the
// agent's tests.
#pragma once

#include <dbus/dbus.h>

#include <string>
#include <vector>

namespace bus_text {

// Arguments are written "t:value" with t one of s (string), o (object path), u (uint32).
// Appends them to `message`; false for a malformed one (nothing that would make libdbus abort
// is passed on).
bool append_text_args(DBusMessage* message, const std::vector<std::string>& args);
// The message's arguments in that form; a type without a text form is written "?".
std::vector<std::string> text_args(DBusMessage* message);
// "return" followed by " t:value" per argument, or "error <name>: <message>".
std::string describe_reply(DBusMessage* reply);
std::string describe_error(const DBusError& error);
// Builds the reply to `call` that `text` describes: "return [t:value ...]" or
// "error <name> [message]"; null when the text is malformed.
DBusMessage* reply_from_text(DBusMessage* call, const std::string& text);
// Splits at single spaces.
std::vector<std::string> split_words(const std::string& text);

} // namespace bus_text
